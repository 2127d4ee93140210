// Throughput of the text layer on a search-result page: the UTF-8 to GBK conversion
// every fetched body goes through, and the marker searches of one look-up.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "text/codepage.h"
#include "text/extract_between.h"

namespace {

using Clock = std::chrono::steady_clock;

// GBK markers of the look-ups, as the query layer passes them.
const std::string kCountStart = "\xd5\xd2\xb5\xbd\xcf\xe0\xb9\xd8\xbd\xe1\xb9\xfb\xca\xfd";  // 找到相关结果数
const std::string kCountEnd = "\xb8\xf6";                                                    // 个
// Also the start marker of the snapshot date. The bold address appears only in the site's own
// entry, so the text up to kSnapshotEnd there is that entry's date.
const std::string kAddress = "<b>www.example.com</b>/";
const std::string kSnapshotEnd = "</span> - <a data-nolog href";

// Roughly a result page of the search engine: inline script and style up front, then
// result blocks of markup with Chinese titles and abstracts, the count near the middle
// and the site's own entry near the end.
std::string BuildPage(std::size_t targetSize)
{
    // Head filler, appended whole until the page passes 30% of the target, so the searches must
    // scan markup that holds no marker.
    const std::string script =
        "<script>!function(e){var t={};function n(r){if(t[r])return t[r].exports;var o=t[r]="
        "{i:r,l:!1,exports:{}};return e[r].call(o.exports,o,o.exports,n),o.l=!0,o.exports}"
        "n.m=e,n.c=t,n.d=function(e,t,r){n.o(e,t)||Object.defineProperty(e,t,{enumerable:!0,"
        "get:r})}}([]);bds.comm.ishome=0;bds.comm.query=\"site:www.example.com\";</script>\n"
        "<style>.c-container{width:560px;font-size:13px;line-height:1.54}.t a{color:#2440B3;"
        "text-decoration:none}.c-abstract{color:#333;word-break:break-all}</style>\n";
    // A printf format with three %d fields, all filled with the block's index. The rest of its
    // text has no '%', so snprintf copies it unchanged.
    const std::string result =
        "<div class=\"result c-container new-pmd\" id=\"%d\" srcid=\"1599\" tpl=\"se_com_default\" "
        "data-click=\"{&quot;rsv_bdr&quot;:&quot;0&quot;,&quot;p5&quot;:%d}\">"
        "<h3 class=\"t\"><a href=\"http://www.baidu.com/link?url=Qx7dKs9_aZpL0e3Hn\" "
        "target=\"_blank\">示例网站 - 专业的网站优化与搜索引擎排名服务</a></h3>"
        "<div class=\"c-abstract\"><span class=\"newTimeFactor_before_abs m\">2024年5月1日&nbsp;"
        "</span>我们提供<em>网站建设</em>、关键词排名、百度快照更新等服务，帮助企业提升在搜索"
        "结果中的曝光度。</div><div class=\"f13 c-gap-top-xsmall se_st_footer\">"
        "<a target=\"_blank\" href=\"http://www.baidu.com/link?url=Qx7dKs9\" class=\"c-showurl "
        "c-color-gray\" style=\"text-decoration:none;position:relative;\">www.other-site.cn/"
        "</a><div class=\"c-tools c-gap-left\" id=\"tools_%d\" data-tools='{\"title\":\"demo\","
        "\"url\":\"http://www.baidu.com/link?url=Qx7dKs9\"}'><i class=\"c-icon f13\">&#xe62b;"
        "</i></div><span class=\"c-icons-outer\"><span class=\"c-icons-inner\"></span></span>"
        " - <a data-click=\"{'rsv_snapshot':'1'}\" href=\"http://cache.baiducontent.com/c?m="
        "9f65cb4a8c8507ed4fece763105392230e54f73c6f8b914a\" target=\"_blank\" class=\"m c-gap-"
        "left-small\">百度快照</a></div></div>\n";
    // Placed once in the body. After conversion, the text between kCountStart and kCountEnd here
    // is what main checks for.
    const std::string count =
        "<div class=\"nums\"><span class=\"nums_text\">百度为您找到相关结果数约1,230个</span></div>\n";
    const std::string ownEntry =
        "<div class=\"c-container\"><h3 class=\"t\"><a href=\"http://www.example.com/\">示例"
        "</a></h3><span class=\"c-showurl\"><b>www.example.com</b>/2024-05-01&nbsp;</span>"
        " - <a data-nolog href=\"http://cache.baiducontent.com/c?m=1\">百度快照</a></div>\n";

    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>site:www.example.com"
        "_百度搜索</title>\n";
    char buffer[4096];
    int n = 0;
    // For 1 << 20 the head ends at the first whole script block past 314,572 bytes.
    while (page.size() < targetSize * 3 / 10)
        page += script;
    page += "</head><body><div id=\"content_left\">\n";
    bool countPlaced = false;
    bool ownPlaced = false;
    // The page overshoots the target by up to one result block, plus the own entry and the closing
    // tags.
    while (page.size() < targetSize) {
        // The result block with three numbers filled in is well under the buffer's size.
        static_cast<void>(std::snprintf(buffer, sizeof buffer, result.c_str(), n, n, n));
        page += buffer;
        ++n;
        // Inserted at the first block boundary past 60%, that is past 629,145 bytes for 1 MiB. The
        // own entry goes past 943,718 bytes.
        if (!countPlaced && page.size() > targetSize * 6 / 10) {
            page += count;
            countPlaced = true;
        }
        if (!ownPlaced && page.size() > targetSize * 9 / 10) {
            page += ownEntry;
            ownPlaced = true;
        }
    }
    page += "</div></body></html>\n";
    return page;
}

// The searches one inclusion and one snapshot look-up make on a converted page.
std::size_t Searches(const std::string& gbk)
{
    // Sums the lengths found, plus 1 when FindText returns more than 0, so every search feeds the
    // returned value and cannot be dropped as unused.
    std::size_t sink = tarvelo::ExtractBetween(gbk, kCountStart, kCountEnd).size();
    sink += static_cast<std::size_t>(tarvelo::FindText(gbk, kAddress) > 0);
    sink += tarvelo::ExtractBetween(gbk, kAddress, kSnapshotEnd).size();
    return sink;
}

// Takes the vector by value and sorts the copy. For an even count it returns the upper middle,
// e.g. index 150 of 300. It needs at least one value.
double Median(std::vector<double> seconds)
{
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

// Times each round on its own and adds work's result to sink. The median keeps a few slow rounds
// from skewing the figure.
template <typename Work>
double TimeRounds(int rounds, Work work, std::size_t& sink)
{
    std::vector<double> seconds;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        sink += work();
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return Median(seconds);
}

}  // namespace

int main()
{
    const std::string page = BuildPage(1 << 20);
    // Converted once, for the check below and for the search-only rounds.
    const std::string gbk = tarvelo::Utf8ToGbk(page);
    std::size_t nonAscii = 0;
    for (const char ch : page)
        nonAscii += static_cast<unsigned char>(ch) >= 0x80;

    // A wrong page would time the wrong work: check the look-ups find what they should.
    const std::string countValue = tarvelo::ExtractBetween(gbk, kCountStart, kCountEnd);
    const std::string dateValue = tarvelo::ExtractBetween(gbk, kAddress, kSnapshotEnd);
    // The date keeps its &nbsp; because kSnapshotEnd begins at the "</span>" that follows it.
    if (countValue != "\xd4\xbc" "1,230" || dateValue != "2024-05-01&nbsp;") {
        static_cast<void>(std::fprintf(stderr, "benchmark page is wrong: count \"%s\", date \"%s\"\n",
                                       countValue.c_str(), dateValue.c_str()));
        return 1;
    }

    constexpr int kRounds = 300;
    // Every rate is per MiB of the UTF-8 page, even for the search rounds, which scan the GBK
    // copy.
    const double mib = static_cast<double>(page.size()) / (1024.0 * 1024.0);
    std::size_t sink = 0;
    const double convert = TimeRounds(
        kRounds, [&] { return tarvelo::Utf8ToGbk(page).size(); }, sink);
    const double search = TimeRounds(
        kRounds, [&] { return Searches(gbk); }, sink);
    // Converts afresh each round, as a fetched body would be, and then searches the result.
    const double both = TimeRounds(
        kRounds, [&] { return Searches(tarvelo::Utf8ToGbk(page)); }, sink);

    std::printf("page: %zu bytes UTF-8 (%.1f%% non-ASCII), %zu bytes GBK\n", page.size(),
                100.0 * static_cast<double>(nonAscii) / static_cast<double>(page.size()), gbk.size());
    std::printf("median of %d rounds, MiB of page per second:\n", kRounds);
    std::printf("  Utf8ToGbk alone           %8.1f MiB/s  (%.3f ms)\n", mib / convert, convert * 1e3);
    std::printf("  searches of one look-up   %8.1f MiB/s  (%.3f ms)\n", mib / search, search * 1e3);
    std::printf("  conversion + searches     %8.1f MiB/s  (%.3f ms)\n", mib / both, both * 1e3);
    // A zero sink would mean no work produced anything; otherwise sink keeps the timed work from
    // being optimised away.
    return sink == 0 ? 1 : 0;
}
