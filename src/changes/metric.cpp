/*
 * Maps each Metric to its list column and back, and to its ASCII name and its caption; the column
 * mapping depends on the enum counting up from 0 in the columns' order.
 */
#include "changes/metric.h"

#include "sitelist/row_store.h"

namespace tarvelo {

int MetricColumn(Metric metric)
{
    // kInclusion is 0, so kWeight (3) lands three columns after kColumnInclusion.
    return kColumnInclusion + static_cast<int>(metric);
}

Metric MetricOfColumn(int column)
{
    // Columns out of range are clamped rather than rejected: at or before kColumnInclusion reads
    // as inclusion, at or after kColumnKeywordRanking as ranking.
    if (column <= kColumnInclusion)
        return Metric::kInclusion;
    if (column >= kColumnKeywordRanking)
        return Metric::kRanking;
    return static_cast<Metric>(column - kColumnInclusion);
}

std::string_view MetricName(Metric metric)
{
    switch (metric) {
    case Metric::kInclusion:
        return "inclusion";
    case Metric::kBacklinks:
        return "backlinks";
    case Metric::kSnapshot:
        return "snapshot";
    case Metric::kWeight:
        return "weight";
    case Metric::kTraffic:
        return "traffic";
    case Metric::kSiteIp:
        return "site_ip";
    case Metric::kRanking:
        break;
    }
    // kRanking breaks out to share this return, so a value outside the enum is also named
    // "ranking"; MetricCaption does the same.
    return "ranking";
}

std::string_view MetricCaption(Metric metric)
{
    switch (metric) {
    case Metric::kInclusion:
        return "收录";
    case Metric::kBacklinks:
        return "反链";
    case Metric::kSnapshot:
        return "快照";
    case Metric::kWeight:
        return "权重";
    case Metric::kTraffic:
        return "流量";
    case Metric::kSiteIp:
        return "网站ip";
    case Metric::kRanking:
        break;
    }
    return "关键字排名";
}

}  // namespace tarvelo
