#include "session/report_source.h"

namespace tarvelo {

ReportRead ReadReport(const std::filesystem::path& /*database*/, const std::vector<std::string>& /*domainsGbk*/,
                      const ReportSpan& /*span*/, std::chrono::system_clock::time_point madeAt)
{
    ReportRead read;
    read.report.madeAt = madeAt;
    return read;  // to be written
}

}  // namespace tarvelo
