#include "report/report_charts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "changes/metric.h"
#include "changes/value_change.h"
#include "report/markup_text.h"
#include "report/report_tables.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

// Colours that stay apart from each other on screen and in print; a ninth series starts
// over dashed.
constexpr std::array<std::string_view, 8> kPalette{"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                                   "#9467bd", "#8c564b", "#e377c2", "#17becf"};
constexpr std::string_view kFont = "Noto Sans CJK SC, sans-serif";

// The plot's margins inside the drawing: room for the title, the y labels ("10页以外",
// "1,234,567") and the dates under the x axis.
constexpr double kLeft = 72;
constexpr double kRight = 16;
constexpr double kTop = 32;
constexpr double kBottom = 28;
constexpr double kLegendRow = 18;
constexpr int kCountTicks = 4;

// The page a keyword beyond the first ten compares as, drawn at the bottom.
int BeyondTenPages()
{
    return *RankPageValue(KeywordRank{{}, RankState::kNotRanked, 0});
}

bool Answered(const SeriesPoint& point)
{
    return point.value.has_value() && std::isfinite(*point.value);
}

bool AnyAnswered(const std::vector<SeriesPoint>& points)
{
    return std::any_of(points.begin(), points.end(), Answered);
}

// A coordinate to one decimal, the trailing ".0" left off: enough for a screen or A4.
void AppendCoordinate(std::string& svg, double value)
{
    char text[32];
    const auto written =
        std::to_chars(std::begin(text), std::end(text), std::round(value * 10.0) / 10.0, std::chars_format::fixed, 1);
    std::string_view digits(text, static_cast<std::size_t>(written.ptr - std::begin(text)));
    if (digits.ends_with(".0"))
        digits.remove_suffix(2);
    if (digits == "-0")
        digits = "0";
    svg += digits;
}

void AppendAttribute(std::string& svg, std::string_view name, double value)
{
    svg += ' ';
    svg += name;
    svg += "=\"";
    AppendCoordinate(svg, value);
    svg += '"';
}

void AppendText(std::string& svg, double x, double y, std::string_view anchor, std::string_view fill,
                std::string_view utf8)
{
    svg += "<text";
    AppendAttribute(svg, "x", x);
    AppendAttribute(svg, "y", y);
    svg += " text-anchor=\"";
    svg += anchor;
    svg += "\" fill=\"";
    svg += fill;
    svg += "\">";
    AppendEscaped(svg, utf8);
    svg += "</text>\n";
}

void AppendLine(std::string& svg, double x1, double y1, double x2, double y2, std::string_view stroke, double width)
{
    svg += "<line";
    AppendAttribute(svg, "x1", x1);
    AppendAttribute(svg, "y1", y1);
    AppendAttribute(svg, "x2", x2);
    AppendAttribute(svg, "y2", y2);
    svg += " stroke=\"";
    svg += stroke;
    svg += '"';
    AppendAttribute(svg, "stroke-width", width);
    svg += "/>\n";
}

// The y axis: the values' range and where each tick goes.
struct Scale {
    double low = 0;
    double high = 1;
    std::vector<std::pair<double, std::string>> ticks;  // value, label
};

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

Scale CountScale(const ChartSpec& chart)
{
    double low = 0;
    double high = 0;
    bool any = false;
    for (const ChartSeries& series : chart.series) {
        for (const SeriesPoint& point : series.points) {
            if (!Answered(point))
                continue;
            low = any ? std::min(low, *point.value) : *point.value;
            high = any ? std::max(high, *point.value) : *point.value;
            any = true;
        }
    }
    if (high - low < 1e-9) {
        const double pad = std::max(1.0, std::fabs(low) * 0.1);
        high += pad;
        low = low >= 0 ? std::max(0.0, low - pad) : low - pad;
    }
    Scale scale;
    const double step = RoundStep((high - low) / kCountTicks);
    scale.low = std::floor(low / step) * step;
    scale.high = std::ceil(high / step) * step;
    const auto steps = static_cast<int>(std::lround((scale.high - scale.low) / step));
    for (int tick = 0; tick <= steps; ++tick) {
        const double value = scale.low + tick * step;
        scale.ticks.emplace_back(value, NumberText(value));
    }
    return scale;
}

Scale PageScale()
{
    Scale scale;
    const int beyond = BeyondTenPages();
    scale.low = 1;
    scale.high = beyond;
    for (int page = 1; page < beyond; ++page)
        scale.ticks.emplace_back(page, std::to_string(page));
    scale.ticks.emplace_back(beyond, GbkToUtf8(RankValueText(KeywordRank{{}, RankState::kNotRanked, 0})));
    return scale;
}

// Where values and moments land in the drawing.
class Plot {
public:
    Plot(const ChartSpec& chart, Scale scale)
        : chart_(chart)
        , scale_(std::move(scale))
        , right_(chart.width - kRight)
        , bottom_(chart.height - kBottom)
    {
        bool any = false;
        for (const ChartSeries& series : chart.series) {
            for (const SeriesPoint& point : series.points) {
                first_ = any ? std::min(first_, point.at) : point.at;
                last_ = any ? std::max(last_, point.at) : point.at;
                any = true;
            }
        }
    }

    double X(std::chrono::system_clock::time_point at) const
    {
        const double span = std::chrono::duration<double>(last_ - first_).count();
        if (span <= 0)
            return (kLeft + right_) / 2;
        return kLeft + std::chrono::duration<double>(at - first_).count() / span * (right_ - kLeft);
    }

    // Pages run downwards from page 1 at the top; counts upwards.
    double Y(double value) const
    {
        const double share = (std::clamp(value, scale_.low, scale_.high) - scale_.low) / (scale_.high - scale_.low);
        return chart_.pages ? kTop + share * (bottom_ - kTop) : bottom_ - share * (bottom_ - kTop);
    }

    void AppendAxes(std::string& svg) const
    {
        for (const auto& [value, label] : scale_.ticks) {
            AppendLine(svg, kLeft, Y(value), right_, Y(value), "#e3e3e3", 1);
            AppendText(svg, kLeft - 6, Y(value) + 4, "end", "#555555", label);
        }
        AppendLine(svg, kLeft, kTop, kLeft, bottom_, "#888888", 1);
        AppendLine(svg, kLeft, bottom_, right_, bottom_, "#888888", 1);
        if (first_ == last_) {
            if (HasPoints())
                AppendText(svg, (kLeft + right_) / 2, bottom_ + 18, "middle", "#555555", LocalMinuteText(first_));
            return;
        }
        const bool oneDay = LocalDayText(first_) == LocalDayText(last_);
        const auto dateText = [&](auto at) { return oneDay ? LocalMinuteText(at) : LocalDayText(at); };
        AppendText(svg, kLeft, bottom_ + 18, "start", "#555555", dateText(first_));
        AppendText(svg, right_, bottom_ + 18, "end", "#555555", dateText(last_));
    }

    void AppendSeries(std::string& svg, const ChartSeries& series, std::size_t index) const
    {
        std::vector<std::pair<double, double>> run;
        const auto flush = [&] {
            AppendRun(svg, run, index);
            run.clear();
        };
        for (const SeriesPoint& point : series.points) {
            if (Answered(point))
                run.emplace_back(Rounded(X(point.at)), Rounded(Y(*point.value)));
            else
                flush();
        }
        flush();
    }

    bool HasPoints() const
    {
        return std::any_of(chart_.series.begin(), chart_.series.end(),
                           [](const ChartSeries& series) { return !series.points.empty(); });
    }

    double Right() const { return right_; }
    double Bottom() const { return bottom_; }

private:
    static double Rounded(double value) { return std::round(value * 10.0) / 10.0; }

    // A run of answered points in a row: a line, or a dot when it is one point alone.
    // A point in the middle of a level stretch adds nothing to the line and is left out.
    static void AppendRun(std::string& svg, const std::vector<std::pair<double, double>>& run, std::size_t index)
    {
        if (run.empty())
            return;
        const std::string_view colour = kPalette[index % kPalette.size()];
        if (run.size() == 1) {
            svg += "<circle";
            AppendAttribute(svg, "cx", run.front().first);
            AppendAttribute(svg, "cy", run.front().second);
            svg += R"( r="3" fill=")";
            svg += colour;
            svg += "\"/>\n";
            return;
        }
        svg += "<polyline points=\"";
        for (std::size_t i = 0; i < run.size(); ++i) {
            const bool level =
                i > 0 && i + 1 < run.size() && run[i - 1].second == run[i].second && run[i + 1].second == run[i].second;
            if (level)
                continue;
            if (svg.back() != '"')
                svg += ' ';
            AppendCoordinate(svg, run[i].first);
            svg += ',';
            AppendCoordinate(svg, run[i].second);
        }
        svg += R"(" fill="none" stroke=")";
        svg += colour;
        svg += R"(" stroke-width="2" stroke-linejoin="round" stroke-linecap="round")";
        if (index >= kPalette.size())
            svg += " stroke-dasharray=\"6 3\"";
        svg += "/>\n";
    }

    const ChartSpec& chart_;
    Scale scale_;
    double right_;
    double bottom_;
    std::chrono::system_clock::time_point first_{};
    std::chrono::system_clock::time_point last_{};
};

