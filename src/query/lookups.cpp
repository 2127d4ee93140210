#include "query/lookups.h"

#include <algorithm>
#include <array>

#include "query/page_verdict.h"
#include "query/politeness.h"
#include "sitelist/split_text.h"
#include "text/codepage.h"
#include "text/extract_between.h"
#include "text/url_encode.h"
#include "text/zero_terminated.h"
#include "web/endpoints.h"
#include "web/fetch.h"

namespace tarvelo {

namespace {

constexpr std::string_view kInclusionStart =
    "\xd5\xd2\xb5\xbd\xcf\xe0\xb9\xd8\xbd\xe1\xb9\xfb\xca\xfd";  // 找到相关结果数
constexpr std::string_view kInclusionEnd = "\xb8\xf6";           // 个
// 百度为您找到相关结果约
constexpr std::string_view kBacklinksStartApprox =
    "\xb0\xd9\xb6\xc8\xce\xaa\xc4\xfa\xd5\xd2\xb5\xbd\xcf\xe0\xb9\xd8\xbd\xe1\xb9\xfb\xd4\xbc";
// 百度为您找到相关结果
constexpr std::string_view kBacklinksStart =
    "\xb0\xd9\xb6\xc8\xce\xaa\xc4\xfa\xd5\xd2\xb5\xbd\xcf\xe0\xb9\xd8\xbd\xe1\xb9\xfb";
constexpr std::string_view kBacklinksEnd = "\xb8\xf6</span>";  // 个</span>
constexpr std::string_view kSnapshotEnd = "</span> - <a data-nolog href";
// 预计百度来路: then a bare line feed; the service's page has no carriage return there.
constexpr std::string_view kTrafficStart = "\xd4\xa4\xbc\xc6\xb0\xd9\xb6\xc8\xc0\xb4\xc2\xb7:\n<span class=\"red\">";
constexpr std::string_view kTrafficEnd = "</span>\n";
constexpr std::string_view kWeightEnd = ".gif";
constexpr std::string_view kSiteIpStart = ">>";
constexpr std::string_view kSiteIpEnd = "</font></h1></td>";
constexpr std::string_view kSiteNeedle = "<span class=\"g\">  ";
constexpr int kRankingPages = 10;

std::string SearchUrl(std::string_view query)
{
    std::string url = "http://";
    url += kSearchHost;
    url += "/s?wd=";
    url += query;
    return url;
}

std::string WeightStart()
{
    std::string marker = "http://";
    marker += kRankImageHost;
    marker += "/images/brs/";
    return marker;
}

// Whether a marker can be searched for in a UTF-8 page with the very result it has in
// the page converted to GBK. It can when it is ASCII without "?" and begins with "<":
// ASCII passes through the conversion unchanged; every other character becomes a GBK
// lead byte, which is never ASCII, or "?"; and "<" is never the second byte of a GBK
// character, so a match cannot begin inside one. Letter case does not change this.
bool SearchableAsSent(std::string_view marker)
{
    return !marker.empty() && marker.front() == '<' && std::all_of(marker.begin(), marker.end(), [](char c) {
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
    url += kRankHost;
    url += "/baidu/";
    url += domain;
    return url;
}

std::string SiteIpUrl(std::string_view domain)
{
    std::string url = "http://";
    url += kIpLookupHost;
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
    const bool approximate = FindText(domainPage, kBacklinksStartApprox) != -1;
    return ExtractBetween(domainPage, approximate ? kBacklinksStartApprox : kBacklinksStart, kBacklinksEnd);
}

std::string SnapshotFromPage(std::string_view page, std::string_view domain)
{
    std::string marker = "<b>";
    marker += domain;
    marker += "</b>/";
    page = UpToZeroByte(page);
    // Presence needs the domain exactly as the cell holds it; the cut that follows
    // ignores letter case, so it may start at an earlier occurrence.
    if (FindText(page, marker) == -1)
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
    return FindText(UpToZeroByte(resultPage), needle) != -1;
}

bool ResultPageListsSite(std::string_view utf8Page, std::string_view domain)
{
    std::string needle(kSiteNeedle);
    needle += domain;
    // Spares the conversion of most ranking pages.
    if (!SearchableAsSent(needle))
        return PageListsSite(Utf8ToGbk(utf8Page), domain);
    return FindText(UpToZeroByte(utf8Page), needle) != -1;
}

std::string SnapshotFromResultPage(std::string_view utf8Page, std::string_view domain)
{
    std::string marker = "<b>";
    marker += domain;
    marker += "</b>/";
    if (!SearchableAsSent(marker))
        return SnapshotFromPage(Utf8ToGbk(utf8Page), domain);
    utf8Page = UpToZeroByte(utf8Page);
    if (FindText(utf8Page, marker) == -1)
        return std::string(kNoSnapshot);
    // The end marker begins with "<" too, so the cut lies on character boundaries and
    // converting it alone gives the bytes it has in the converted page.
    return Utf8ToGbk(ExtractBetween(utf8Page, marker, kSnapshotEnd));
}

std::optional<RankingResult> RankKeywords(std::string_view keywordField, std::string_view domain,
                                          const std::function<JudgedPage(const std::string& url)>& readPage,
                                          const std::function<bool()>& keepGoing)
{
    const std::vector<std::string> keywords = SplitText(keywordField, ",");
    // With nothing searched, "not in ten pages" would be a claim nobody checked.
    if (keywords.empty())
        return RankingResult{{}, std::string(), {Outcome::kAbsent, "无结果：这一行没有关键字"}};
    Ranking ranking;
    bool found = false;
    Outcome worst = Outcome::kAbsent;
    std::string problems;
    for (const std::string& keyword : keywords) {
        ranking.push_back({keyword, RankState::kNotRanked, 0});
        for (int page = 1; page <= kRankingPages; ++page) {
            if (keepGoing && !keepGoing())
                return std::nullopt;
            JudgedPage read = readPage(RankingUrl(keyword, page));
            const PageVerdict& verdict = read.verdict;
            if (!verdict.Readable()) {
                ranking.back().state = verdict.outcome == Outcome::kBlocked ? RankState::kBlocked : RankState::kFailed;
                worst = WorseOutcome(worst, verdict.outcome);
                if (!problems.empty())
                    problems += "\n\n";
                problems += "“" + GbkToUtf8(keyword) + "”第 " + std::to_string(page) + " 页 ";
                problems += verdict.detail;
                break;
            }
            const bool listed = ResultPageListsSite(read.response.body, domain);
            RecycleFetchBody(std::move(read.response.body));
            if (listed) {
                ranking.back().state = RankState::kPage;
                ranking.back().page = page;
                found = true;
                worst = WorseOutcome(worst, Outcome::kAnswered);
                break;
            }
        }
    }
    std::string text = RankingText(ranking);
    if (!problems.empty())
        return RankingResult{std::move(ranking), std::move(text), {worst, std::move(problems)}};
    if (found)
        return RankingResult{std::move(ranking), std::move(text), {Outcome::kAnswered, "成功：已查完每个关键字"}};
    return RankingResult{std::move(ranking),
                         std::move(text),
                         {Outcome::kAbsent, "无结果：每个关键字的前 10 页都已读过，都没有列出本站"}};
}

namespace {

// A look-up's cell before it is written.
struct Cell {
    std::string text;
    CellOutcome outcome;
};

// A value cut out of a page that was read, with its outcome.
Cell ValueCell(std::string value, const FetchResponse& response, std::string_view missing)
{
    CellOutcome outcome =
        value.empty()
            ? CellOutcome{Outcome::kAbsent, AnsweredDetail(std::string("无结果：") + std::string(missing), response)}
            : CellOutcome{Outcome::kAnswered, AnsweredDetail("成功", response)};
    return {std::move(value), std::move(outcome)};
}

// The search engine's pages come through the browser-like fetch, in UTF-8.
PageFetch SearchPage(const std::string& url)
{
    return [&url](const FetchContext& context) { return FetchPageTextResponse(url, context); };
}

// The look-up step: the page of `url`, read through the row's politeness and judged
// once. A page that may be read goes to `read`, which cuts the look-up's N cells out of
// it; any other page leaves every cell empty with its verdict.
template <std::size_t N, class Read>
std::array<Cell, N> CellsFromPage(RowPoliteness& row, Service service, const std::string& url, const PageFetch& fetch,
                                  const Read& read)
{
    JudgedPage page = row.ReadPage(service, url, fetch);
    std::array<Cell, N> cells;
    if (!page.Readable()) {
        for (Cell& cell : cells)
            cell.outcome = {page.verdict.outcome, page.verdict.detail};
        return cells;
    }
    cells = read(page.response);
    RecycleFetchBody(std::move(page.response.body));
    return cells;
}

// Writes each cell to its column, in order; the worst of their outcomes.
template <std::size_t N>
Outcome WriteCells(const RowRef& ref, const std::array<int, N>& columns, std::array<Cell, N> cells)
{
    Outcome worst = cells[0].outcome.outcome;
    for (std::size_t i = 0; i < N; ++i) {
        worst = WorseOutcome(worst, cells[i].outcome.outcome);
        ref.Write(columns[i], std::move(cells[i].text), std::move(cells[i].outcome));
    }
    return worst;
}

// One count of the search engine: the value `cut` takes out of the page of `url` once
// it is in GBK.
Cell SearchCount(RowPoliteness& row, const std::string& url, std::string (*cut)(std::string_view gbkPage),
                 std::string_view missing)
{
    return CellsFromPage<1>(row, Service::kSearchEngine, url, SearchPage(url), [&](FetchResponse& page) {
        // Converted where it lies: a second copy of every count page is what made memory
        // grow with the thread count.
        Utf8ToGbkInPlace(page.body);
        return std::array{ValueCell(cut(page.body), page, missing)};
    })[0];
}

}  // namespace

Outcome LookupInclusionBacklinks(const RowRef& ref, RowPoliteness& row)
{
    const std::string domain = ref.Read(kColumnSite);
    // One page at a time, each converted and scanned once, so only one page is held.
    Cell inclusion = SearchCount(row, InclusionUrl(domain), InclusionFromPage, "页面中没有收录数");
    Cell backlinks = SearchCount(row, BacklinksUrl(domain), BacklinksFromPage, "页面中没有反链数");
    return WriteCells<2>(ref, {kColumnInclusion, kColumnBacklinks}, {std::move(inclusion), std::move(backlinks)});
}

Outcome LookupSnapshotDate(const RowRef& ref, RowPoliteness& row)
{
    const std::string domain = ref.Read(kColumnSite);
    const std::string url = SnapshotUrl(domain);
    auto cells = CellsFromPage<1>(row, Service::kSearchEngine, url, SearchPage(url), [&domain](FetchResponse& page) {
        std::string snapshot = SnapshotFromResultPage(page.body, domain);
        if (snapshot == kNoSnapshot)
            return std::array{
                Cell{std::move(snapshot),
                     {Outcome::kAbsent, AnsweredDetail("无结果：结果页没有以“<b>网址</b>/”列出本站", page)}}};
        return std::array{ValueCell(std::move(snapshot), page, "结果页列出了本站，但没有快照日期")};
    });
    return WriteCells<1>(ref, {kColumnSnapshot}, std::move(cells));
}

Outcome LookupWeightTraffic(const RowRef& ref, RowPoliteness& row, SharedCookieText& rankCookies)
{
    const std::string domain = ref.Read(kColumnSite);
    // A POST with an empty body; the fetch hands back GBK and keeps the service's cookies.
    const std::string url = RankPageUrl(domain);
    const PageFetch rankPage = [&](const FetchContext& context) {
        return FetchPageBytesResponse(url, HttpMethod::kPost, rankCookies, context);
    };
    auto cells = CellsFromPage<2>(row, Service::kRankService, url, rankPage, [](FetchResponse& page) {
        return std::array{ValueCell(TrafficFromPage(page.body), page, "页面中没有预计来路"),
                          ValueCell(WeightFromPage(page.body), page, "页面中没有权重图标")};
    });
    return WriteCells<2>(ref, {kColumnTraffic, kColumnWeight}, std::move(cells));
}

Outcome LookupSiteIp(const RowRef& ref, RowPoliteness& row)
{
    const std::string domain = ref.Read(kColumnSite);
    // The service answers in GBK already: no conversion.
    const std::string url = SiteIpUrl(domain);
    const PageFetch ipPage = [&url](const FetchContext& context) { return HttpReadFileResponse(url, context); };
    auto cells = CellsFromPage<1>(row, Service::kIpService, url, ipPage, [](FetchResponse& page) {
        return std::array{ValueCell(SiteIpFromPage(page.body), page, "页面中没有地址")};
    });
    return WriteCells<1>(ref, {kColumnSiteIp}, std::move(cells));
}

Outcome LookupKeywordRanking(const RowRef& ref, RowPoliteness& row)
{
    // The kept field, so a second run never searches an earlier result.
    const std::string keywordField = ref.Keywords();
    const RowSnapshot before = ref.store.Snapshot(ref.generation, ref.row);
    const CellOutcome& outcomeBefore = before.outcomes[kColumnKeywordRanking];
    // The same words as a row being looked up shows in its status.
    if (!ref.Write(kColumnKeywordRanking, StatusCellOf(RowStatus::kSearching).text, CellOutcome{}))
        return Outcome::kNotRun;  // the list was cleared: the row is gone
    const std::string domain = ref.Read(kColumnSite);
    const auto readPage = [&row](const std::string& url) {
        return row.ReadPage(Service::kSearchEngine, url, SearchPage(url));
    };
    std::optional<RankingResult> result = RankKeywords(keywordField, domain, readPage, [&ref] { return ref.Live(); });
    if (!result) {
        // Given up half way (the engine is closing): the cell shows what it showed before.
        if (outcomeBefore.outcome == Outcome::kNotRun)
            ref.store.ShowKeywords(ref.generation, ref.row);
        else if (before.ranking)
            ref.store.WriteRanking(ref.generation, ref.row, *before.ranking, outcomeBefore);
        else
            ref.Write(kColumnKeywordRanking, before.cells[kColumnKeywordRanking], outcomeBefore);
        return Outcome::kNotRun;
    }
    const Outcome outcome = result->outcome.outcome;
    ref.store.WriteRanking(ref.generation, ref.row, std::move(result->ranking), std::move(result->outcome));
    return outcome;
}

}  // namespace tarvelo
