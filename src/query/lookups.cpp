#include "query/lookups.h"

#include <algorithm>

#include "sitelist/split_text.h"
#include "text/codepage.h"
#include "text/extract_between.h"
#include "text/url_encode.h"
#include "text/zero_terminated.h"
#include "web/endpoints.h"
#include "web/fetch.h"

namespace tarvelo {

namespace {

constexpr std::string_view kInclusionStart = "\xd5\xd2\xb5\xbd\xcf\xe0\xb9\xd8\xbd\xe1\xb9\xfb\xca\xfd";  // 找到相关结果数
constexpr std::string_view kInclusionEnd = "\xb8\xf6";  // 个
// 百度为您找到相关结果约
constexpr std::string_view kBacklinksStartApprox =
    "\xb0\xd9\xb6\xc8\xce\xaa\xc4\xfa\xd5\xd2\xb5\xbd\xcf\xe0\xb9\xd8\xbd\xe1\xb9\xfb\xd4\xbc";
// 百度为您找到相关结果
constexpr std::string_view kBacklinksStart =
    "\xb0\xd9\xb6\xc8\xce\xaa\xc4\xfa\xd5\xd2\xb5\xbd\xcf\xe0\xb9\xd8\xbd\xe1\xb9\xfb";
constexpr std::string_view kBacklinksEnd = "\xb8\xf6</span>";  // 个</span>
constexpr std::string_view kSnapshotEnd = "</span> - <a data-nolog href";
// 预计百度来路: then a bare line feed; the service's page has no carriage return there.
constexpr std::string_view kTrafficStart =
    "\xd4\xa4\xbc\xc6\xb0\xd9\xb6\xc8\xc0\xb4\xc2\xb7:\n<span class=\"red\">";
constexpr std::string_view kTrafficEnd = "</span>\n";
constexpr std::string_view kWeightEnd = ".gif";
constexpr std::string_view kSiteIpStart = ">>";
constexpr std::string_view kSiteIpEnd = "</font></h1></td>";
constexpr std::string_view kSiteNeedle = "<span class=\"g\">  ";
constexpr std::string_view kPageOpen = "\xa1\xbe";           // 【
constexpr std::string_view kPageClose = "\xa1\xbf\xd2\xb3 ";  // 】页 and a space
constexpr int kRankingPages = 10;

std::string SearchUrl(std::string_view query)
{
    std::string url = "http://";
    url += SearchHost;
    url += "/s?wd=";
    url += query;
    return url;
}

std::string WeightStart()
{
    std::string marker = "http://";
    marker += RankImageHost;
    marker += "/images/brs/";
    return marker;
}

std::string FetchSearchPage(const std::string& url)
{
    return Utf8ToGbk(FetchPageText(url));
}

// Whether a marker can be searched for in a UTF-8 page with the very result it has in
// the page converted to GBK. It can when it is ASCII without "?" and begins with "<":
// ASCII passes through the conversion unchanged; every other character becomes a GBK
// lead byte, which is never ASCII, or "?"; and "<" is never the second byte of a GBK
// character, so a match cannot begin inside one. Letter case does not change this.
bool SearchableAsSent(std::string_view marker)
{
    return !marker.empty() && marker.front() == '<'
        && std::all_of(marker.begin(), marker.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x80 && c != '?';
           });
}

}  // namespace

std::string InclusionUrl(std::string_view domain)
{
    return SearchUrl(std::string("site:").append(domain));
}

std::string BacklinksUrl(std::string_view domain)
{
    return SearchUrl(std::string("domain:").append(domain));
}

std::string SnapshotUrl(std::string_view domain)
{
    return SearchUrl(domain);
}

std::string RankPageUrl(std::string_view domain)
{
    std::string url = "http://";
    url += RankHost;
    url += "/baidu/";
    url += domain;
    return url;
}

std::string SiteIpUrl(std::string_view domain)
{
    std::string url = "http://";
    url += IpLookupHost;
    url += "/ips138.asp?ip=";
    url += domain;
    return url;
}

std::string RankingUrl(std::string_view keyword, int page)
{
    std::string url = SearchUrl(UrlEncode(keyword));
    url += "&pn=";
    url += std::to_string((page - 1) * 10);
    url += "&rsv_page=";
    url += std::to_string(page - 1);
    return url;
}

std::string InclusionFromPage(std::string_view sitePage)
{
    return ExtractBetween(UpToZeroByte(sitePage), kInclusionStart, kInclusionEnd);
}

std::string BacklinksFromPage(std::string_view domainPage)
{
    domainPage = UpToZeroByte(domainPage);
    // The exact-case test decides whether "约" is cut off with the start marker.
    const bool approximate = domainPage.find(kBacklinksStartApprox) != std::string_view::npos;
    return ExtractBetween(domainPage, approximate ? kBacklinksStartApprox : kBacklinksStart,
                          kBacklinksEnd);
}

std::string SnapshotFromPage(std::string_view page, std::string_view domain)
{
    std::string marker = "<b>";
    marker += domain;
    marker += "</b>/";
    page = UpToZeroByte(page);
    // Presence needs the domain exactly as the cell holds it; the cut that follows
    // ignores letter case, so it may start at an earlier occurrence.
    if (page.find(marker) == std::string_view::npos)
        return std::string(kNoSnapshot);
    return ExtractBetween(page, marker, kSnapshotEnd);
}

