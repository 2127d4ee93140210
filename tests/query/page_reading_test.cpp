// What the look-ups make of whole pages: read as before where the page has the structure
// its rule reads, "not there" only of such a page, and "页面无法识别" of any other.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "query/fake_services.h"
#include "query/page_reading.h"
#include "query/page_rules_file.h"
#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;
using State = PageRead::State;

// A result page of the layout the engine served around 2020: blocks of class
// "result c-container", the shown address inside c-showurl with markup in it, the real
// one in mu, the date in the abstract and the count in nums_text.
std::string Block2020(const std::string& shown, const std::string& mu, const std::string& date)
{
    // The block's attributes are left open here so the mu attribute can be added before the tag is
    // closed.
    std::string block = R"(<div class="result c-container new-pmd" id="1" srcid="1599" tpl="se_com_default")";
    // mu is written only when given, as in blocks that show their full address.
    if (!mu.empty())
        block += " mu=\"" + mu + "\"";
    // The date sits in the abstract's first span, followed by "&nbsp;-&nbsp;"; the shown address
    // ends with "&nbsp;" inside the c-showurl anchor.
    block +=
        R"(><h3 class="t"><a href="http://www.baidu.com/link?url=x" target="_blank">示例 - 官网</a></h3>)"
        R"(<div class="c-abstract"><span class=" newTimeFactor_before_abs m">)"
        + date
        + R"(&nbsp;-&nbsp;</span>专业提供示例服务。</div><div class="f13 c-gap-top-xsmall se_st_footer">)"
          R"(<a target="_blank" href="http://www.baidu.com/link?url=x" class="c-showurl" style="text-decoration:none;">)"
        + shown + R"(&nbsp;</a><div class="c-tools" id="tools_1"></div></div></div>)";
    return block;
}

std::string Page2020(const std::string& blocks)
{
    // The count label here is "百度为您找到相关结果约…个" in nums_text, which the 2020 rules read both for
    // inclusion, keeping "约", and for backlinks, without it.
    return R"(<!DOCTYPE html><html><head><title>python_百度搜索</title></head><body><div id="wrapper">)"
           R"(<div id="container"><div class="head_nums_cont_outer"><div class="nums">)"
           R"(<span class="nums_text">百度为您找到相关结果约72,900,000个</span></div></div>)"
           R"(<div id="content_left">)"
           + blocks + R"(</div></div></div></body></html>)";
}

// Takes the query as UTF-8, like the rest of the page; readers of GBK pages convert the whole
// page.
std::string NoResultsPage(const std::string& query)
{
    return "<html><head><title>百度搜索</title></head><body><div id=\"content_left\"><div class=\"nors\">"
           "<p>抱歉，没有找到与“"
           + query + "”相关的网页。</p></div></div></body></html>";
}

// Holds none of the markers any rule reads, so every reader marks it unreadable.
const std::string kErrorPage =
    "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad Gateway</h1></center></body></html>";

PageRules Rules2020()
{
    // Reads the shipped rules file from the source tree that TARVELO_SOURCE_DIR names.
    std::ifstream file(std::filesystem::path(TARVELO_SOURCE_DIR) / "sample" / "pages-2020.toml");
    std::stringstream text;
    text << file.rdbuf();
    PageRulesResult read = ParsePageRules(text.str(), "pages-2020.toml");
    // A parse fault fails the test but still hands back the built-in rules, so the cases below run
    // and report their own mismatches.
    if (const auto* fault = std::get_if<SettingsError>(&read))
        ADD_FAILURE() << fault->message;
    return std::holds_alternative<PageRules>(read) ? std::get<PageRules>(read) : BuiltInPageRules();
}

struct ReadCase {
    const char* name;
    PageRead (*read)(const std::string& page, const std::string& domain, const PageRules& rules);
    std::string page;  // UTF-8; a reader of GBK pages gets it converted
    std::string domain;
    State state;
    std::string value;  // UTF-8
    // Left empty by most cases; find("") returns 0, so then any reason passes.
    std::string reasonPart = {};
};

PageRead Inclusion(const std::string& page, const std::string&, const PageRules& rules)
{
    return ReadInclusion(Gbk(page), rules);
}
PageRead Backlinks(const std::string& page, const std::string&, const PageRules& rules)
{
    return ReadBacklinks(Gbk(page), rules);
}
// Snapshot and Listing readers get the page as sent, in UTF-8, and only the domain in GBK; the
// other readers get the whole page converted.
PageRead Snapshot(const std::string& page, const std::string& domain, const PageRules& rules)
{
    return ReadSnapshot(page, Gbk(domain), rules);
}
PageRead Listing(const std::string& page, const std::string& domain, const PageRules& rules)
{
    return ReadListing(page, Gbk(domain), rules);
}
PageRead Weight(const std::string& page, const std::string&, const PageRules& rules)
{
    return ReadWeight(Gbk(page), rules);
}
PageRead Traffic(const std::string& page, const std::string&, const PageRules& rules)
{
    return ReadTraffic(Gbk(page), rules);
}
PageRead SiteIp(const std::string& page, const std::string&, const PageRules& rules)
{
    return ReadSiteIp(Gbk(page), rules);
}

