/*
 * Turns a site row's answered cells and keyword rankings into comparable values, each a shown text
 * plus an optional number, and judges which way a value moved between two passes. RankPageValue
 * gives the page a keyword compares as, RankValueText its shown text, and RankValue joins the two.
 * ValueOfText gives a number only to count-like metrics. AnsweredValue and RankOf pull values out
 * of a RowSnapshot and yield nothing for an unanswered cell or a failed or blocked keyword, so
 * CompareValues only ever sees real answers on both sides.
 */
#include "changes/value_change.h"

#include <algorithm>
#include <utility>

#include "results/count_text.h"
#include "text/ascii.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

// The page a keyword not in the first 10 pages compares as.
constexpr int kBeyondTenPages = 11;

bool ComparesAsText(Metric metric)
{
    // These two compare as text in CompareValues even if a number were set.
    return metric == Metric::kSnapshot || metric == Metric::kSiteIp;
}

// A cell may keep the blanks its page put around the value (" 1.2.3.4"): they are no
// part of it.
std::string_view WithoutBlanks(std::string_view text)
{
    while (!text.empty() && IsAsciiBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<int> RankPageValue(const KeywordRank& rank)
{
    switch (rank.state) {
    case RankState::kPage:
        return rank.page;
    case RankState::kNotRanked:
        // As page 11 it sorts after every real page: page 3 becoming not ranked reads as 3 to 11,
        // which grew, hence kWorse.
        return kBeyondTenPages;
    case RankState::kFailed:
    case RankState::kBlocked:
        break;
    }
    // No value marks failed and blocked keywords as no answer; RankOf drops them for that reason.
    return std::nullopt;
}

std::string RankValueText(const KeywordRank& rank)
{
    // Converted to GBK once, on first call, to match the cells' encoding.
    static const std::string pageOpen = Utf8ToGbk("第");
    static const std::string pageClose = Utf8ToGbk("页");
    static const std::string beyond = Utf8ToGbk("10页以外");
    static const std::string failed = Utf8ToGbk("失败");
    switch (rank.state) {
    case RankState::kPage:
        // Page 3 gives "第3页".
        return pageOpen + std::to_string(rank.page) + pageClose;
    case RankState::kNotRanked:
        return beyond;
    case RankState::kFailed:
    case RankState::kBlocked:
        break;
    }
    return failed;
}

ComparedValue ValueOfText(Metric metric, std::string textGbk)
{
    // The text is kept for every metric; only the count-like ones below also get a number.
    ComparedValue value{std::move(textGbk), std::nullopt};
    switch (metric) {
    case Metric::kInclusion:
    case Metric::kBacklinks:
    case Metric::kWeight:
    case Metric::kTraffic:
        value.number = ParseCount(value.text);
        break;
    case Metric::kSnapshot:
    case Metric::kSiteIp:
    // Rankings get their value from RankValue, not from cell text.
    case Metric::kRanking:
        break;
    }
    return value;
}

ComparedValue RankValue(const KeywordRank& rank)
{
    const std::optional<int> page = RankPageValue(rank);
    // The page widens to double so rankings go through the same number path as counts.
    return {RankValueText(rank), page ? std::optional<double>(*page) : std::nullopt};
}

std::optional<ComparedValue> AnsweredValue(const RowSnapshot& row, Metric metric)
{
    // Rankings live in row.ranking, not in a cell column.
    if (metric == Metric::kRanking)
        return std::nullopt;
    const int column = MetricColumn(metric);
    const auto index = static_cast<std::size_t>(column);
    // Outcomes and cells share the column index MetricColumn gives.
    if (row.outcomes[index].outcome != Outcome::kAnswered)
        return std::nullopt;
    return ValueOfText(metric, row.cells[index]);
}

std::optional<KeywordRank> RankOf(const RowSnapshot& row, std::string_view keywordGbk)
{
    if (!row.ranking)
        return std::nullopt;
    const auto found = std::find_if(row.ranking->begin(), row.ranking->end(),
                                    [&](const KeywordRank& rank) { return rank.keyword == keywordGbk; });
    // A keyword that is present but failed or blocked counts as absent, so nothing is compared
    // with a non-answer.
    if (found == row.ranking->end() || !RankPageValue(*found))
        return std::nullopt;
    return *found;
}

ChangeDirection CompareValues(Metric metric, const ComparedValue& before, const ComparedValue& after)
{
    // Either side without a number falls back to text: 权重 "3" against "--" gives kChanged, never
    // better or worse.
    if (ComparesAsText(metric) || !before.number || !after.number)
        return WithoutBlanks(before.text) == WithoutBlanks(after.text) ? ChangeDirection::kSame
                                                                       : ChangeDirection::kChanged;
    if (*after.number == *before.number)
        return ChangeDirection::kSame;
    // A ranking is better on an earlier page; every other number is better when it grows.
    const bool grew = *after.number > *before.number;
    // Ranking page 2 to 5 grew, so kWorse; 收录 100 to 120 grew, so kBetter.
    if (metric == Metric::kRanking)
        return grew ? ChangeDirection::kWorse : ChangeDirection::kBetter;
    return grew ? ChangeDirection::kBetter : ChangeDirection::kWorse;
}

}  // namespace tarvelo
