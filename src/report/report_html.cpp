#include "report/report_html.h"

namespace tarvelo {

std::string ReportHtml(const ReportData& /*report*/)
{
    return {};  // to be written
}

std::optional<std::string> WriteReportHtml(const ReportData& /*report*/, const std::filesystem::path& /*file*/)
{
    return "to be written";
}

}  // namespace tarvelo