void Expect(const ReadCase& c, const PageRules& rules)
{
    const PageRead read = c.read(c.page, c.domain, rules);
    // Both states are cast to int so a mismatch prints as numbers, and the reason is printed with
    // it.
    EXPECT_EQ(static_cast<int>(read.state), static_cast<int>(c.state)) << c.name << ": " << read.reason;
    // The expected value is written in UTF-8 and compared in GBK, the form every reader returns.
    EXPECT_EQ(read.value, Gbk(c.value)) << c.name;
    EXPECT_NE(read.reason.find(c.reasonPart), std::string::npos) << c.name << ": " << read.reason;
}

// One page carrying both the weight icon and the traffic label, so the weight and traffic cases
// share it.
const std::string kRankPage = test::RankServicePage(
    "<ul><li>百度权重：<img src=\"http://static.aizhan.com/images/brs/4.gif\"></li>"
    "<li>预计百度来路:\n<span class=\"red\">1,234</span>\nIP</li></ul>");
// Has the traffic marker but no weight icon, so the weight reader reports absent here, while the
// login page below is unreadable.
const std::string kRankPageWithoutIcon = test::RankServicePage("<p>预计百度来路:\n<span class=\"red\">99</span>\n</p>");
const std::string kLoginPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>登录 - 爱站网</title></head>"
    "<body><form action=\"/login\"><input name=\"user\"><input name=\"password\" "
    "type=\"password\"></form></body></html>";
const std::string kIpPage =
    "<html><body><table><tr><td><h1><font color=\"blue\">example.com >> 1.2.3.4</font></h1>"
    "</td></tr></table><ul><li>本站数据：中国 电信</li></ul></body></html>";
// Holds "本站数据" but no ">>", so the reader reports absent; the error page has neither, and its case
// expects the reason to name "本站数据".
const std::string kIpPageWithoutAddress =
    "<html><body><table><tr><td><p>查询太频繁</p></td></tr></table><ul><li>本站数据：</li></ul></body></html>";

TEST(PageReadingTest, TheBuiltInRulesReadTheirPagesAsBeforeAndSayWhenAPageIsNotOne)
{
    // Two spaces after the entry span, the form the listing rule needs.
    const std::string listed =
        "<div class=\"result c-container\"><span class=\"g\">  example.com/"
        "&nbsp;2023-11-05&nbsp;</span></div>";
    const std::string snapshot =
        "<div class=\"f13\"><span class=\"g\"><b>example.com</b>/ 2023-11-05 </span> - "
        "<a data-nolog href=\"http://cache.baiducontent.com/c?m=1\">百度快照</a></div>";
    // Each group pairs a page the rule can read with one it cannot; the reasonPart texts name the
    // marker missing from the page.
    const std::vector<ReadCase> cases = {
        // The counts.
        {"inclusion read", Inclusion, test::SearchPage("<div class=\"nums\">找到相关结果数约1,230个</div>"), "",
         State::kFound, "约1,230"},
        {"inclusion phrase without a number", Inclusion, test::SearchPage("<div>找到相关结果数个</div>"), "",
         State::kAbsent, ""},
        {"inclusion on a page of another layout", Inclusion, Page2020(Block2020("www.<b>python</b>.org/", "", "")), "",
         State::kUnreadable, "", "找到相关结果数"},
        {"inclusion on an error page", Inclusion, kErrorPage, "", State::kUnreadable, ""},
        {"inclusion with no results", Inclusion, NoResultsPage("site:example.com"), "", State::kAbsent, "", "没有找到"},
        {"backlinks read", Backlinks,
         test::SearchPage("<span class=\"nums_text\">百度为您找到相关结果约5,670个</span>"), "", State::kFound,
         "5,670"},
        {"backlinks whose number has no end marker after it", Backlinks,
         test::SearchPage("<div>百度为您找到相关结果12个</div>"), "", State::kAbsent, ""},
        {"backlinks on an error page", Backlinks, kErrorPage, "", State::kUnreadable, ""},
        {"backlinks with no results", Backlinks, NoResultsPage("domain:example.com"), "", State::kAbsent, ""},
        {"a count far too long to be one", Inclusion, "<p>找到相关结果数" + std::string(2000, '9') + "个</p>", "",
         State::kUnreadable, "", "取到的值过长"},
        // The result pages.
        {"listed", Listing, test::SearchPage(listed), "example.com", State::kFound, ""},
        {"not listed among results", Listing, test::SearchPage(""), "example.com", State::kAbsent, ""},
        {"only one space before the address", Listing, test::SearchPage("<span class=\"g\"> example.com/</span>", 0),
         "example.com", State::kAbsent, ""},
        {"listing on a page of another layout", Listing, Page2020(Block2020("www.<b>example</b>.com/", "", "")),
         "www.example.com", State::kUnreadable, "", "<span class=\"g\">"},
        {"listing on a page with a container and a title only", Listing,
         "<html><head><title>百度搜索</title></head><body><div id=\"content_left\"></div></body></html>", "example.com",
         State::kUnreadable, ""},
        {"listing with no results", Listing, NoResultsPage("seo"), "example.com", State::kAbsent, ""},
        {"snapshot read", Snapshot, test::SearchPage(snapshot), "example.com", State::kFound, " 2023-11-05 "},
        {"snapshot of a site not shown", Snapshot, test::SearchPage(""), "example.com", State::kAbsent, "无"},
        {"snapshot on a page of another layout", Snapshot, Page2020(Block2020("www.<b>example</b>.com/", "", "")),
         "www.example.com", State::kUnreadable, ""},
        {"snapshot with no results", Snapshot, NoResultsPage("example.com"), "example.com", State::kAbsent, "无"},
        // The rank and IP services.
        {"weight read", Weight, kRankPage, "", State::kFound, "4"},
        {"traffic read", Traffic, kRankPage, "", State::kFound, "1,234"},
        {"weight without its icon", Weight, kRankPageWithoutIcon, "", State::kAbsent, ""},
        {"weight on another page", Weight, kLoginPage, "", State::kUnreadable, "", "百度权重"},
        {"traffic on another page", Traffic, kLoginPage, "", State::kUnreadable, ""},
        {"site ip read", SiteIp, kIpPage, "", State::kFound, " 1.2.3.4"},
        {"site ip without an address", SiteIp, kIpPageWithoutAddress, "", State::kAbsent, ""},
        {"site ip on an error page", SiteIp, kErrorPage, "", State::kUnreadable, "", "本站数据"},
    };
    // Expect uses non-fatal checks, so every case is checked and reported even after one fails.
    for (const ReadCase& c : cases)
        Expect(c, BuiltInPageRules());
}

