/*
 * Decides what a failed-rows pass takes: RowNeedsRetry picks whole rows, LookupNeedsRun the
 * look-ups within a taken row.
 */
#include "query/retry_rule.h"

namespace tarvelo {

bool RowNeedsRetry(const RowSnapshot& row)
{
    for (int column = kColumnInclusion; column <= kColumnSiteIp; ++column) {
        if (row.cells[static_cast<std::size_t>(column)].empty())
            return true;
    }
    return IsProblem(row.outcomes[kColumnKeywordRanking].outcome);
}

bool LookupNeedsRun(const RowSnapshot& row, Lookup lookup)
{
    const ColumnSpan span = LookupColumns(lookup);
    for (int column = span.first; column <= span.last; ++column) {
        const auto index = static_cast<std::size_t>(column);
        const Outcome outcome = row.outcomes[index].outcome;
        // Unlike RowNeedsRetry, a never-run ranking counts here, so once a row is taken for an
        // empty cell, its unrun ranking runs too.
        if (IsProblem(outcome) || outcome == Outcome::kNotRun)
            return true;
        if (column != kColumnKeywordRanking && row.cells[index].empty())
            return true;
    }
    return false;
}

}  // namespace tarvelo
