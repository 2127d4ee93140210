#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/report_charts.h"
#include "report/series_point.h"

namespace tarvelo {

// Whether the pass answered: a value, and a finite one.
bool IsAnswered(const SeriesPoint& point);
bool AnyAnswered(const std::vector<SeriesPoint>& points);

// The y axis: the values' range and where each tick goes.
struct ChartScale {
    double low = 0;
    double high = 1;
    std::vector<std::pair<double, std::string>> ticks;  // value, label
};

// The y axis of a chart of counts: round steps over every answered value.
ChartScale CountScale(const ChartSpec& chart);
// The y axis of a ranking: pages 1 to 10, then the one for beyond ten pages.
ChartScale PageScale();

// A guess of the text's width at the charts' size (12): a wide (CJK) character is about as
// wide as the font is tall, a Latin one a little over half of it.
double TextWidth(std::string_view utf8);

}  // namespace tarvelo
