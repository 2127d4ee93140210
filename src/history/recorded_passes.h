#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "changes/earlier_answers.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// A pass as the history keeps it, for a face that lets the user pick one.
struct PassListing {
    std::int64_t id = 0;  // in the file
    std::chrono::system_clock::time_point startedAt;
    std::optional<std::chrono::system_clock::time_point> endedAt;  // none: cut short
    int rowsFinished = 0;
    int rowsComplete = 0;
    int rowsBlocked = 0;
    int rowsFailed = 0;
    bool suspect = false;  // held as suspect (from layout 6)
    std::string rules;     // the page rules its rows were read with; empty when not known
};

struct PassListingRead {
    std::vector<PassListing> passes;     // newest first
    std::optional<std::string> problem;  // UTF-8; a missing file is no problem
};

// Every pass in the history, newest first. Opens the file read-only for this one query,
// like ReadSiteHistory, so it may run on any thread.
PassListingRead ReadPassListing(const std::filesystem::path& database);

struct PassRowsRead {
    std::vector<RowSnapshot> rows;  // one per site, the last it finished in the pass, in list order
    std::optional<std::string> problem;
};

// The rows the pass `id` finished.
PassRowsRead ReadPassRows(const std::filesystem::path& database, std::int64_t id);

struct PassesRowsRead {
    // By pass id, for each pass of `ids` that finished any of the sites: one row per site,
    // the last it finished in that pass, in list order.
    std::map<std::int64_t, std::vector<RowSnapshot>> rowsByPass;
    std::optional<std::string> problem;
};

// The rows the passes `ids` finished for the sites `domainsGbk` (every site when it is
// empty), in one read of the file, for a report over many passes.
PassesRowsRead ReadRowsOfPasses(const std::filesystem::path& database, const std::vector<std::int64_t>& ids,
                                const std::vector<std::string>& domainsGbk);

struct EarlierAnswersRead {
    EarlierAnswersBySite sites;
    std::optional<std::string> problem;
};

// For each of `domainsGbk`, the last answered value of each metric (and keyword) among
// the rows of passes that started before `startedBefore`: this pass's own rows are never
// its earlier answers. Reads newest first and stops once every site has all it can get,
// or at `rowLimit` rows, so a long history costs a bounded time.
EarlierAnswersRead ReadEarlierAnswers(const std::filesystem::path& database, const std::vector<std::string>& domainsGbk,
                                      std::chrono::system_clock::time_point startedBefore,
                                      std::size_t rowLimit = 2'000'000);

}  // namespace tarvelo