// A guess of the text's width at the legend's size: a wide (CJK) character is about as
// wide as the font is tall, a Latin one a little over half of it.
double TextWidth(std::string_view utf8)
{
    double width = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            width += 6.5;
        else if (byte >= 0xC0)
            width += 11;
    }
    return width;
}

struct LegendItem {
    double x = 0;
    double y = 0;
    std::string text;
};

// The legend under the plot, wrapped into rows that fit the width.
std::vector<LegendItem> LayOutLegend(const ChartSpec& chart, double top)
{
    std::vector<LegendItem> items;
    const bool shown = chart.series.size() > 1 || (chart.series.size() == 1 && !chart.series.front().name.empty());
    if (!shown)
        return items;
    double x = kLeft;
    double y = top;
    for (const ChartSeries& series : chart.series) {
        std::string text = series.name;
        if (!AnyAnswered(series.points))
            text += "（无数据）";
        const double width = 22 + TextWidth(text) + 16;
        if (x > kLeft && x + width > chart.width - kRight) {
            x = kLeft;
            y += kLegendRow;
        }
        items.push_back({x, y, std::move(text)});
        x += width;
    }
    return items;
}

}  // namespace

std::vector<ChartSpec> ChartsOfSite(const SiteReport& site)
{
    std::vector<ChartSpec> charts;
    // A chart with nothing to draw says nothing the values table does not: it is left out.
    const auto addSingle = [&](Metric metric, const std::vector<SeriesPoint>& points) {
        if (AnyAnswered(points))
            charts.push_back({std::string(MetricCaption(metric)), {{{}, points}}});
    };
    addSingle(Metric::kInclusion, site.inclusion);
    addSingle(Metric::kBacklinks, site.backlinks);
    addSingle(Metric::kWeight, site.weight);
    ChartSpec ranks{std::string(MetricCaption(Metric::kRanking)), {}, true};
    bool anyRank = false;
    for (const KeywordReport& keyword : site.keywords) {
        anyRank = anyRank || AnyAnswered(keyword.pages);
        ranks.series.push_back({GbkToUtf8(keyword.keyword), keyword.pages});
    }
    if (anyRank)
        charts.push_back(std::move(ranks));
    return charts;
}

