/*
 * Turns a site's series into chart specs, and each spec into one standalone SVG string.
 * ChartsOfSite decides which charts exist. SvgChart picks the page or count scale and builds a
 * Plot that fixes the margins and maps times to x and values to y. It lays out the legend beneath,
 * then appends background, title, axes, one line per series and the legend, in that order. A
 * series index ties a line to its legend swatch: both take the palette colour at index modulo
 * eight and turn dashed past the palette's end.
 */
#include "report/report_charts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "changes/metric.h"
#include "changes/value_change.h"
#include "report/chart_scale.h"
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
// "1,234,567") and the dates under the x axis. The left one grows with the longest label.
constexpr double kLeastLeft = 80;
constexpr double kLabelGap = 8;
constexpr double kRight = 16;
constexpr double kTop = 32;
constexpr double kBottom = 28;
constexpr double kLegendRow = 20;

// A coordinate to one decimal, the trailing ".0" left off: enough for a screen or A4.
void AppendCoordinate(std::string& svg, double value)
{
    char text[32];
    // Rounded before formatting, so -0.04 becomes -0.0 and prints "-0.0", which the checks below
    // turn into "0"; 12.25 prints "12.3" and 40 prints "40".
    const auto written =
        std::to_chars(std::begin(text), std::end(text), std::round(value * 10.0) / 10.0, std::chars_format::fixed, 1);
    std::string_view digits(text, static_cast<std::size_t>(written.ptr - std::begin(text)));
    if (digits.ends_with(".0"))
        digits.remove_suffix(2);
    if (digits == "-0")
        digits = "0";
    svg += digits;
}

// Writes ` name="value"` with its leading space, the value formatted by AppendCoordinate.
void AppendAttribute(std::string& svg, std::string_view name, double value)
{
    svg += ' ';
    svg += name;
    svg += "=\"";
    AppendCoordinate(svg, value);
    svg += '"';
}

// The anchor (start, middle, end) sets which end of the text sits at x. Only `utf8` is escaped;
// anchor and fill go in raw, so callers pass fixed strings.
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

// Where values and moments land in the drawing.
class Plot {
public:
    // The left margin grows to fit the widest tick label plus the gap and 6 more: a 12-character
    // ASCII label gives 86.4 + 14 = 100.4. It is capped at a third of the width (213.3 at 640).
    // first_ and last_ span every point, answered or not, so a gap still widens the time axis.
    Plot(const ChartSpec& chart, ChartScale scale)
        : chart_(chart)
        , scale_(std::move(scale))
        , right_(chart.width - kRight)
        , bottom_(chart.height - kBottom)
    {
        for (const auto& tick : scale_.ticks)
            left_ = std::max(left_, TextWidth(tick.second) + kLabelGap + 6);
        left_ = std::min(left_, chart.width / 3.0);
        bool any = false;
        for (const ChartSeries& series : chart.series) {
            for (const SeriesPoint& point : series.points) {
                first_ = any ? std::min(first_, point.at) : point.at;
                last_ = any ? std::max(last_, point.at) : point.at;
                any = true;
            }
        }
    }

    // Linear between the first and last moment. With all points at one moment, or none, every x is
    // the plot's centre.
    double X(std::chrono::system_clock::time_point at) const
    {
        const double span = std::chrono::duration<double>(last_ - first_).count();
        if (span <= 0)
            return (left_ + right_) / 2;
        return left_ + std::chrono::duration<double>(at - first_).count() / span * (right_ - left_);
    }

    // Pages run downwards from page 1 at the top; counts upwards.
    double Y(double value) const
    {
        // Halved first, so values at the ends of the doubles' range do not overflow.
        const double share =
            (std::clamp(value, scale_.low, scale_.high) / 2 - scale_.low / 2) / (scale_.high / 2 - scale_.low / 2);
        // After the clamp, share runs from 0 at scale low to 1 at high. Pages put low (page 1) at
        // kTop; counts put low at bottom_. Example: counts 0 to 100 at height 220 give bottom_
        // 192, so 25 maps to 192 - 0.25 * 160 = 152.
        return chart_.pages ? kTop + share * (bottom_ - kTop) : bottom_ - share * (bottom_ - kTop);
    }

    void AppendAxes(std::string& svg) const
    {
        // Each tick gets a grid line across the plot and a label right-aligned kLabelGap left of
        // the axis. The +4 lowers the baseline so the text sits about centred on the line.
        for (const auto& [value, label] : scale_.ticks) {
            AppendLine(svg, left_, Y(value), right_, Y(value), "#e3e3e3", 1);
            AppendText(svg, left_ - kLabelGap, Y(value) + 4, "end", "#555555", label);
        }
        AppendLine(svg, left_, kTop, left_, bottom_, "#888888", 1);
        AppendLine(svg, left_, bottom_, right_, bottom_, "#888888", 1);
        // One moment, or no point at all: a single centred date, and that only when some point
        // exists.
        if (first_ == last_) {
            if (HasPoints())
                AppendText(svg, (left_ + right_) / 2, bottom_ + 18, "middle", "#555555", LocalMinuteText(first_));
            return;
        }
        // Only the two ends are labelled. When both fall on the same local day, minute texts tell
        // them apart.
        const bool oneDay = LocalDayText(first_) == LocalDayText(last_);
        const auto dateText = [&](auto at) { return oneDay ? LocalMinuteText(at) : LocalDayText(at); };
        AppendText(svg, left_, bottom_ + 18, "start", "#555555", dateText(first_));
        AppendText(svg, right_, bottom_ + 18, "end", "#555555", dateText(last_));
    }

