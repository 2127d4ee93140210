#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "report/report_model.h"

namespace tarvelo {

// Writes `report` as an A4 PDF to `file`, with the HTML's content and charts, every page
// headed by the title and the span and footed by its number. Whole or not at all: an
// existing file stays as it was on a failure. The problem, naming the file, when it could
// not be written. Touches no widget, so it may run on a worker thread.
std::optional<QString> WriteReportPdf(const ReportData& report, const QString& file);

struct PageHeader;
class ReportPages;
// The same for any content: `layOut` places its blocks on the pages, which are then
// painted and written to `file` as above.
std::optional<QString> WritePagesPdf(const QString& file, const PageHeader& header,
                                     const std::function<void(ReportPages&)>& layOut);

}  // namespace tarvelo
