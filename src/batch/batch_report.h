#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "sitelist/own_files.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// What became of --report: written, or why not (the old file, if any, left as it was).
struct BatchReport {
    bool written = false;
    std::string line;  // UTF-8, for standard error
};

// Why the report may not go to `file` at all (OutputTargetProblem). Asked before the
// run, and again before writing, as for the CSV.
std::optional<std::string> ReportTargetProblem(const std::filesystem::path& file, const std::vector<OwnFile>& own);

// Reads the report of `domainsGbk` over the options' span from the history `database`
// and writes it to the options' --report file.
BatchReport WriteBatchReport(const BatchOptions& options, const std::filesystem::path& database,
                             const std::vector<std::string>& domainsGbk, const std::vector<OwnFile>& own);

// --report-only: the report of the list's `sites` from the history as it stands, with
// no look-up; its line goes to `err`. The exit status: kExitAllDone once written.
int ReportOnly(const BatchOptions& options, const std::filesystem::path& database,
               const std::vector<SiteListEntry>& sites, const std::vector<OwnFile>& own, std::FILE* err);

}  // namespace tarvelo
