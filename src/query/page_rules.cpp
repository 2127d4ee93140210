/*
 * Builds the compiled-in page rules and the table of keys a rules file may set. Marker::Assign
 * keeps each marker's UTF-8 and GBK forms together. MakeBuiltIn leaves the four optional
 * result-block markers unset, so ReadsAddresses is false for the built-in rules. PageRuleKeys maps
 * each table and key to a member pointer, and both the rules-file reader and the renderer walk it.
 */
#include "query/page_rules.h"

#include "text/codepage.h"
#include "web/endpoints.h"

namespace tarvelo {

void Marker::Assign(std::string_view text)
{
    utf8 = text;
    // The GBK form is converted once here, so page reads never convert markers themselves. Setting
    // both forms in one call stops them from drifting apart when rules are loaded.
    gbk = Utf8ToGbk(text);
}

namespace {

PageRules MakeBuiltIn()
{
    PageRules rules;
    rules.name = kBuiltInRulesName;
    // The needle is the listing marker plus two spaces. ReadListing appends the domain to it, so a
    // domain is found only when exactly two spaces precede it.
    rules.needle.Assign("<span class=\"g\">  ");
    rules.listing.Assign("<span class=\"g\">");
    rules.noResultsStart.Assign("抱歉，没有找到与“");
    rules.noResultsEnd.Assign("”相关的网页");
    rules.inclusionStart.Assign("找到相关结果数");
    rules.inclusionEnd.Assign("个");
    rules.backlinksStartApprox.Assign("百度为您找到相关结果约");
    rules.backlinksStart.Assign("百度为您找到相关结果");
    rules.backlinksEnd.Assign("个</span>");
    // Holding "{domain}" sends ReadSnapshot down its whole-page path: for domain "a.com" it
    // searches for "<b>a.com</b>/".
    rules.snapshotStart.Assign("<b>{domain}</b>/");
    rules.snapshotEnd.Assign("</span> - <a data-nolog href");
    // ReadWeight uses this marker both to cut the value and as the mark that makes a rank page
    // recognisable, so changing it changes both.
    rules.weightStart.Assign("http://" + std::string(kRankImageHost) + "/images/brs/");
    rules.weightEnd.Assign(".gif");
    // The label, then a bare line feed: the service's page has no carriage return there.
    rules.trafficStart.Assign("预计百度来路:\n<span class=\"red\">");
    rules.trafficEnd.Assign("</span>\n");
    // The service's name for the page, in its title and its tabs.
    rules.rankLabel.Assign("百度权重");
    rules.siteIpStart.Assign(">>");
    rules.siteIpEnd.Assign("</font></h1></td>");
    rules.siteIpLabel.Assign("本站数据");
    return rules;
}

}  // namespace

const PageRules& BuiltInPageRules()
{
    // A function-local static is built once, on the first call, and the language makes that
    // initialisation thread-safe.
    static const PageRules rules = MakeBuiltIn();
    return rules;
}

const std::vector<PageRuleKey>& PageRuleKeys()
{
    using R = PageRules;
    // Keys of one table must stay next to each other: RenderPageRules writes a new table header
    // whenever the table changes. The last field marks a key as optional, and only the four
    // result-block markers have it set.
    static const std::vector<PageRuleKey> keys = {
        {"results", "needle", "结果页：紧接在本站网址前的标记，排名和快照据此认出本站", &R::needle, false},
        {"results", "listing", "结果页：一条结果的网址跟在它后面（可隔空格）；页面至少要有一条", &R::listing, false},
        {"results", "block_start", "结果页：每条结果的开头（可选）", &R::blockStart, true},
        {"results", "address_start", "结果页：结果显示的网址从这里开始（可选），其中的标签去掉后再比对",
         &R::addressStart, true},
        {"results", "address_end", "结果页：结果显示的网址到这里为止", &R::addressEnd, true},
        {"results", "address_attribute", "结果页：结果块里存放真实网址的属性名（可选）", &R::addressAttribute, true},
        {"results", "no_results_start", "结果页：搜索引擎“没有找到”一句中查询词之前的部分", &R::noResultsStart, false},
        {"results", "no_results_end", "结果页：“没有找到”一句中查询词之后的部分", &R::noResultsEnd, false},
        {"inclusion", "start", "收录：数字之前", &R::inclusionStart, false},
        {"inclusion", "end", "收录：数字之后", &R::inclusionEnd, false},
        {"backlinks", "start_approx", "反链：约数之前（有它时从它之后截取）", &R::backlinksStartApprox, false},
        {"backlinks", "start", "反链：数字之前", &R::backlinksStart, false},
        {"backlinks", "end", "反链：数字之后", &R::backlinksEnd, false},
        {"snapshot", "start", "快照：日期之前；含 {domain} 时在整页里找，否则在列出本站的那条结果里找",
         &R::snapshotStart, false},
        {"snapshot", "end", "快照：日期之后", &R::snapshotEnd, false},
        {"weight", "start", "权重：权重图标的地址，文件名之前", &R::weightStart, false},
        {"weight", "end", "权重：文件名之后", &R::weightEnd, false},
        {"weight", "label", "权重页：页面上固定的标签；没有它也没有权重图标的页面无法识别", &R::rankLabel, false},
        {"traffic", "start", "流量：数字之前", &R::trafficStart, false},
        {"traffic", "end", "流量：数字之后", &R::trafficEnd, false},
        {"site_ip", "start", "网站ip：地址之前", &R::siteIpStart, false},
        {"site_ip", "end", "网站ip：地址之后", &R::siteIpEnd, false},
        {"site_ip", "label", "IP 页：页面上固定的标签；没有它也没有地址的页面无法识别", &R::siteIpLabel, false},
    };
    return keys;
}

}  // namespace tarvelo
