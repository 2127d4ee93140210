#pragma once

#include <string>
#include <vector>

#include "report/report_model.h"
#include "report/series_point.h"

namespace tarvelo {

struct ChartSeries {
    std::string name;                 // UTF-8; the legend's text (a keyword), empty for a single series
    std::vector<SeriesPoint> points;  // ascending in time
};

// A line chart over time. Gaps (points without a value) break the line.
struct ChartSpec {
    std::string title;  // UTF-8
    std::vector<ChartSeries> series;
    bool pages = false;  // a ranking: page 1 at the top down to kBeyondTenPagesPage ("10页以外")
    int width = 640;     // the drawing's size in CSS pixels
    int height = 220;
};

// The charts a site's section shows, in order: 收录, 反链, 权重, and its keywords' pages
// (when it has keywords). The HTML and the PDF draw the same ones.
std::vector<ChartSpec> ChartsOfSite(const SiteReport& site);

// The chart as one self-contained <svg> element (UTF-8): presentation attributes only,
// no <style>, script or reference, so a browser and Qt's SVG renderer draw it alike.
// Every text is escaped.
std::string SvgChart(const ChartSpec& chart);

}  // namespace tarvelo
