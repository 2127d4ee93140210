#include "report/chart_scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include "changes/value_change.h"
#include "report/report_tables.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

constexpr int kCountTicks = 4;
constexpr double kLargestPlainLabel = 1e12;

// The page a keyword beyond the first ten compares as, drawn at the bottom.
int BeyondTenPages()
{
    return *RankPageValue(KeywordRank{{}, RankState::kNotRanked, 0});
}

// A step of 1, 2 or 5 times a power of ten near `rough`.
double RoundStep(double rough)
{
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double fraction = rough / power;
    if (fraction <= 1)
        return power;
    if (fraction <= 2)
        return 2 * power;
    if (fraction <= 5)
        return 5 * power;
    return 10 * power;
}

// A tick's label: a count as the tables write it; a number past any real count in
// powers of ten, so it stays short.
std::string TickLabel(double value)
{
    if (std::fabs(value) < kLargestPlainLabel)
        return NumberText(value);
    char text[32];
    const auto written = std::to_chars(std::begin(text), std::end(text), value, std::chars_format::scientific, 2);
    return {std::begin(text), written.ptr};
}

}  // namespace

bool IsAnswered(const SeriesPoint& point)
{
    return point.value.has_value() && std::isfinite(*point.value);
}

bool AnyAnswered(const std::vector<SeriesPoint>& points)
{
    return std::any_of(points.begin(), points.end(), IsAnswered);
}

// A guess of the text's width at the charts' size (12): a wide (CJK) character is about as
// wide as the font is tall, a Latin one a little over half of it.
double TextWidth(std::string_view utf8)
{
    double width = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            width += 7.2;
        else if (byte >= 0xC0)
            width += 12;
    }
    return width;
}

ChartScale CountScale(const ChartSpec& chart)
{
    double low = 0;
    double high = 0;
    bool any = false;
    for (const ChartSeries& series : chart.series) {
        for (const SeriesPoint& point : series.points) {
            if (!IsAnswered(point))
                continue;
            low = any ? std::min(low, *point.value) : *point.value;
            high = any ? std::max(high, *point.value) : *point.value;
            any = true;
        }
    }
    if (high - low < 1e-9) {
        // Padded at the edge of the doubles, an end would be infinite and every mark "nan".
        constexpr double kLowest = std::numeric_limits<double>::lowest();
        constexpr double kHighest = std::numeric_limits<double>::max();
        const double pad = std::max(1.0, std::fabs(low) * 0.1);
        high = std::min(high + pad, kHighest);
        low = low >= 0 ? std::max(0.0, low - pad) : std::max(low - pad, kLowest);
    }
    ChartScale scale;
    const double step = RoundStep((high - low) / kCountTicks);
    scale.low = std::floor(low / step) * step;
    scale.high = std::ceil(high / step) * step;
    // Values too far apart for a step: the two ends alone.
    if (!std::isfinite(step) || !std::isfinite(scale.high - scale.low) || step <= 0) {
        scale.low = low;
        scale.high = high;
        scale.ticks = {{low, TickLabel(low)}, {high, TickLabel(high)}};
        return scale;
    }
    const auto steps = static_cast<int>(std::clamp(std::lround((scale.high - scale.low) / step), 1L, 2L * kCountTicks));
    for (int tick = 0; tick <= steps; ++tick) {
        const double value = scale.low + tick * step;
        scale.ticks.emplace_back(value, TickLabel(value));
    }
    return scale;
}

ChartScale PageScale()
{
    ChartScale scale;
    const int beyond = BeyondTenPages();
    scale.low = 1;
    scale.high = beyond;
    for (int page = 1; page < beyond; ++page)
        scale.ticks.emplace_back(page, std::to_string(page));
    scale.ticks.emplace_back(beyond, GbkToUtf8(RankValueText(KeywordRank{{}, RankState::kNotRanked, 0})));
    return scale;
}

}  // namespace tarvelo
