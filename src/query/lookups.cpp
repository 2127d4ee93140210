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

constexpr int kRankingPages = 10;

const PageRules& Rules()
{
    return BuiltInPageRules();
}

std::string SearchUrl(std::string_view query)
{
    std::string url = "http://";
    url += kSearchHost;
    url += "/s?wd=";
    url += query;
    return url;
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
    return ExtractBetween(UpToZeroByte(sitePage), Rules().inclusionStart.gbk, Rules().inclusionEnd.gbk);
}

std::string BacklinksFromPage(std::string_view domainPage)
{
    domainPage = UpToZeroByte(domainPage);
    // The exact-case test decides whether "约" is cut off with the start marker.
    const bool approximate = FindText(domainPage, Rules().backlinksStartApprox.gbk) != -1;
    return ExtractBetween(domainPage, approximate ? Rules().backlinksStartApprox.gbk : Rules().backlinksStart.gbk,
                          Rules().backlinksEnd.gbk);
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
    return ExtractBetween(page, marker, Rules().snapshotEnd.gbk);
}

std::string TrafficFromPage(std::string_view rankPage)
{
    return ExtractBetween(UpToZeroByte(rankPage), Rules().trafficStart.gbk, Rules().trafficEnd.gbk);
}

std::string WeightFromPage(std::string_view rankPage)
{
    return ExtractBetween(UpToZeroByte(rankPage), Rules().weightStart.gbk, Rules().weightEnd.gbk);
}

std::string SiteIpFromPage(std::string_view ipPage)
{
    return ExtractBetween(UpToZeroByte(ipPage), Rules().siteIpStart.gbk, Rules().siteIpEnd.gbk);
}

bool PageListsSite(std::string_view resultPage, std::string_view domain)
{
    // A listed address that goes on past the domain still counts: this is a plain
    // substring search, case and spaces exact.
    return FindText(UpToZeroByte(resultPage), Rules().needle.gbk + std::string(domain)) != -1;
}

bool ResultPageListsSite(std::string_view utf8Page, std::string_view domain)
{
    return ReadListing(utf8Page, domain, Rules()).state == PageRead::State::kFound;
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
    return Utf8ToGbk(ExtractBetween(utf8Page, marker, Rules().snapshotEnd.gbk));
}

namespace {

// The detail of a page the rules could not read: what it lacks, the request, and where
// the page was kept.
std::string UnreadableDetail(const std::string& reason, const FetchResponse& response, const PageReading& reading,
                             const UnreadablePage& page)
{
    std::string detail = std::string(OutcomeWord(Outcome::kUnreadable)) + "：" + reason + "（规则“"
                         + reading.Rules().name + "”）" + DescribeElapsed(response) + "\n" + DescribeUrls(response);
    if (reading.keep) {
        const std::string kept = reading.keep(page);
        if (!kept.empty())
            detail += "\n" + kept;
    }
    return detail;
}

}  // namespace

