/*
 * Tests the marker rules that cut a value out of a GBK page, the exact URLs the look-ups build,
 * the keyword ranking search, and that searching a result page as sent agrees with searching its
 * GBK conversion. Most cases sit in tables whose texts are written in UTF-8 and converted before
 * the code under test sees them. Small wrappers give every rule one (page, domain) signature so a
 * single table can hold them all. RankKeywords is driven through a fetch callback that serves
 * pages from a map keyed by URL and records each URL in the order asked.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "query/lookups.h"
#include "query/query_engine.h"
#include "support/case_name.h"
#include "support/gbk.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

using test::Gbk;
using namespace std::string_literals;

// Gbk() stops at a zero byte, as every conversion does; a page that must keep its zero
// bytes is converted piece by piece.
std::string GbkKeepingZeroBytes(std::string_view utf8)
{
    // Worked example: "ab\0cd" becomes Gbk("ab"), then a raw zero byte, then Gbk("cd"); the loop
    // ends on the round that finds no zero.
    std::string gbk;
    for (;;) {
        const std::size_t zero = utf8.find('\0');
        // When no zero is left, zero is npos and substr(0, npos) takes the whole remainder.
        gbk += Gbk(utf8.substr(0, zero));
        if (zero == std::string_view::npos)
            return gbk;
        // The zero byte goes in unconverted, so the rule sees it at the same place in the page.
        gbk += '\0';
        // Skips past the zero byte so the next round starts on the text after it.
        utf8.remove_prefix(zero + 1);
    }
}

// The texts in these tables are UTF-8 here and GBK by the time a rule sees them.
struct MarkerCase {
    // The function the case runs; the wrappers below give every rule this shape.
    const char* name;
    std::string (*rule)(std::string_view page, std::string_view domain);
    // A std::string rather than a char pointer, so rows written with the "s" suffix keep their
    // embedded zero bytes.
    std::string page;
    // Only the Snapshot and Listed wrappers pass the domain on; the other rules get it and ignore
    // it.
    std::string domain;
    // UTF-8 here, converted with Gbk() before the comparison, so "无" and the cut values are
    // compared as GBK bytes.
    std::string expected;
};

// Each wrapper leaves the domain parameter unnamed when its rule does not take one.
std::string Inclusion(std::string_view page, std::string_view)
{
    return InclusionFromPage(page);
}
std::string Backlinks(std::string_view page, std::string_view)
{
    return BacklinksFromPage(page);
}
std::string Snapshot(std::string_view page, std::string_view domain)
{
    return SnapshotFromPage(page, domain);
}
std::string Traffic(std::string_view page, std::string_view)
{
    return TrafficFromPage(page);
}
std::string Weight(std::string_view page, std::string_view)
{
    return WeightFromPage(page);
}
std::string SiteIp(std::string_view page, std::string_view)
{
    return SiteIpFromPage(page);
}
// Turns the yes/no answer into text, so listing cases compare strings like every other row.
std::string Listed(std::string_view page, std::string_view domain)
{
    return PageListsSite(page, domain) ? "listed" : "not listed";
}

// One test per row of kMarkerCases.
class MarkerRuleTest : public testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerRuleTest, CutsTheValue)
{
    const MarkerCase& c = GetParam();
    // The page keeps its zero bytes while domain and expected go through plain Gbk(); no row's
    // domain or expected value holds a zero byte.
    EXPECT_EQ(c.rule(GbkKeepingZeroBytes(c.page), Gbk(c.domain)), Gbk(c.expected));
}

// Rows written with the "s" suffix build a std::string from the full literal, zero bytes included;
// without it the text would end at the first zero. In every ZeroByte row a value found only after
// the zero is not returned, so the rules treat the zero as the end of the page.
const MarkerCase kMarkerCases[] = {
    // Inclusion: "约" stays, since the start marker does not hold it.
    {"InclusionKeepsApproximately", Inclusion, "<div class=\"nums\">找到相关结果数约1,230个</div>", "", "约1,230"},
    {"InclusionPlainNumber", Inclusion, "找到相关结果数12,000个网页", "", "12,000"},
    {"InclusionFirstMarkerCounts", Inclusion, "找到相关结果数1个 找到相关结果数2个", "", "1"},
    {"InclusionWithoutMarker", Inclusion, "百度为您找到相关结果约1,230个</span>", "", ""},
    {"InclusionWithoutEndMarker", Inclusion, "找到相关结果数约1,230", "", ""},
    {"InclusionEmptyPage", Inclusion, "", "", ""},
    {"InclusionPageEndsAtZeroByte", Inclusion, "找到相关结果数\0约1,230个"s, "", ""},

    // Backlinks: "约" is cut off when the page holds it right after the label.
    {"BacklinksApproximately", Backlinks, "<span class=\"nums_text\">百度为您找到相关结果约5,670个</span>", "",
     "5,670"},
    {"BacklinksExact", Backlinks, "<span>百度为您找到相关结果12个</span>", "", "12"},
    {"BacklinksApproximateLaterInPage", Backlinks,
     "百度为您找到相关结果3个</span> ... 百度为您找到相关结果约4个</span>", "", "4"},
    {"BacklinksNeedsClosingSpan", Backlinks, "百度为您找到相关结果约99个</div>", "", ""},
    {"BacklinksClosingSpanInCapitals", Backlinks, "百度为您找到相关结果约7个</SPAN>", "", "7"},
    {"BacklinksWithoutLabel", Backlinks, "找到相关结果数约1,230个</span>", "", ""},

    // Snapshot: an exact-case presence test, then a cut that ignores case.
    {"SnapshotKeepsSpaces", Snapshot,
     R"(<span class="c-showurl"><b>a.com</b>/ 2024-05-01 </span> - <a data-nolog href="x">)", "a.com", " 2024-05-01 "},
    {"SnapshotKeepsReferences", Snapshot, "<b>a.com</b>/&nbsp;2024-5-1</span> - <a data-nolog href", "a.com",
     "&nbsp;2024-5-1"},
    {"SnapshotDomainInCapitalsNotOnPage", Snapshot, "<b>a.com</b>/ 2024-05-01 </span> - <a data-nolog href", "A.com",
     "无"},
    {"SnapshotWithoutEndMarker", Snapshot, "<b>a.com</b>/ 2024-05-01 </span></div>", "a.com", ""},
    {"SnapshotNotShownInBold", Snapshot, "a.com/ 2024-05-01 </span> - <a data-nolog href", "a.com", "无"},
    {"SnapshotEmptyPage", Snapshot, "", "a.com", "无"},
    {"SnapshotCutStartsAtFirstAnyCase", Snapshot,
     "<B>A.COM</B>/early</span> - <a data-nolog href <b>a.com</b>/late</span> - <a data-nolog href", "a.com", "early"},
    {"SnapshotPageEndsAtZeroByte", Snapshot, "<b>a.com</b>/ 2024\0</span> - <a data-nolog href"s, "a.com", ""},
    {"SnapshotSlashRequired", Snapshot, "<b>a.com</b> 2024</span> - <a data-nolog href", "a.com", "无"},

    // Traffic: the label, a bare line feed, the red span, and "</span>" with a line feed.
    {"TrafficNumber", Traffic, "<li>预计百度来路:\n<span class=\"red\">1,234</span>\nIP</li>", "", "1,234"},
    {"TrafficCarriageReturnDoesNotMatch", Traffic, "预计百度来路:\r\n<span class=\"red\">1,234</span>\r\n", "", ""},
    {"TrafficKeepsInnerMarkup", Traffic, "预计百度来路:\n<span class=\"red\"> <b>99</b> </span>\n", "", " <b>99</b> "},
    {"TrafficTagsInCapitals", Traffic, "预计百度来路:\n<SPAN CLASS=\"RED\">5</SPAN>\n", "", "5"},
    {"TrafficFullWidthColon", Traffic, "预计百度来路：\n<span class=\"red\">5</span>\n", "", ""},
    {"TrafficPageEndsAtZeroByte", Traffic, "\0预计百度来路:\n<span class=\"red\">5</span>\n"s, "", ""},
    {"TrafficWithoutLineFeedAfterSpan", Traffic, "预计百度来路:\n<span class=\"red\">5</span></li>", "", ""},

    // Weight: the file name of the first icon under the rank image path.
    {"WeightIcon", Weight, R"(<img src="http://static.aizhan.com/images/brs/4.gif" alt="">)", "", "4"},
    {"WeightTwoDigits", Weight, "<img src=\"http://static.aizhan.com/images/brs/10.gif\">", "", "10"},
    {"WeightFirstIconCounts", Weight,
     "http://static.aizhan.com/images/brs/3.gif http://static.aizhan.com/images/brs/8.gif", "", "3"},
    {"WeightOtherSchemeNotSeen", Weight, "<img src=\"https://static.aizhan.com/images/brs/4.gif\">", "", ""},
    {"WeightOtherHostNotSeen", Weight, "<img src=\"http://img.aizhan.com/images/brs/4.gif\">", "", ""},
    {"WeightOtherPathNotSeen", Weight, "<img src=\"http://static.aizhan.com/images/mbrs/4.gif\">", "", ""},
    {"WeightNotGifRunsToNextGif", Weight, R"(<img src="http://static.aizhan.com/images/brs/5.png"><img src="/x.gif">)",
     "", "5.png\"><img src=\"/x"},
    {"WeightNoGifAnywhere", Weight, "<img src=\"http://static.aizhan.com/images/brs/5.png\">", "", ""},
    {"WeightPageEndsAtZeroByte", Weight, "\0 http://static.aizhan.com/images/brs/4.gif"s, "", ""},
    {"WeightBeforeZeroByte", Weight, "http://static.aizhan.com/images/brs/4.gif\0.gif"s, "", "4"},
    {"WeightAddressInCapitals", Weight, "<IMG SRC=\"HTTP://STATIC.AIZHAN.COM/IMAGES/BRS/7.GIF\">", "", "7"},

    // Site IP: from the first ">>" to the closing font, heading and cell.
    {"SiteIpAddress", SiteIp, "<h1><font color=\"blue\">a.com>>1.2.3.4</font></h1></td>", "", "1.2.3.4"},
    {"SiteIpKeepsSpace", SiteIp, "<h1><font>a.com >> 1.2.3.4</font></h1></td>", "", " 1.2.3.4"},
    {"SiteIpFirstArrowCounts", SiteIp, "<a>首页>></a> <h1><font>a.com>>1.2.3.4</font></h1></td>", "",
     "</a> <h1><font>a.com>>1.2.3.4"},
    {"SiteIpTagsInCapitals", SiteIp, "<H1><FONT>a.com>>1.2.3.4</FONT></H1></TD>", "", "1.2.3.4"},
    {"SiteIpSpacedTagsDoNotMatch", SiteIp, ">>1.2.3.4</font> </h1> </td>", "", ""},
    {"SiteIpPageEndsAtZeroByte", SiteIp, "x\0>>1.2\0.3</font></h1></td>"s, "", ""},
    {"SiteIpValueCutAtZeroByte", SiteIp, ">>1.2\0.3</font></h1></td>"s, "", ""},
    {"SiteIpZeroByteAfterTheValue", SiteIp, ">>1.2.3.4</font></h1></td>\0>>9"s, "", "1.2.3.4"},
    {"SiteIpServiceMessage", SiteIp, ">>查询太频繁</font></h1></td>", "", "查询太频繁"},

    // Ranking needle: two spaces, exact bytes, and a prefix match on the address.
    {"ListedExactly", Listed, "<span class=\"g\">  a.com/&nbsp;2024</span>", "a.com", "listed"},
    {"ListedLongerHost", Listed, "<span class=\"g\">  a.com.cn/</span>", "a.com", "listed"},
    {"ListedWithPath", Listed, "<span class=\"g\">  a.com/news/1.html</span>", "a.com", "listed"},
    {"NotListedOtherCase", Listed, "<span class=\"g\">  a.com/</span>", "A.com", "not listed"},
    {"NotListedOneSpace", Listed, "<span class=\"g\"> a.com/</span>", "a.com", "not listed"},
    {"NotListedThreeSpaces", Listed, "<span class=\"g\">   a.com/</span>", "a.com", "not listed"},
    {"NotListedTagInCapitals", Listed, "<SPAN CLASS=\"g\">  a.com/</SPAN>", "a.com", "not listed"},
    {"NotListedAfterZeroByte", Listed, "\0<span class=\"g\">  a.com/</span>"s, "a.com", "not listed"},
    {"NotListedEmptyPage", Listed, "", "a.com", "not listed"},
};

// Each table row is instantiated as its own test.
INSTANTIATE_TEST_SUITE_P(Lookups, MarkerRuleTest, testing::ValuesIn(kMarkerCases), test::CaseName());

struct UrlCase {
    const char* name;
    // Built once, when the suite is instantiated, by calling the URL function in the row.
    std::string url;
    std::string expected;
};

class LookupUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(LookupUrlTest, IsExact)
{
    // The URL must match byte for byte; the domain goes in as given, spaces and capitals included.
    EXPECT_EQ(GetParam().url, GetParam().expected);
}

// For a ranking page p the URL carries pn=(p-1)*10 and rsv_page=p-1, so page 3 gives pn=20 and
// rsv_page=2; every keyword byte is percent-encoded in upper-case hex, letters included, and an
// empty keyword leaves wd empty.
INSTANTIATE_TEST_SUITE_P(
    Lookups, LookupUrlTest,
    testing::Values(
        UrlCase{"Inclusion", InclusionUrl("a.com"), "http://www.baidu.com/s?wd=site:a.com"},
        UrlCase{"Backlinks", BacklinksUrl("a.com"), "http://www.baidu.com/s?wd=domain:a.com"},
        UrlCase{"Snapshot", SnapshotUrl("a.com"), "http://www.baidu.com/s?wd=a.com"},
        UrlCase{"DomainUnchanged", InclusionUrl("Www.A.com "), "http://www.baidu.com/s?wd=site:Www.A.com "},
        UrlCase{"RankPage", RankPageUrl("a.com"), "http://baidurank.aizhan.com/baidu/a.com"},
        UrlCase{"SiteIp", SiteIpUrl("a.com"), "http://www.ip138.com/ips138.asp?ip=a.com"},
        UrlCase{"RankingFirstPage", RankingUrl("seo", 1), "http://www.baidu.com/s?wd=%73%65%6F&pn=0&rsv_page=0"},
        UrlCase{"RankingTenthPage", RankingUrl("seo", 10), "http://www.baidu.com/s?wd=%73%65%6F&pn=90&rsv_page=9"},
        UrlCase{"RankingGbkBytes", RankingUrl(Gbk(" 优化"), 3),
                "http://www.baidu.com/s?wd=%20%D3%C5%BB%AF&pn=20&rsv_page=2"},
        UrlCase{"RankingEmptyKeyword", RankingUrl("", 2), "http://www.baidu.com/s?wd=&pn=10&rsv_page=1"}),
    test::CaseName());

// The ranking's search over keywords and pages, against pages served from a table.
struct RankingCase {
    const char* name;
    // Keywords separated by commas, exactly as a user typed them.
    std::string keywordField;
    std::string domain;
    // (keyword, page) -> what stands after "<span class="g">" on that page
    std::map<std::pair<std::string, int>, std::string> listings;
    std::string expected;
    // Every (keyword, page) the search must ask for, in order; each keyword's fetches stop at the
    // first page that lists the domain.
    std::vector<std::pair<std::string, int>> expectedFetches;  // keyword, page
};

// Inclusive on both ends; first greater than last gives an empty list.
std::vector<std::pair<std::string, int>> Pages(const std::string& keyword, int first, int last)
{
    std::vector<std::pair<std::string, int>> pages;
    for (int page = first; page <= last; ++page)
        pages.emplace_back(keyword, page);
    return pages;
}

// Joins the per-keyword page runs in order, so a row's fetch list reads keyword by keyword.
std::vector<std::pair<std::string, int>> Concat(std::vector<std::vector<std::pair<std::string, int>>> parts)
{
    std::vector<std::pair<std::string, int>> all;
    for (auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A result page that arrived with status 200.
FetchResponse PageResponse(const std::string& url, std::string body)
{
    FetchResponse response;
    // The response records the one URL the page was fetched from, with no redirects.
    response.urls = {url};
    response.status = 200;
    response.body = std::move(body);
    return response;
}

// A result page that lists other sites only.
const std::string kOtherSitesOnly = "<div><span class=\"g\">  other.example/</span></div>";

class RankKeywordsTest : public testing::TestWithParam<RankingCase> {};

// Pages are keyed by RankingUrl of the GBK keyword, so a key equals the URL RankKeywords asks for;
// any other URL gets kOtherSitesOnly, which never lists the domain.
TEST_P(RankKeywordsTest, FindsThePages)
{
    const RankingCase& c = GetParam();
    std::map<std::string, std::string> pages;
    for (const auto& [where, listed] : c.listings) {
        // Wraps the listed text in the entry span, so the text must begin with the two spaces for
        // a match.
        pages[RankingUrl(Gbk(where.first), where.second)] = "<div><span class=\"g\">" + listed + "</span></div>";
    }
    std::vector<std::string> fetched;
    const std::optional<RankingResult> result =
        RankKeywords(Gbk(c.keywordField), Gbk(c.domain), [&](const std::string& url) {
            // Recorded before judging, so the fetch list also checks the order of the requests.
            fetched.push_back(url);
            const auto page = pages.find(url);
            return JudgePage(Service::kSearchEngine,
                             PageResponse(url, page == pages.end() ? kOtherSitesOnly : page->second));
        });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, Gbk(c.expected));
    // An answer holding "【" counts as answered; "排名全部在10页以外" and the empty text of an empty field
    // count as absent.
    EXPECT_EQ(result->outcome.outcome,
              c.expected.find("【") == std::string::npos ? Outcome::kAbsent : Outcome::kAnswered);
    std::vector<std::string> expectedUrls;
    for (const auto& [keyword, page] : c.expectedFetches)
        expectedUrls.push_back(RankingUrl(Gbk(keyword), page));
    EXPECT_EQ(fetched, expectedUrls);
}

// Worked example for BothFound: "seo" is listed on page 1 and "优化" on page 3, so the search
// fetches seo page 1, then 优化 pages 1 to 3, four fetches in all, and the text is "seo【1】页 优化【3】页
// ". A keyword never listed costs ten fetches.
INSTANTIATE_TEST_SUITE_P(
    Lookups, RankKeywordsTest,
    testing::Values(
        RankingCase{"BothFound",
                    "seo,优化",
                    "a.com",
                    {{{"seo", 1}, "  a.com/"}, {{"优化", 3}, "  a.com/"}},
                    "seo【1】页 优化【3】页 ",
                    Concat({Pages("seo", 1, 1), Pages("优化", 1, 3)})},
        RankingCase{"OnlySecondFound",
                    "seo,优化",
                    "a.com",
                    {{{"优化", 7}, "  a.com/"}},
                    "优化【7】页 ",
                    Concat({Pages("seo", 1, 10), Pages("优化", 1, 7)})},
        RankingCase{"NoneFound",
                    "seo,优化",
                    "a.com",
                    {},
                    "排名全部在10页以外",
                    Concat({Pages("seo", 1, 10), Pages("优化", 1, 10)})},
        RankingCase{"EmptyFieldFetchesNothing", "", "a.com", {}, "", {}},
        RankingCase{"TrailingCommaAddsNoKeyword",
                    "seo,",
                    "a.com",
                    {{{"seo", 2}, "  a.com"}},
                    "seo【2】页 ",
                    Pages("seo", 1, 2)},
        RankingCase{"EmptyKeywordBetweenCommas",
                    "a,,b",
                    "a.com",
                    {{{"", 4}, "  a.com"}},
                    "【4】页 ",
                    Concat({Pages("a", 1, 10), Pages("", 1, 4), Pages("b", 1, 10)})},
        RankingCase{"SpaceBelongsToKeyword",
                    "seo, 优化",
                    "a.com",
                    {{{" 优化", 2}, "  a.com/"}},
                    " 优化【2】页 ",
                    Concat({Pages("seo", 1, 10), Pages(" 优化", 1, 2)})},
        RankingCase{"EarlierResultIsOneKeyword",
                    "seo【1】页 ",
                    "a.com",
                    {{{"seo【1】页 ", 1}, "  a.com/"}},
                    "seo【1】页 【1】页 ",
                    Pages("seo【1】页 ", 1, 1)},
        RankingCase{
            "PageTenIsTheLast", "seo", "a.com", {{{"seo", 10}, "  a.com"}}, "seo【10】页 ", Pages("seo", 1, 10)},
        RankingCase{
            "OneSpaceIsNotListed", "seo", "a.com", {{{"seo", 1}, " a.com"}}, "排名全部在10页以外", Pages("seo", 1, 10)},
        RankingCase{
            "CaseMatters", "seo", "A.com", {{{"seo", 1}, "  a.com"}}, "排名全部在10页以外", Pages("seo", 1, 10)}),
    test::CaseName());

TEST(RankKeywords, AbandonedSearchGivesNoText)
{
    int fetches = 0;
    // The second callback decides whether the search goes on; it answers false once three fetches
    // are done.
    const std::optional<RankingResult> result = RankKeywords(
        "seo", "a.com",
        [&](const std::string& url) {
            ++fetches;
            return JudgePage(Service::kSearchEngine, PageResponse(url, kOtherSitesOnly));
        },
        [&] { return fetches < 3; });
    // The test expects a search cut short to give no result at all rather than a partial text, and
    // to fetch nothing after the callback refuses.
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(fetches, 3);
}

// Result pages are searched as the engine sends them where that is safe; the answers
// must always be the ones the converted page gives.
TEST(ResultPageAsSent, AgreesWithTheConvertedPage)
{
    // Domains are already GBK; they include capitals, a "?", an empty one, a path, a lone 0x80
    // byte and non-ASCII characters.
    const std::vector<std::string> domains{
        "a.com", "A.com", "a?.com", "", Gbk("中文.com"), "a.com/x", std::string("a\x80.com"), Gbk("a#引号.com")};
    const std::string entry = "<span class=\"g\">  ";
    const std::string end = "</span> - <a data-nolog href";
    // The pages stay UTF-8 and cover zero bytes, cut-off UTF-8 sequences, characters GBK cannot
    // hold and snapshot markup with and without its end marker.
    const std::vector<std::string> pages{
        "",
        entry + "a.com/",
        entry + "A.com",
        entry + "a😀.com",  // not in GBK: "?"
        entry + "中文.com/",
        std::string("x\0", 2) + entry + "a.com",  // after a zero byte
        "\xe4\xb8" + entry + "a.com",             // cut-off sequence first
        "<span class=\"g\">\xe4\xb8\xad  a.com",  // a character inside the tag
        entry + "a\xc2\x80.com",                  // U+0080 after the a
        entry + "a.com/x/y",
        "<b>a.com</b>/ 2024-01-02 " + end,
        "<B>A.COM</B>/ 日期 😀 \xe4\xb8" + end + " <b>a.com</b>/x" + end,
        "<b>a?.com</b>/?" + end + "<b>a😀.com</b>/" + end,
        "<b>中文.com</b>/ 快照 " + end,
        "<b>a.com</b>/ no end",
        std::string("<b>a.com</b>/ x\0", 16) + end,
        "<b>a\"#.com</b>/ x" + end,
    };
    // Checks all 8 domains against all 17 pages, 136 pairs in all.
    for (const std::string& domain : domains) {
        for (const std::string& page : pages) {
            // The GBK page the older rules expect, so each pair compares the reading of the page
            // as sent with the reading of its conversion.
            const std::string converted = Utf8ToGbk(page);
            EXPECT_EQ(ResultPageListsSite(page, domain), PageListsSite(converted, domain))
                << "domain \"" << domain << "\" page \"" << page << "\"";
            EXPECT_EQ(SnapshotFromResultPage(page, domain), SnapshotFromPage(converted, domain))
                << "domain \"" << domain << "\" page \"" << page << "\"";
        }
    }
}

}  // namespace
}  // namespace tarvelo
