#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarvelo {

// A value of a row that can change from one pass to the next: cells 2 to 8 of the list.
enum class Metric : std::uint8_t {
    kInclusion = 0,  // 收录, cell 2
    kBacklinks,      // 反链, cell 3
    kSnapshot,       // 快照, cell 4
    kWeight,         // 权重, cell 5
    kTraffic,        // 流量, cell 6
    kSiteIp,         // 网站ip, cell 7
    kRanking,        // 关键字排名, cell 8, per keyword
};
inline constexpr int kMetricCount = 7;
inline constexpr std::array<Metric, kMetricCount> kAllMetrics{Metric::kInclusion, Metric::kBacklinks, Metric::kSnapshot,
                                                              Metric::kWeight,    Metric::kTraffic,   Metric::kSiteIp,
                                                              Metric::kRanking};

// The list's column of the metric (kColumnInclusion ... kColumnKeywordRanking).
int MetricColumn(Metric metric);
// The metric of a column 2 to 8.
Metric MetricOfColumn(int column);
// The stable ASCII name files and the webhook use: "inclusion", "backlinks", "weight",
// "traffic", "snapshot", "site_ip", "ranking".
std::string_view MetricName(Metric metric);
// The column's caption, UTF-8: "收录", "反链", "快照", "权重", "流量", "网站ip", "关键字排名".
std::string_view MetricCaption(Metric metric);

}  // namespace tarvelo