std::optional<RankingResult> RankKeywords(std::string_view keywordField, std::string_view domain,
                                          const std::function<JudgedPage(const std::string& url)>& readPage,
                                          const std::function<bool()>& keepGoing, const PageReading& reading)
{
    const std::vector<std::string> keywords = SplitText(keywordField, ",");
    // With nothing searched, "not in ten pages" would be a claim nobody checked.
    if (keywords.empty())
        return RankingResult{{}, std::string(), {Outcome::kAbsent, "无结果：这一行没有关键字"}};
    Ranking ranking;
    bool found = false;
    Outcome worst = Outcome::kAbsent;
    std::string problems;
    const auto problem = [&](const std::string& keyword, int page, Outcome outcome, const std::string& detail) {
        ranking.back().state = outcome == Outcome::kBlocked ? RankState::kBlocked : RankState::kFailed;
        worst = WorseOutcome(worst, outcome);
        if (!problems.empty())
            problems += "\n\n";
        problems += "“" + GbkToUtf8(keyword) + "”第 " + std::to_string(page) + " 页 ";
        problems += detail;
    };
    for (const std::string& keyword : keywords) {
        ranking.push_back({keyword, RankState::kNotRanked, 0});
        for (int page = 1; page <= kRankingPages; ++page) {
            if (keepGoing && !keepGoing())
                return std::nullopt;
            JudgedPage read = readPage(RankingUrl(keyword, page));
            const PageVerdict& verdict = read.verdict;
            if (!verdict.Readable()) {
                problem(keyword, page, verdict.outcome, verdict.detail);
                break;
            }
            const PageRead listing = ReadListing(read.response.body, domain, reading.Rules());
            if (listing.state == PageRead::State::kUnreadable) {
                // A page the rules cannot read proves nothing either way, like one that failed.
                const UnreadablePage kept{"ranking", domain, keyword, page, read.response.body};
                problem(keyword, page, Outcome::kUnreadable,
                        UnreadableDetail(listing.reason, read.response, reading, kept));
                RecycleFetchBody(std::move(read.response.body));
                break;
            }
            RecycleFetchBody(std::move(read.response.body));
            if (listing.state == PageRead::State::kFound) {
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

// What a rule made of a page that was read, as the cell shows it.
Cell CellOf(PageRead read, const FetchResponse& response, const PageReading& reading, const UnreadablePage& page)
{
    switch (read.state) {
    case PageRead::State::kFound:
        return {std::move(read.value), {Outcome::kAnswered, AnsweredDetail("成功", response)}};
    case PageRead::State::kAbsent:
        return {std::move(read.value), {Outcome::kAbsent, AnsweredDetail("无结果：" + read.reason, response)}};
    case PageRead::State::kUnreadable:
        break;
    }
    return {{}, {Outcome::kUnreadable, UnreadableDetail(read.reason, response, reading, page)}};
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

// One count of the search engine: what `read` makes of the page of `url` once it is in
// GBK. An unreadable page is kept as it came, before the conversion.
Cell SearchCount(RowPoliteness& row, const std::string& url, const PageReading& reading, std::string_view lookup,
                 std::string_view domain, PageRead (*read)(std::string_view gbkPage, const PageRules& rules))
{
    return CellsFromPage<1>(row, Service::kSearchEngine, url, SearchPage(url), [&](FetchResponse& page) {
        // Converted where it lies: a second copy of every count page is what made memory
        // grow with the thread count. A page that cannot be read is kept in UTF-8 again.
        Utf8ToGbkInPlace(page.body);
        PageRead value = read(page.body, reading.Rules());
        const std::string kept = value.state == PageRead::State::kUnreadable ? GbkToUtf8(page.body) : std::string();
        return std::array{CellOf(std::move(value), page, reading, {lookup, domain, {}, 0, kept})};
    })[0];
}

}  // namespace

Outcome LookupInclusionBacklinks(const RowRef& ref, RowPoliteness& row, const PageReading& reading)
{
    const std::string domain = ref.Read(kColumnSite);
    // One page at a time, each converted and scanned once, so only one page is held.
    Cell inclusion = SearchCount(row, InclusionUrl(domain), reading, "inclusion", domain, ReadInclusion);
    Cell backlinks = SearchCount(row, BacklinksUrl(domain), reading, "backlinks", domain, ReadBacklinks);
    return WriteCells<2>(ref, {kColumnInclusion, kColumnBacklinks}, {std::move(inclusion), std::move(backlinks)});
}

Outcome LookupSnapshotDate(const RowRef& ref, RowPoliteness& row, const PageReading& reading)
{
    const std::string domain = ref.Read(kColumnSite);
    const std::string url = SnapshotUrl(domain);
    auto cells = CellsFromPage<1>(row, Service::kSearchEngine, url, SearchPage(url), [&](FetchResponse& page) {
        return std::array{CellOf(ReadSnapshot(page.body, domain, reading.Rules()), page, reading,
                                 {"snapshot", domain, {}, 0, page.body})};
    });
    return WriteCells<1>(ref, {kColumnSnapshot}, std::move(cells));
}

Outcome LookupWeightTraffic(const RowRef& ref, RowPoliteness& row, SharedCookieText& rankCookies,
                            const PageReading& reading)
{
    const std::string domain = ref.Read(kColumnSite);
    // A POST with an empty body; the fetch hands back GBK and keeps the service's cookies.
    const std::string url = RankPageUrl(domain);
    const PageFetch rankPage = [&](const FetchContext& context) {
        return FetchPageBytesResponse(url, HttpMethod::kPost, rankCookies, context);
    };
    auto cells = CellsFromPage<2>(row, Service::kRankService, url, rankPage, [&](FetchResponse& page) {
        const UnreadablePage kept{"weight", domain, {}, 0, page.body};
        PageRead traffic = ReadTraffic(page.body, reading.Rules());
        PageRead weight = ReadWeight(page.body, reading.Rules());
        // One page, kept once even when both its cells could not be read.
        const bool both = traffic.state == PageRead::State::kUnreadable && weight.state == traffic.state;
        Cell trafficCell = CellOf(std::move(traffic), page, reading, kept);
        Cell weightCell = CellOf(std::move(weight), page, both ? PageReading{reading.rules, {}} : reading, kept);
        if (both)
            weightCell.outcome.detail = trafficCell.outcome.detail;
        return std::array{std::move(trafficCell), std::move(weightCell)};
    });
    return WriteCells<2>(ref, {kColumnTraffic, kColumnWeight}, std::move(cells));
}

Outcome LookupSiteIp(const RowRef& ref, RowPoliteness& row, const PageReading& reading)
{
    const std::string domain = ref.Read(kColumnSite);
    // The service answers in GBK already: no conversion.
    const std::string url = SiteIpUrl(domain);
    const PageFetch ipPage = [&url](const FetchContext& context) { return HttpReadFileResponse(url, context); };
    auto cells = CellsFromPage<1>(row, Service::kIpService, url, ipPage, [&](FetchResponse& page) {
        return std::array{
            CellOf(ReadSiteIp(page.body, reading.Rules()), page, reading, {"siteip", domain, {}, 0, page.body})};
    });
    return WriteCells<1>(ref, {kColumnSiteIp}, std::move(cells));
}

Outcome LookupKeywordRanking(const RowRef& ref, RowPoliteness& row, const PageReading& reading)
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
    std::optional<RankingResult> result = RankKeywords(
        keywordField, domain, readPage, [&ref] { return ref.Live(); }, reading);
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
