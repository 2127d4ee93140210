#pragma once

#include <vector>

#include "sitelist/row_store.h"

namespace tarvelo {

// How the rows of a list ended, by their status cells.
struct SessionTally {
    int rows = 0;
    int done = 0;
    int failed = 0;
    int blocked = 0;
    int unfinished = 0;  // never handed out, abandoned, or still running
};

SessionTally TallyRows(const std::vector<RowSnapshot>& rows);

}  // namespace tarvelo
