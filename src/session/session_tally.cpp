/*
 * Counts a list's rows by how each one ended, taking the end from the row's status through
 * RowEndOf.
 */
#include "session/session_tally.h"

#include "results/row_status.h"

namespace tarvelo {

SessionTally TallyRows(const std::vector<RowSnapshot>& rows)
{
    SessionTally tally;
    for (const RowSnapshot& row : rows) {
        ++tally.rows;
        // Every row adds to rows. There is no default case, so a RowEnd outside these four would
        // add to rows only.
        switch (RowEndOf(row.status)) {
        case RowEnd::kDone:
            ++tally.done;
            break;
        case RowEnd::kPartlyFailed:
            ++tally.failed;
            break;
        case RowEnd::kBlocked:
            ++tally.blocked;
            break;
        case RowEnd::kUnfinished:
            ++tally.unfinished;
            break;
        }
    }
    return tally;
}

}  // namespace tarvelo
