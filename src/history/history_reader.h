#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sitelist/row_store.h"

namespace tarvelo {

// One recorded result of a site, as the list showed it when the row finished.
struct SiteResult {
    std::chrono::system_clock::time_point finishedAt;
    std::int64_t passId = 0;  // the pass's id in the file; 0 for a row of no pass
    RowSnapshot row;          // texts GBK again, as in the list
    std::string rules;        // the page rules it was read with; empty when not known
};

struct SiteHistory {
    std::vector<SiteResult> results;  // newest first
    // Why nothing could be read, in plain Chinese (UTF-8). A file that does not exist
    // yet is no problem: it only has no history.
    std::optional<std::string> problem;
};

inline constexpr std::size_t kSiteHistoryLimit = 5000;

// The newest `limit` results recorded for `domainGbk` (cell 0 of the row, matched
// exactly). Opens the file read-only for this one query, so it never writes, never
// waits for the writer and may run on any thread.
SiteHistory ReadSiteHistory(const std::filesystem::path& database, std::string_view domainGbk,
                            std::size_t limit = kSiteHistoryLimit);

}  // namespace tarvelo
