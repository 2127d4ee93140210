#pragma once

#include "results/outcome.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// The one rule of "失败重查", for the engine that runs it and for whoever counts it
// beforehand.

// Whether a retry takes the row: one of cells 2 to 7 empty, or a ranking that failed or
// was blocked. A ranking that never ran is no failure: cell 8 then shows the keywords.
bool RowNeedsRetry(const RowSnapshot& row);

// Whether a retry runs `lookup` of the row again: it left a cell empty, failed, was
// blocked or never ran. Cell 8 is never empty (it shows the keywords), so the ranking
// goes by its outcome alone.
bool LookupNeedsRun(const RowSnapshot& row, Lookup lookup);

}  // namespace tarvelo
