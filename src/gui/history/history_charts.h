#pragma once

#include <QString>

#include <chrono>

class QChart;

namespace tarvelo {

struct SiteTrends;

// The chart's y value of "not in ten pages", below page 10.
inline constexpr double kBeyondTenPagesChartValue = 11;

// "第3页", or "10页以外" for a page past 10 (site_trends' numbers).
QString RankPageText(int page);

// A time as the history window shows it: the machine's local time, to the second.
QString LocalTimeText(std::chrono::system_clock::time_point time);

// 收录 and 反链 over time on two scales, each line broken where a check gave no number.
void DrawCountChart(QChart* chart, const SiteTrends& trends);

// Each keyword's page over time, page 1 on top and "not in ten pages" a row below page
// 10; every change of a keyword's page between two answered searches is marked with a
// triangle in the keyword's colour, pointing up for a move towards page 1 ("：前进")
// and down for the opposite ("：后退").
void DrawRankChart(QChart* chart, const SiteTrends& trends);

}  // namespace tarvelo
