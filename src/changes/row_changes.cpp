/*
 * Compares one finished row against its site's EarlierAnswers, giving a CellChange for each value
 * answered on both sides. Non-ranking metrics come from earlier.cells by enum index; rankings are
 * matched keyword by keyword against earlier.ranks, using the first earlier entry for that
 * keyword.
 */
#include "changes/row_changes.h"

#include <algorithm>

namespace tarvelo {

std::vector<CellChange> ChangesOfRow(const RowSnapshot& row, const EarlierAnswers& earlier)
{
    std::vector<CellChange> changes;
    for (const Metric metric : kAllMetrics) {
        if (metric == Metric::kRanking)
            continue;
        // cells is indexed by the metric's enum value, the same order kAllMetrics walks.
        const std::optional<EarlierCell>& before = earlier.cells[static_cast<std::size_t>(metric)];
        if (!before)
            continue;
        std::optional<ComparedValue> after = AnsweredValue(row, metric);
        if (!after)
            continue;
        // The earlier side is kept only as text, so ValueOfText parses it again before
        // CompareValues; the change keeps the EarlierCell as it was, with its time.
        const ChangeDirection direction = CompareValues(metric, ValueOfText(metric, before->text), *after);
        changes.push_back({metric, {}, *before, std::move(after->text), direction});
    }
    if (!row.ranking)
        return changes;
    for (const KeywordRank& rank : *row.ranking) {
        if (!RankPageValue(rank))
            continue;
        const auto found = std::find_if(earlier.ranks.begin(), earlier.ranks.end(),
                                        [&](const EarlierRank& known) { return known.rank.keyword == rank.keyword; });
        if (found == earlier.ranks.end() || !RankPageValue(found->rank))
            continue;
        // A keyword the field holds twice is compared once.
        const bool seen = std::any_of(changes.begin(), changes.end(), [&](const CellChange& change) {
            return change.metric == Metric::kRanking && change.keyword == rank.keyword;
        });
        if (seen)
            continue;
        ComparedValue after = RankValue(rank);
        const ChangeDirection direction = CompareValues(Metric::kRanking, RankValue(found->rank), after);
        // The before text is rebuilt with RankValueText and keeps the earlier row's time.
        changes.push_back({Metric::kRanking,
                           rank.keyword,
                           {RankValueText(found->rank), found->at},
                           std::move(after.text),
                           direction});
    }
    return changes;
}

}  // namespace tarvelo
