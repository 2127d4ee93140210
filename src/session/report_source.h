#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "report/report_model.h"
#include "report/report_span.h"

namespace tarvelo {

struct ReportRead {
    ReportData report;
    std::optional<std::string> problem;  // UTF-8: the history could not be read, or the span names no pass
};

// The report of `domainsGbk` (every site of the span's rows when empty, in the order of
// its latest pass) over `span`, read from the history `database` in a bounded number of
// queries. Opens the file read-only, so it may run on any thread.
ReportRead ReadReport(const std::filesystem::path& database, const std::vector<std::string>& domainsGbk,
                      const ReportSpan& span, std::chrono::system_clock::time_point madeAt);

}  // namespace tarvelo
