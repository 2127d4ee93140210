#pragma once

#include <optional>
#include <string>
#include <vector>

#include "changes/alerts.h"
#include "changes/row_changes.h"

namespace tarvelo {

// What a finished pass changed against the history, for the faces to show.
struct PassChanges {
    std::vector<RowChanges> rows;  // the finished rows with at least one compared value
    AlertReport alerts;
    // Why the earlier answers could not be read (UTF-8, without a full stop); then
    // nothing was compared and no rule fired.
    std::optional<std::string> problem;
};

}  // namespace tarvelo
