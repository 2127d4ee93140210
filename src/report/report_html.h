#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "report/report_model.h"

namespace tarvelo {

// The whole report as one self-contained HTML document (UTF-8): styles inline, charts as
// inline SVG, no script and nothing fetched; readable on a phone and printable. Every
// text from the history is escaped.
std::string ReportHtml(const ReportData& report);

// Writes ReportHtml to `file` whole or not at all (an existing file stays as it was on a
// failure). The problem (UTF-8) when it could not be written.
std::optional<std::string> WriteReportHtml(const ReportData& report, const std::filesystem::path& file);

}  // namespace tarvelo
