#pragma once

#include <optional>
#include <string>
#include <vector>

#include "changes/earlier_answers.h"
#include "changes/value_change.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// One answered value of a row beside the last answer of the same cell (or keyword).
struct CellChange {
    Metric metric = Metric::kInclusion;
    std::string keyword;  // GBK; rankings only
    EarlierCell before;   // the earlier value (for a ranking its RankValueText) and its time
    std::string after;    // GBK
    ChangeDirection direction = ChangeDirection::kSame;
};

// Every value of `row` that was answered now and has an earlier answer, compared; cells
// not answered now or never answered before give nothing. Same values are included
// (kSame), so a face can tell "unchanged since <date>" apart from "nothing to compare".
std::vector<CellChange> ChangesOfRow(const RowSnapshot& row, const EarlierAnswers& earlier);

// The changes of one finished pass, by 0-based list row, for the rows it finished.
struct RowChanges {
    int row = 0;
    std::vector<CellChange> cells;
};

}  // namespace tarvelo
