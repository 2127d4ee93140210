#include "report/report_model.h"

namespace tarvelo {

ReportData BuildReport(const std::vector<std::string>& /*domainsGbk*/, const std::vector<SpanPassRows>& /*span*/,
                       std::chrono::system_clock::time_point madeAt)
{
    ReportData report;
    report.madeAt = madeAt;
    return report;  // to be written
}

}  // namespace tarvelo
