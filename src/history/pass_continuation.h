#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "history/last_pass.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// How a pass names its list in the history: the file's path with links resolved, so
// the window and tarvelo-batch name the same file alike.
std::string PassListFile(const std::filesystem::path& listFile);

// A key of the list's rows as the store holds them now: their number, domains and
// keyword fields, in order. Any change to a row, or a row added, removed or moved,
// changes it.
std::string SiteListKey(const RowStore& rows);

// What can be done about the last pass over a list.
struct Continuation {
    enum class Verdict {
        kNothing,      // no pass over this list, or the last one ended
        kListChanged,  // the last one was cut short, but the list is no longer the one it was over
        kContinue,     // the last one was cut short over this very list
        kUnreadable,   // the history could not be read (`problem` says why)
    };
    Verdict verdict = Verdict::kNothing;
    std::int64_t recordedPass = 0;  // the last pass over the list, ended or not; 0 for none
    std::chrono::system_clock::time_point startedAt;
    std::vector<Lookup> lookups;  // the ones it had ticked
    std::vector<PassRow> rows;    // what it finished, each at its place in the list
    int rowCount = 0;             // of the list
    std::string problem;          // UTF-8

    // The rows to leave alone, by place, for QueryEngine::StartQueryRest.
    std::vector<bool> FinishedRows() const;
    std::vector<RowSnapshot> FinishedSnapshots() const;
};

// Reads the last pass over `listFile` from `database` and matches its finished rows to
// `rows`, the list as loaded now: each by its place, domain and keyword field. Any row
// that does not match means the list changed.
Continuation PlanContinuation(const std::filesystem::path& database, const std::filesystem::path& listFile,
                              const RowStore& rows);

// Puts the finished rows' cells and outcomes back into the list, as the pass had left
// them; false when the list changed meanwhile (nothing is written then past the change).
bool RestoreFinishedRows(RowStore& store, const Continuation& continuation);

}  // namespace tarvelo
