#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "results/outcome.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// A row a pass finished, with its 0-based place in the pass's list.
struct PassRow {
    int listRow = 0;
    RowSnapshot row;  // texts GBK again, as in the list
};

// The newest pass recorded over a whole list.
struct RecordedPass {
    std::int64_t id = 0;  // in the file
    std::chrono::system_clock::time_point startedAt;
    bool cutShort = false;  // it has no end: the program stopped during it
    int threadLimit = 0;
    std::vector<Lookup> lookups;  // the ones it had ticked
    std::string listKey;          // of the list's rows when it started
    std::vector<PassRow> rows;    // what it finished, in the order recorded; only when cut short
};

struct LastPassRead {
    std::optional<RecordedPass> pass;  // none when no pass was ever recorded over the list
    // Why nothing could be read, in plain Chinese (UTF-8). A file that does not exist
    // yet is no problem: it only has no passes.
    std::optional<std::string> problem;
};

// The newest pass recorded over the whole list in `listFile` (as PassInfo::listFile
// names it), with its finished rows when it was cut short. Opens the file read-only
// for this one query, like ReadSiteHistory.
LastPassRead ReadLastPass(const std::filesystem::path& database, const std::string& listFile);

}  // namespace tarvelo
