/*
 * Compares the row snapshots of two passes, site by site, into ComparisonLine records.
 * ComparePasses indexes the earlier rows by domain and walks the later rows: a site in both passes
 * goes through AddBoth, which pairs each non-ranking metric either pass ran and each keyword of
 * either ranking, while a site in one pass goes through AddOneSided. StateOf turns each pair of
 * answered values into a ComparisonState through CompareValues, and ComparisonWord gives each
 * state its word for the change column.
 */
#include "changes/pass_comparison.h"

#include <algorithm>
#include <map>
#include <optional>

namespace tarvelo {
namespace {

using ValueOf = std::optional<ComparedValue>;

// Whether the pass ran the metric for the row at all: an outcome other than not run.
bool Ran(const RowSnapshot& row, Metric metric)
{
    // outcomes is indexed by list column, so the metric goes through MetricColumn first.
    return row.outcomes[static_cast<std::size_t>(MetricColumn(metric))].outcome != Outcome::kNotRun;
}

std::string TextOf(const ValueOf& value)
{
    return value ? value->text : std::string();
}

ComparisonState StateOf(Metric metric, const ValueOf& before, const ValueOf& after)
{
    // The missing later value is tested first, so a cell unanswered in both passes reads as
    // kUnansweredLater, not kUnansweredEarlier.
    if (!after)
        return ComparisonState::kUnansweredLater;
    if (!before)
        return ComparisonState::kUnansweredEarlier;
    switch (CompareValues(metric, *before, *after)) {
    case ChangeDirection::kSame:
        return ComparisonState::kSame;
    case ChangeDirection::kBetter:
        return ComparisonState::kBetter;
    case ChangeDirection::kWorse:
        return ComparisonState::kWorse;
    case ChangeDirection::kChanged:
        break;
    }
    // kChanged, and any value outside the enum, both fall through to here.
    return ComparisonState::kChanged;
}

// The keywords of a row's ranking, each once, in its order.
std::vector<std::string> KeywordsOf(const RowSnapshot& row)
{
    std::vector<std::string> keywords;
    if (!row.ranking)
        return keywords;
    for (const KeywordRank& rank : *row.ranking) {
        // A linear search keeps first-seen order; a keyword the field holds twice gives one entry.
        if (std::find(keywords.begin(), keywords.end(), rank.keyword) == keywords.end())
            keywords.push_back(rank.keyword);
    }
    return keywords;
}

ValueOf RankValueOf(const RowSnapshot& row, const std::string& keyword)
{
    const std::optional<KeywordRank> rank = RankOf(row, keyword);
    return rank ? ValueOf(RankValue(*rank)) : std::nullopt;
}

void AddLine(std::vector<ComparisonLine>& lines, const std::string& domain, Metric metric, const std::string& keyword,
             const ValueOf& before, const ValueOf& after, ComparisonState state)
{
    lines.push_back({domain, metric, keyword, TextOf(before), TextOf(after), state});
}

// The lines of a site that only one pass has: its answered values on the one side.
void AddOneSided(std::vector<ComparisonLine>& lines, const RowSnapshot& row, ComparisonState state)
{
    // For kOnlyLater the value goes in the after slot; for any other state it goes in the before
    // slot.
    const bool later = state == ComparisonState::kOnlyLater;
    const std::string& domain = row.cells[kColumnSite];
    for (const Metric metric : kAllMetrics) {
        if (metric == Metric::kRanking || !Ran(row, metric))
            continue;
        const ValueOf value = AnsweredValue(row, metric);
        // A metric that ran but got no answer still gives a line, with empty text and the
        // one-sided state.
        AddLine(lines, domain, metric, {}, later ? std::nullopt : value, later ? value : std::nullopt, state);
    }
    // Keywords need no Ran check: an absent ranking yields no keywords.
    for (const std::string& keyword : KeywordsOf(row)) {
        const ValueOf value = RankValueOf(row, keyword);
        AddLine(lines, domain, Metric::kRanking, keyword, later ? std::nullopt : value, later ? value : std::nullopt,
                state);
    }
}

void AddBoth(std::vector<ComparisonLine>& lines, const RowSnapshot& earlier, const RowSnapshot& later)
{
    const std::string& domain = later.cells[kColumnSite];
    for (const Metric metric : kAllMetrics) {
        // A metric is listed when either pass ran it; if only the later pass answered it, before
        // is empty and the state is kUnansweredEarlier.
        if (metric == Metric::kRanking || (!Ran(earlier, metric) && !Ran(later, metric)))
            continue;
        const ValueOf before = AnsweredValue(earlier, metric);
        const ValueOf after = AnsweredValue(later, metric);
        AddLine(lines, domain, metric, {}, before, after, StateOf(metric, before, after));
    }
    // The later pass's keywords come first in their order, then keywords only the earlier one had,
    // so a keyword dropped from the later ranking still gets a line, as kUnansweredLater.
    std::vector<std::string> keywords = KeywordsOf(later);
    for (std::string& keyword : KeywordsOf(earlier)) {
        if (std::find(keywords.begin(), keywords.end(), keyword) == keywords.end())
            keywords.push_back(std::move(keyword));
    }
    for (const std::string& keyword : keywords) {
        const ValueOf before = RankValueOf(earlier, keyword);
        const ValueOf after = RankValueOf(later, keyword);
        AddLine(lines, domain, Metric::kRanking, keyword, before, after, StateOf(Metric::kRanking, before, after));
    }
}

}  // namespace

std::vector<ComparisonLine> ComparePasses(const std::vector<RowSnapshot>& earlier,
                                          const std::vector<RowSnapshot>& later)
{
    // A domain listed twice compares with its first row.
    std::map<std::string_view, const RowSnapshot*, std::less<>> earlierByDomain;
    for (const RowSnapshot& row : earlier)
        earlierByDomain.emplace(row.cells[kColumnSite], &row);
    // Only the keys matter here; the stored value is never read.
    std::map<std::string_view, bool, std::less<>> inLater;
    for (const RowSnapshot& row : later)
        inLater.emplace(row.cells[kColumnSite], true);

    std::vector<ComparisonLine> lines;
    // Each later row gives lines, so a domain listed twice in the later pass is compared twice
    // against the same earlier row.
    for (const RowSnapshot& row : later) {
        const auto found = earlierByDomain.find(row.cells[kColumnSite]);
        if (found == earlierByDomain.end())
            AddOneSided(lines, row, ComparisonState::kOnlyLater);
        else
            AddBoth(lines, *found->second, row);
    }
    for (const RowSnapshot& row : earlier) {
        // The pointer test lets only the first earlier row of a domain give kOnlyEarlier lines, so
        // a repeated domain missing from the later pass is listed once.
        if (!inLater.contains(row.cells[kColumnSite]) && earlierByDomain.at(row.cells[kColumnSite]) == &row)
            AddOneSided(lines, row, ComparisonState::kOnlyEarlier);
    }
    return lines;
}

std::string_view ComparisonWord(const ComparisonLine& line)
{
    const bool ranking = line.metric == Metric::kRanking;
    // Only kBetter and kWorse depend on the metric; kUnansweredLater and any unknown state fall
    // through to the final word.
    switch (line.state) {
    case ComparisonState::kSame:
        return "相同";
    case ComparisonState::kBetter:
        return ranking ? "前进" : "变大";
    case ComparisonState::kWorse:
        return ranking ? "后退" : "变小";
    case ComparisonState::kChanged:
        return "改变";
    case ComparisonState::kOnlyLater:
        return "仅在后一次";
    case ComparisonState::kOnlyEarlier:
        return "仅在前一次";
    case ComparisonState::kUnansweredEarlier:
        return "前一次未得到";
    case ComparisonState::kUnansweredLater:
        break;
    }
    return "后一次未得到";
}

}  // namespace tarvelo
