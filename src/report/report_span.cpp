#include "report/report_span.h"

namespace tarvelo {

SpanPasses PassesInSpan(const std::vector<ReportPass>& /*passes*/, const ReportSpan& /*span*/)
{
    return {};  // to be written
}

std::optional<std::chrono::system_clock::time_point> StartOfLocalDay(std::string_view /*date*/)
{
    return std::nullopt;  // to be written
}

std::optional<TimeSpan> DaySpan(std::string_view /*fromDate*/, std::string_view /*toDate*/, std::string& problem)
{
    problem = "to be written";
    return std::nullopt;
}

}  // namespace tarvelo