std::string SvgChart(const ChartSpec& chart)
{
    const Plot plot(chart, chart.pages ? PageScale() : CountScale(chart));
    const std::vector<LegendItem> legend = LayOutLegend(chart, plot.Bottom() + kBottom + 6);
    const double height = legend.empty() ? chart.height : legend.back().y + kLegendRow;

    std::size_t points = 0;
    for (const ChartSeries& series : chart.series)
        points += series.points.size();
    std::string svg;
    svg.reserve(2048 + points * 12);
    svg += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" viewBox="0 0 )";
    AppendCoordinate(svg, chart.width);
    svg += ' ';
    AppendCoordinate(svg, height);
    svg += '"';
    AppendAttribute(svg, "width", chart.width);
    AppendAttribute(svg, "height", height);
    svg += " font-family=\"";
    svg += kFont;
    svg += "\" font-size=\"11\">\n<title>";
    AppendEscaped(svg, chart.title);
    svg += "</title>\n<rect x=\"0\" y=\"0\"";
    AppendAttribute(svg, "width", chart.width);
    AppendAttribute(svg, "height", height);
    svg += " fill=\"#ffffff\"/>\n<text";
    AppendAttribute(svg, "x", kLeft);
    svg += R"( y="20" font-size="13" font-weight="bold" fill="#222222">)";
    AppendEscaped(svg, chart.title);
    svg += "</text>\n";

    plot.AppendAxes(svg);
    bool drawn = false;
    for (std::size_t index = 0; index < chart.series.size(); ++index) {
        plot.AppendSeries(svg, chart.series[index], index);
        drawn = drawn || AnyAnswered(chart.series[index].points);
    }
    if (!drawn)
        AppendText(svg, (kLeft + plot.Right()) / 2, (kTop + plot.Bottom()) / 2, "middle", "#888888", "无数据");

    for (std::size_t index = 0; index < legend.size(); ++index) {
        const LegendItem& item = legend[index];
        AppendLine(svg, item.x, item.y, item.x + 16, item.y, kPalette[index % kPalette.size()], 3);
        AppendText(svg, item.x + 22, item.y + 4, "start", "#333333", item.text);
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace tarvelo
