/*
 * Builds the three kinds of page the bench server sends, once per server: a search page cut into a
 * head, two filler stretches and a tail; a rank page; and a GBK-encoded address lookup page. Each
 * page is cut where a handler puts its own piece. The filler is generated markup whose size
 * follows ServerOptions::pageKb, so responses weigh about as much as real pages, while the
 * looked-for text appears only in each request's own piece.
 */
#include "bench_pages.h"

#include <algorithm>

#include "bench_server.h"
#include "text/codepage.h"

namespace bench {

namespace {

// A stretch of a result page of other sites, about `bytes` long: markup, inline style
// and script, and Chinese titles and abstracts, none of the markers.
std::string ResultFiller(std::size_t bytes)
{
    std::string filler;
    // Whole entries are appended until the size reaches `bytes`, so the result runs past it by
    // part of one entry and script block; the extra reserve covers that.
    filler.reserve(bytes + 2048);
    // A `bytes` of zero returns an empty string without running the loop body.
    for (int n = 0; filler.size() < bytes; ++n) {
        // Every entry carries its own number in its ids and links, so no two entries are identical
        // text.
        const std::string id = std::to_string(n);
        filler += R"html(<div class="result c-container new-pmd" id=")html";
        filler += id;
        filler += R"html(" srcid="1599" tpl="se_com_default" data-click="{'rsv_bdr':'0','p5':)html";
        filler += id;
        filler += R"html(}"><h3 class="t"><a data-click="{'F':'778317EA','F1':'9D73F1E4','F2':'4CA6DE6B'}" )html"
                  R"html(href="http://www.baidu.com/link?url=kTq3Yv8qzW)html";
        filler += id;
        filler +=
            R"html(xNf0Lw" target="_blank">)html"
            "网站建设_网页设计_企业网站制作公司 - 专业建站服务商</a></h3>"
            R"html(<div class="c-row c-gap-top-small"><div class="c-span18 c-span-last">)html"
            R"html(<div class="c-abstract"><span class=" newTimeFactor_before_abs m">2023年11月5日&nbsp;-&nbsp;</span>)html"
            "专业提供网站建设、网页设计、网站优化、小程序开发等服务，十余年建站经验，"
            "为上千家企业量身定制高品质网站，售后服务完善，欢迎来电咨询。</div>"
            R"html(<div class="f13 c-gap-top-xsmall se_st_footer user-avatar"><a target="_blank" )html"
            R"html(href="http://www.baidu.com/link?url=kTq3Yv8qzW)html";
        filler += id;
        filler += R"html(" class="c-showurl c-color-gray" )html"
                  R"html(style="text-decoration:none;position:relative;">www.other)html";
        filler += id;
        filler += R"html(.org/&nbsp;</a><div class="c-tools c-gap-left" id="tools_)html";
        filler += id;
        filler +=
            R"html(" data-tools='{"title":"网站建设",)html"
            R"html("url":"http://www.baidu.com/link?url=kTq3Yv8qzW"}'><i class="c-icon f13">&#xe62b;</i></div>)html"
            "</div></div></div></div>\n";
        // After every tenth entry (n = 9, 19, …) comes an inline script and style block.
        if (n % 10 == 9) {
            filler +=
                "<script>(function(){var a=document.getElementById('content_left');if(a){a.setAttribute("
                "'data-n','";
            filler += id;
            filler +=
                "');}window.bds=window.bds||{};bds.comm=bds.comm||{};"
                "bds.comm.ubsurl='http://sclick.baidu.com/w.gif';})();</script>\n"
                "<style>.c-container .t{font-size:medium;font-weight:400}.c-abstract{line-height:1.54}"
                ".result .c-tools{display:inline}.new-pmd .c-showurl{color:#626675}</style>\n";
        }
    }
    return filler;
}

}  // namespace

Pages BuildPages(const ServerOptions& options)
{
    Pages pages;
    pages.searchHead =
        "<!DOCTYPE html><html><head><meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\">"
        "<title>百度搜索</title></head><body><div id=\"wrapper\"><div id=\"head\"><form name=\"f\" "
        "action=\"/s\"><input name=\"wd\" class=\"s_ipt\"></form></div><div id=\"container\">\n";
    pages.searchTail =
        "</div><div id=\"page\"><a href=\"/s?wd=x&pn=10\">下一页&gt;</a></div>"
        "<div id=\"foot\">&copy;2024 Baidu 使用百度前必读 意见反馈 京ICP证030173号</div></body></html>\n";
    // The page's target size in bytes, for example 300 KB → 307200.
    const std::size_t size = static_cast<std::size_t>(options.pageKb) * 1024;
    // Room left for filler after the fixed parts and about 300 bytes kept for the per-request
    // piece; it clamps to zero when the page is smaller than those.
    const std::size_t filler = size - std::min(size, pages.searchHead.size() + pages.searchTail.size() + 300);
    // The looked-for entry stands four fifths down the page, as a site low on page 1.
    pages.fillerFront = ResultFiller(filler * 4 / 5);
    // Subtracts the front's actual size, which may exceed its target, so the two stretches
    // together stay near `filler`; the min keeps the subtraction from wrapping below zero.
    pages.fillerBack = ResultFiller(filler - std::min(filler, pages.fillerFront.size()));

    // One filler string is used on both sides of the rank piece, each about a sixth of the page:
    // at least 51200 bytes for a 300 KB page.
    const std::string rankFiller = ResultFiller(size / 6);
    pages.rankFront =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>百度权重查询 - 爱站网</title>"
        "</head><body><div class=\"box\">\n"
        + rankFiller;
    pages.rankBack = rankFiller + "</div><div class=\"footer\">爱站网 版权所有</div></body></html>\n";

    const std::string ipFiller = ResultFiller(size / 30);
    // The whole address page, filler included, is converted to GBK, to match the gb2312 charset
    // declared in its meta tag and response header; its filler is about a thirtieth of the page on
    // each side.
    pages.ipFront = tarvelo::Utf8ToGbk(
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
        "<title>iP地址查询--手机号码查询归属地</title></head><body>"
        + ipFiller + "<table><tr><td align=\"center\">");
    pages.ipBack =
        tarvelo::Utf8ToGbk("\n<ul><li>本站数据：中国 电信</li></ul></td></tr></table>" + ipFiller + "</body></html>\n");
    return pages;
}

}  // namespace bench