std::string TrafficFromPage(std::string_view rankPage)
{
    return ExtractBetween(UpToZeroByte(rankPage), kTrafficStart, kTrafficEnd);
}

std::string WeightFromPage(std::string_view rankPage)
{
    return ExtractBetween(UpToZeroByte(rankPage), WeightStart(), kWeightEnd);
}

std::string SiteIpFromPage(std::string_view ipPage)
{
    return ExtractBetween(UpToZeroByte(ipPage), kSiteIpStart, kSiteIpEnd);
}

bool PageListsSite(std::string_view resultPage, std::string_view domain)
{
    std::string needle(kSiteNeedle);
    needle += domain;
    // A listed address that goes on past the domain still counts: this is a plain
    // substring search, case and spaces exact.
    return UpToZeroByte(resultPage).find(needle) != std::string_view::npos;
}

bool ResultPageListsSite(std::string_view utf8Page, std::string_view domain)
{
    std::string needle(kSiteNeedle);
    needle += domain;
    // Spares the conversion of most ranking pages.
    if (!SearchableAsSent(needle))
        return PageListsSite(Utf8ToGbk(utf8Page), domain);
    return UpToZeroByte(utf8Page).find(needle) != std::string_view::npos;
}

std::string SnapshotFromResultPage(std::string_view utf8Page, std::string_view domain)
{
    std::string marker = "<b>";
    marker += domain;
    marker += "</b>/";
    if (!SearchableAsSent(marker))
        return SnapshotFromPage(Utf8ToGbk(utf8Page), domain);
    utf8Page = UpToZeroByte(utf8Page);
    if (utf8Page.find(marker) == std::string_view::npos)
        return std::string(kNoSnapshot);
    // The end marker begins with "<" too, so the cut lies on character boundaries and
    // converting it alone gives the bytes it has in the converted page.
    return Utf8ToGbk(ExtractBetween(utf8Page, marker, kSnapshotEnd));
}

std::optional<std::string> RankKeywords(std::string_view keywordField, std::string_view domain,
                                        const std::function<std::string(const std::string& url)>& fetchPage,
                                        const std::function<bool()>& keepGoing)
{
    std::string result;
    bool found = false;
    for (const std::string& keyword : SplitText(keywordField, ",")) {
        for (int page = 1; page <= kRankingPages; ++page) {
            if (keepGoing && !keepGoing())
                return std::nullopt;
            if (ResultPageListsSite(fetchPage(RankingUrl(keyword, page)), domain)) {
                result += keyword;
                result += kPageOpen;
                result += std::to_string(page);
                result += kPageClose;
                found = true;
                break;
            }
        }
    }
    return found ? result : std::string(kNotRankedText);
}

void LookupInclusionBacklinks(const RowRef& ref)
{
    const std::string domain = ref.Read(kColumnSite);
    // One page at a time, each converted and scanned once, so only one page is held.
    std::string inclusion = InclusionFromPage(FetchSearchPage(InclusionUrl(domain)));
    std::string backlinks = BacklinksFromPage(FetchSearchPage(BacklinksUrl(domain)));
    ref.Write(kColumnInclusion, std::move(inclusion));
    ref.Write(kColumnBacklinks, std::move(backlinks));
}

void LookupSnapshotDate(const RowRef& ref)
{
    const std::string domain = ref.Read(kColumnSite);
    ref.Write(kColumnSnapshot, SnapshotFromResultPage(FetchPageText(SnapshotUrl(domain)), domain));
}

void LookupWeightTraffic(const RowRef& ref, SharedCookieText& rankCookies)
{
    const std::string domain = ref.Read(kColumnSite);
    // A POST with an empty body; the fetch hands back GBK and keeps the service's cookies.
    const std::string page = FetchPageBytes(RankPageUrl(domain), 1, rankCookies);
    std::string traffic = TrafficFromPage(page);
    std::string weight = WeightFromPage(page);
    ref.Write(kColumnTraffic, std::move(traffic));
    ref.Write(kColumnWeight, std::move(weight));
}

void LookupSiteIp(const RowRef& ref)
{
    const std::string domain = ref.Read(kColumnSite);
    // The service answers in GBK already: no conversion.
    ref.Write(kColumnSiteIp, SiteIpFromPage(HttpReadFile(SiteIpUrl(domain))));
}

void LookupKeywordRanking(const RowRef& ref)
{
    const std::string keywordField = ref.Read(kColumnKeywordRanking);
    if (!ref.Write(kColumnKeywordRanking, std::string(kStatusSearching)))
        return;  // the list was cleared: the row is gone
    const std::string domain = ref.Read(kColumnSite);
    std::optional<std::string> result =
        RankKeywords(keywordField, domain, FetchPageText, [&ref] { return ref.Live(); });
    // Given up half way (the engine is closing): the keywords go back rather than be lost.
    ref.Write(kColumnKeywordRanking, result ? std::move(*result) : keywordField);
}

}  // namespace tarvelo