TEST(PageReadingTest, TheShippedRulesReadTheLayoutOf2020)
{
    const PageRules rules = Rules2020();
    // Confirms the file was parsed, not the built-in fallback taken after a fault.
    EXPECT_EQ(rules.name, "2020");
    // A block for another site, with mu pointing elsewhere, placed before the target block in most
    // cases so the reader must pass over a block that does not match.
    const std::string other = Block2020("www.<b>other</b>.org/", "https://www.other.org/", "2020年3月1日");
    const std::vector<ReadCase> cases = {
        {"through the shown address, markup removed", Listing,
         Page2020(other + Block2020("www.<b>python</b>.org/", "", "2020年1月1日")), "www.python.org", State::kFound,
         ""},
        {"through mu where the address is cut short", Listing,
         Page2020(other + Block2020("www.python.org/doc/...", "https://docs.python.org/3/", "2020年1月1日")),
         "docs.python.org", State::kFound, ""},
        {"through mu where a name is shown", Listing,
         Page2020(Block2020("Python官网", "http://www.python.org/", "2020年1月1日")), "www.python.org", State::kFound,
         ""},
        {"not listed", Listing, Page2020(other), "www.python.org", State::kAbsent, ""},
        {"a result-op block", Listing,
         Page2020(R"(<div class="result-op c-container xpath-log" mu="https://www.python.org/news/"></div>)"),
         "www.python.org", State::kFound, ""},
        {"the date of the listed result", Snapshot,
         Page2020(other + Block2020("www.<b>python</b>.org/", "", "2020年1月1日")), "www.python.org", State::kFound,
         "2020年1月1日"},
        {"no date for a site not listed", Snapshot, Page2020(other), "www.python.org", State::kAbsent, "无"},
        {"the count", Inclusion, Page2020(other), "", State::kFound, "约72,900,000"},
        {"backlinks as built in", Backlinks, Page2020(other), "", State::kFound, "72,900,000"},
        {"a page of the older layout", Listing, test::SearchPage("<span class=\"g\">  www.python.org/</span>", 0),
         "www.python.org", State::kFound, ""},
        {"no results", Listing, NoResultsPage("python"), "www.python.org", State::kAbsent, ""},
        {"an error page", Listing, kErrorPage, "www.python.org", State::kUnreadable, ""},
    };
    // Every case runs against the rules read from the file, including a page of the older layout
    // and the error page.
    for (const ReadCase& c : cases)
        Expect(c, rules);
}

}  // namespace
}  // namespace tarvelo