    // Each unanswered point flushes the run so far, which breaks the line at a gap. The last flush
    // draws the final run. Flushing an empty run draws nothing, so gaps in a row are harmless.
    void AppendSeries(std::string& svg, const ChartSeries& series, std::size_t index) const
    {
        std::vector<std::pair<double, double>> run;
        const auto flush = [&] {
            AppendRun(svg, run, index);
            run.clear();
        };
        for (const SeriesPoint& point : series.points) {
            // Rounded to one decimal here, so the level test in AppendRun compares the coordinates
            // that are actually drawn.
            if (IsAnswered(point))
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

    double Left() const { return left_; }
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
        // Colours cycle: series 8 takes the first colour again and is told apart by the dash
        // below.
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
            // Example: y values 50, 50, 50, 40 drop the second 50, since the line from the first
            // to the third passes through it. A run's two ends are never dropped.
            const bool level =
                i > 0 && i + 1 < run.size() && run[i - 1].second == run[i].second && run[i + 1].second == run[i].second;
            if (level)
                continue;
            // The first point is never level, so it follows `points="` directly with no leading
            // space.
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
    ChartScale scale_;
    double left_ = kLeastLeft;
    double right_;
    double bottom_;
    std::chrono::system_clock::time_point first_{};
    std::chrono::system_clock::time_point last_{};
};

// A legend item's line and the gap after it.
constexpr double kSwatch = 22;

// Pops UTF-8 continuation bytes (10xxxxxx), then the lead byte, so a whole character goes: all
// three bytes of "页" at once.
void DropLastCharacter(std::string& utf8)
{
    while (!utf8.empty() && (static_cast<unsigned char>(utf8.back()) & 0xC0U) == 0x80)
        utf8.pop_back();
    if (!utf8.empty())
        utf8.pop_back();
}

struct LegendItem {
    double x = 0;
    double y = 0;
    std::string text;
};

// The legend under the plot, wrapped into rows that fit the width.
std::vector<LegendItem> LayOutLegend(const ChartSpec& chart, double left, double top)
{
    std::vector<LegendItem> items;
    // Shown for several series, or for one with a name. The single-metric charts have one unnamed
    // series, so they get no legend.
    const bool shown = chart.series.size() > 1 || (chart.series.size() == 1 && !chart.series.front().name.empty());
    if (!shown)
        return items;
    double x = left;
    double y = top;
    // The room a row leaves for text after the swatch.
    const double widest = chart.width - kRight - left - kSwatch;
    for (const ChartSeries& series : chart.series) {
        std::string text = series.name;
        if (!AnyAnswered(series.points))
            text += "（无数据）";
        // A name too long for a row is cut; the keyword table shows it whole.
        if (TextWidth(text) > widest) {
            // Drops characters until the text plus the ellipsis fits. The ellipsis is a multi-byte
            // character, so TextWidth counts it as 12.
            while (!text.empty() && TextWidth(text) + TextWidth("…") > widest)
                DropLastCharacter(text);
            text += "…";
        }
        const double width = kSwatch + TextWidth(text) + 16;
        // Wraps only when the item is not first in its row, so an item wider than a row still
        // takes a row of its own.
        if (x > left && x + width > chart.width - kRight) {
            x = left;
            y += kLegendRow;
        }
        // y is the height of the swatch line; its text's baseline goes 4 below it.
        items.push_back({x, y, std::move(text)});
        x += width;
    }
    return items;
}

}  // namespace

// Count charts have one unnamed series. The ranking chart has one series per keyword, kept even
// when a keyword has no answer (its legend says so), and is added only when at least one keyword
// has one.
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
    // pages = true makes SvgChart use PageScale and makes Y draw page 1 at the top.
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
    // Bottom() + kBottom equals chart.height, so the legend starts 6 below the chart's nominal
    // height.
    const std::vector<LegendItem> legend = LayOutLegend(chart, plot.Left(), plot.Bottom() + kBottom + 6);
    // With a legend, the drawing grows to its last row plus kLegendRow. The viewBox, the width and
    // height attributes and the background rect all use this height.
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
    // The title goes in twice: as the <title> element and as the visible bold text below.
    svg += "\" font-size=\"12\">\n<title>";
    AppendEscaped(svg, chart.title);
    svg += "</title>\n<rect x=\"0\" y=\"0\"";
    AppendAttribute(svg, "width", chart.width);
    AppendAttribute(svg, "height", height);
    svg += " fill=\"#ffffff\"/>\n<text";
    AppendAttribute(svg, "x", plot.Left());
    svg += R"( y="20" font-size="14" font-weight="bold" fill="#222222">)";
    AppendEscaped(svg, chart.title);
    svg += "</text>\n";

    plot.AppendAxes(svg);
    bool drawn = false;
    for (std::size_t index = 0; index < chart.series.size(); ++index) {
        plot.AppendSeries(svg, chart.series[index], index);
        drawn = drawn || AnyAnswered(chart.series[index].points);
    }
    // When no series has an answered point, "无数据" is centred in the plot instead.
    if (!drawn)
        AppendText(svg, (plot.Left() + plot.Right()) / 2, (kTop + plot.Bottom()) / 2, "middle", "#888888", "无数据");

    for (std::size_t index = 0; index < legend.size(); ++index) {
        const LegendItem& item = legend[index];
        // The colour matches the series line because LayOutLegend gives one item per series, in
        // order.
        AppendLine(svg, item.x, item.y, item.x + 16, item.y, kPalette[index % kPalette.size()], 3);
        if (index >= kPalette.size())
            svg.insert(svg.size() - 3, R"( stroke-dasharray="4 2")");
        AppendText(svg, item.x + kSwatch, item.y + 4, "start", "#333333", item.text);
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace tarvelo
