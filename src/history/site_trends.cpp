/*
 * Turns one site's results, given newest first, into series for charts: inclusion and backlink
 * counts, each keyword's rank points, and the times the page rules changed. TrendsOf first gathers
 * every keyword of every row, newest first, so the keyword order follows the newest field. It then
 * walks the results oldest first and appends points, so each series runs forward in time. PageOf
 * maps a rank point to a page number, with "beyond ten pages" as 11 and a gap as nothing.
 * StandingOf and PageMovesOf build on PageOf and step over gaps.
 */
#include "history/site_trends.h"

#include <algorithm>
#include <utility>

#include "results/count_text.h"
#include "sitelist/split_text.h"

namespace tarvelo {
namespace {

// A cell that did not run gives no point. A failed or blocked cell still gives a point, with no
// value, so the chart draws a gap there. Only an answered cell has its text parsed.
void AddCount(std::vector<CountPoint>& points, const SiteResult& result, int column)
{
    const CellOutcome& outcome = result.row.outcomes[column];
    if (outcome.outcome == Outcome::kNotRun)
        return;
    CountPoint point{result.finishedAt, std::nullopt};
    if (outcome.outcome == Outcome::kAnswered)
        point.value = ParseCount(result.row.cells[column]);
    points.push_back(point);
}

struct KeywordPlace {
    std::string keyword;  // GBK
    RankKind kind = RankKind::kGap;
    int page = 0;
};

// Failed and blocked both become a gap, because neither tells where the keyword stands.
RankKind KindOf(RankState state)
{
    switch (state) {
    case RankState::kPage:
        return RankKind::kPage;
    case RankState::kNotRanked:
        return RankKind::kBeyondTenPages;
    case RankState::kFailed:
    case RankState::kBlocked:
        break;
    }
    return RankKind::kGap;
}

// Each kept keyword's rank in a finished ranking, once per keyword. A row whose ranking
// is not known as such gives a gap for every keyword.
std::vector<KeywordPlace> RanksOf(const RowSnapshot& row)
{
    std::vector<KeywordPlace> ranks;
    // A keyword repeated in the field keeps only its first place.
    for (std::string& keyword : SplitText(row.keywords, ",")) {
        const bool seen =
            std::any_of(ranks.begin(), ranks.end(), [&](const KeywordPlace& rank) { return rank.keyword == keyword; });
        if (!seen)
            ranks.push_back({std::move(keyword), RankKind::kGap, 0});
    }
    if (!row.ranking)
        return ranks;
    for (KeywordPlace& rank : ranks) {
        const auto found = std::find_if(row.ranking->begin(), row.ranking->end(),
                                        [&](const KeywordRank& known) { return known.keyword == rank.keyword; });
        // The ranking is known here, so a keyword left out of it was read to page 10 and not
        // found.
        if (found == row.ranking->end()) {
            rank.kind = RankKind::kBeyondTenPages;
            continue;
        }
        rank.kind = KindOf(found->state);
        rank.page = found->page;
    }
    return ranks;
}

}  // namespace

SiteTrends TrendsOf(const std::vector<SiteResult>& newestFirst)
{
    SiteTrends trends;
    for (const SiteResult& result : newestFirst) {
        for (std::string& keyword : SplitText(result.row.keywords, ",")) {
            const bool known = std::any_of(trends.keywords.begin(), trends.keywords.end(),
                                           [&](const KeywordTrend& trend) { return trend.keyword == keyword; });
            if (!known)
                trends.keywords.push_back({std::move(keyword), {}});
        }
    }
    // Oldest first, so each trend's points run forward in time.
    std::string rules;
    std::for_each(newestFirst.rbegin(), newestFirst.rend(), [&](const SiteResult& result) {
        // A row of unknown rules neither records a change nor resets the current rules, and the
        // first known rules record none. For example, rules A, then unknown, then B give one
        // change, at B's time.
        if (!result.rules.empty()) {
            if (!rules.empty() && result.rules != rules)
                trends.rulesChanges.push_back({result.finishedAt, result.rules});
            rules = result.rules;
        }
        AddCount(trends.inclusion, result, kColumnInclusion);
        AddCount(trends.backlinks, result, kColumnBacklinks);
        // The counts are already added above; a ranking that did not run adds no keyword point at
        // all, not even a gap.
        if (result.row.outcomes[kColumnKeywordRanking].outcome == Outcome::kNotRun)
            return;
        for (const KeywordPlace& rank : RanksOf(result.row)) {
            // Every keyword of every row was gathered in the first loop, so this search always
            // finds a trend.
            auto trend = std::find_if(trends.keywords.begin(), trends.keywords.end(),
                                      [&](const KeywordTrend& known) { return known.keyword == rank.keyword; });
            trend->points.push_back({result.finishedAt, rank.kind, rank.page});
        }
    });
    return trends;
}

std::optional<int> PageOf(const RankPoint& point)
{
    switch (point.kind) {
    case RankKind::kPage:
        return point.page;
    case RankKind::kBeyondTenPages:
        return kBeyondTenPagesPage;
    case RankKind::kGap:
        break;
    }
    return std::nullopt;
}

KeywordStanding StandingOf(const KeywordTrend& trend)
{
    KeywordStanding standing;
    for (const RankPoint& point : trend.points) {
        // The last point is taken even when it is a gap, before the gap is skipped.
        standing.last = point;
        const std::optional<int> page = PageOf(point);
        if (!page)
            continue;
        // For example, pages 3, 11 and 1 give best 1 and worst 11.
        standing.best = std::min(standing.best.value_or(*page), *page);
        standing.worst = std::max(standing.worst.value_or(*page), *page);
    }
    return standing;
}

std::vector<PageMove> PageMovesOf(const KeywordTrend& trend)
{
    std::vector<PageMove> moves;
    std::optional<int> previous;
    for (const RankPoint& point : trend.points) {
        const std::optional<int> page = PageOf(point);
        if (!page)
            continue;
        // For example, pages 2, gap, 2, 5 give one move, from 2 to 5, at the time of the point
        // with 5.
        if (previous && *previous != *page)
            moves.push_back({point.at, *previous, *page});
        previous = page;
    }
    return moves;
}

}  // namespace tarvelo
