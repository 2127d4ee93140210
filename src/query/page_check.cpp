#include "query/page_check.h"

#include "query/politeness.h"
#include "text/codepage.h"
#include "web/fetch.h"

namespace tarvelo {

std::vector<PageCheck> CheckPages(std::string_view domain, std::string_view keyword, const PageReading& reading,
                                  const std::shared_ptr<Politeness>& politeness)
{
    RowStore store;
    store.InsertRows(0, std::vector<SiteListEntry>{{std::string(domain), std::string(keyword), {}}});
    const RowRef ref{store, store.CurrentGeneration(), 0};
    const CancelCheck never = [] { return false; };
    // The proxy a row of a pass would go through: the check must ask as the pass asks.
    std::optional<ProxyAssignment> proxy;
    if (politeness && !politeness->Proxies().Empty())
        proxy = politeness->Proxies().AssignForRow(never);
    RowPoliteness row(politeness.get(), std::move(proxy), nullptr, never, {});
    SharedCookieText rankCookies;

    std::vector<PageCheck> checks;
    for (const Lookup lookup : kAllLookups) {
        if (lookup == Lookup::kKeywordRanking) {
            // One result page is enough to see whether results can be read at all.
            const std::string url = RankingUrl(keyword, 1);
            JudgedPage page = row.ReadPage(Service::kSearchEngine, url, [&url](const FetchContext& context) {
                return FetchPageTextResponse(url, context);
            });
            if (!page.Readable()) {
                checks.push_back({lookup, page.verdict.outcome, page.verdict.detail});
                continue;
            }
            const PageRead read = ReadListing(page.response.body, domain, reading.Rules());
            if (read.state != PageRead::State::kUnreadable) {
                checks.push_back({lookup, read.state == PageRead::State::kFound ? Outcome::kAnswered : Outcome::kAbsent,
                                  AnsweredDetail("成功", page.response)});
                continue;
            }
            // Worded and kept as a pass would: the search ends at this first page.
            const std::optional<RankingResult> ranked = RankKeywords(
                keyword, domain, [&](const std::string&) { return page; }, [] { return true; }, reading);
            checks.push_back({lookup, Outcome::kUnreadable, ranked ? ranked->outcome.detail : read.reason});
            continue;
        }
        Outcome outcome = Outcome::kAnswered;
        switch (lookup) {
        case Lookup::kInclusionBacklinks:
            outcome = LookupInclusionBacklinks(ref, row, reading);
            break;
        case Lookup::kSnapshotDate:
            outcome = LookupSnapshotDate(ref, row, reading);
            break;
        case Lookup::kWeightTraffic:
            outcome = LookupWeightTraffic(ref, row, rankCookies, reading);
            break;
        case Lookup::kSiteIp:
            outcome = LookupSiteIp(ref, row, reading);
            break;
        case Lookup::kKeywordRanking:
            break;
        }
        const RowSnapshot after = store.Snapshot(0);
        std::string detail;
        const ColumnSpan span = LookupColumns(lookup);
        for (int column = span.first; column <= span.last; ++column) {
            const CellOutcome& cell = after.outcomes[static_cast<std::size_t>(column)];
            if (cell.outcome != outcome || detail.find(cell.detail) != std::string::npos)
                continue;
            if (!detail.empty())
                detail += "\n";
            detail += cell.detail;
        }
        checks.push_back({lookup, outcome, std::move(detail)});
    }
    return checks;
}

std::string DescribePageCheck(const PageCheck& check)
{
    std::string line = std::string(LookupCaption(check.lookup)) + "：";
    if (check.Readable())
        return line + "读得懂";
    std::string detail = check.detail;
    for (std::size_t at = 0; (at = detail.find('\n', at)) != std::string::npos; at += 3)
        detail.replace(at, 1, "\n  ");
    // An unreadable page's detail begins with its own word; a failure says what failed.
    if (check.outcome != Outcome::kUnreadable)
        line += "没能取到页面：";
    return line + detail;
}

}  // namespace tarvelo
