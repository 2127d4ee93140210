#include "report/report_charts.h"

namespace tarvelo {

std::vector<ChartSpec> ChartsOfSite(const SiteReport& /*site*/)
{
    return {};  // to be written
}

std::string SvgChart(const ChartSpec& /*chart*/)
{
    return {};  // to be written
}

}  // namespace tarvelo
