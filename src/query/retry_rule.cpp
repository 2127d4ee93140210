#include "query/retry_rule.h"

namespace tarvelo {

namespace {

bool ProblemOutcome(Outcome outcome)
{
    return outcome == Outcome::kFailed || outcome == Outcome::kBlocked;
}

}  // namespace

bool RowNeedsRetry(const RowSnapshot& row)
{
    for (int column = kColumnInclusion; column <= kColumnSiteIp; ++column) {
        if (row.cells[static_cast<std::size_t>(column)].empty())
            return true;
    }
    return ProblemOutcome(row.outcomes[kColumnKeywordRanking].outcome);
}

bool LookupNeedsRun(const RowSnapshot& row, Lookup lookup)
{
    const ColumnSpan span = LookupColumns(lookup);
    for (int column = span.first; column <= span.last; ++column) {
        const auto index = static_cast<std::size_t>(column);
        const Outcome outcome = row.outcomes[index].outcome;
        if (ProblemOutcome(outcome) || outcome == Outcome::kNotRun)
            return true;
        if (column != kColumnKeywordRanking && row.cells[index].empty())
            return true;
    }
    return false;
}

}  // namespace tarvelo
