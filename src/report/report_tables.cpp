#include "report/report_tables.h"

namespace tarvelo {

std::string ReportTitle()
{
    return {};  // to be written
}

std::vector<std::string> ReportIntroLines(const ReportData& /*report*/)
{
    return {};
}

ReportTable SummaryTable(const ReportData& /*report*/)
{
    return {};
}

std::string SiteHeading(const SiteReport& /*site*/)
{
    return {};
}

std::string SiteNote(const SiteReport& /*site*/)
{
    return {};
}

ReportTable SiteValuesTable(const SiteReport& /*site*/)
{
    return {};
}

ReportTable KeywordTable(const SiteReport& /*site*/)
{
    return {};
}

}  // namespace tarvelo
