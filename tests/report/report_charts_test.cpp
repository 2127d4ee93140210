/*
 * Tests SvgChart and ChartsOfSite by parsing the SVG they write with the markup reader, not by
 * comparing text. ReadDrawing reduces a chart to its polylines, circles and text strings. The
 * shape, placement and legend tests check those. The bounds tests use RoughWidth and NumberOf to
 * hold every label and point within the width and height the root declares. Series come from the
 * fixture's SeriesOf, placed by hours after the first pass.
 */
#include "report/report_charts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "report_fixture.h"
#include "support/case_name.h"
#include "support/markup_reader.h"

namespace tarvelo {
namespace {

using test::PointAt;

// One drawn coordinate in SVG units, read either from a polyline's points or from a circle's cx
// and cy.
struct Spot {
    double x = 0;
    double y = 0;
};

// What a chart draws of its series: each line's points and each lone dot.
struct Drawn {
    // One entry per polyline in document order, each holding its points in the order the points
    // attribute lists them.
    std::vector<std::vector<Spot>> lines;
    std::vector<Spot> dots;
    // The AllText of each text element, searched by the tests for axis labels, legend names and
    // the no-data message.
    std::vector<std::string> texts;
};

// Failures are recorded as expectations so that reading goes on. Markup that does not parse gives
// an empty Drawn, and the caller's size assertions then fail instead of indexing into nothing.
Drawn ReadDrawing(const std::string& svg)
{
    Drawn drawn;
    const test::MarkupRead read = test::ReadMarkup(svg);
    EXPECT_TRUE(read.root) << read.problem;
    if (!read.root)
        return drawn;
    EXPECT_EQ(read.root->name, "svg");
    for (const test::MarkupNode* line : read.root->Find("polyline")) {
        const std::string* points = line->Attribute("points");
        EXPECT_NE(points, nullptr);
        if (points == nullptr)
            continue;
        std::istringstream in(*points);
        std::vector<Spot> spots;
        Spot spot;
        char comma = 0;
        // Reads "x,y" pairs separated by blanks until the stream runs out or a pair does not read,
        // so "10,20 30,40" gives two spots. Checking the separator catches a pair joined by
        // anything other than a comma.
        while (in >> spot.x >> comma >> spot.y) {
            EXPECT_EQ(comma, ',');
            spots.push_back(spot);
        }
        drawn.lines.push_back(spots);
    }
    for (const test::MarkupNode* dot : read.root->Find("circle")) {
        const std::string* x = dot->Attribute("cx");
        const std::string* y = dot->Attribute("cy");
        EXPECT_TRUE(x != nullptr && y != nullptr);
        if (x != nullptr && y != nullptr)
            drawn.dots.push_back({std::stod(*x), std::stod(*y)});
    }
    for (const test::MarkupNode* text : read.root->Find("text"))
        drawn.texts.push_back(text->AllText());
    return drawn;
}

// Wraps the points in one unnamed series under a fixed title. pages switches the chart to the
// page-rank axis used for keyword ranks.
ChartSpec OneSeries(const std::vector<PointAt>& points, bool pages = false)
{
    ChartSpec chart;
    chart.title = "收录";
    chart.series.push_back({{}, test::SeriesOf(points)});
    chart.pages = pages;
    return chart;
}

struct ShapeCase {
    const char* name;
    std::vector<PointAt> points;
    std::vector<std::size_t> lineLengths;  // points per line, in order
    std::size_t dots;
};

void PrintTo(const ShapeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChartShapeTest : public testing::TestWithParam<ShapeCase> {};

// The no-data message must appear exactly once when the series draws neither a line nor a dot, and
// never otherwise.
TEST_P(ChartShapeTest, GapsBreakTheLineAndALonePointIsADot)
{
    const Drawn drawn = ReadDrawing(SvgChart(OneSeries(GetParam().points)));
    std::vector<std::size_t> lengths;
    for (const std::vector<Spot>& line : drawn.lines)
        lengths.push_back(line.size());
    EXPECT_EQ(lengths, GetParam().lineLengths);
    EXPECT_EQ(drawn.dots.size(), GetParam().dots);
    const bool nothing = GetParam().lineLengths.empty() && GetParam().dots == 0;
    EXPECT_EQ(std::count(drawn.texts.begin(), drawn.texts.end(), "无数据"), nothing ? 1 : 0);
}

// A missing value breaks the line, and a single point between gaps becomes a circle. Points on a
// level stretch are dropped except its ends, so 5,5,5,5,7 draws (0,5), (72,5) and (96,7), giving 3
// points.
INSTANTIATE_TEST_SUITE_P(
    Series, ChartShapeTest,
    testing::Values(ShapeCase{"OneRun", {{0, 10}, {24, 20}, {48, 30}}, {3}, 0},
                    ShapeCase{"GapSplits", {{0, 10}, {24, 20}, {36, std::nullopt}, {48, 30}, {72, 40}}, {2, 2}, 0},
                    ShapeCase{"LonePointsBetweenGaps",
                              {{0, 10}, {24, std::nullopt}, {48, 30}, {60, std::nullopt}, {72, 40}, {96, 50}},
                              {2},
                              2},
                    ShapeCase{"OnePointAlone", {{0, 5}}, {}, 1},
                    ShapeCase{"OnlyGaps", {{0, std::nullopt}, {24, std::nullopt}}, {}, 0},
                    ShapeCase{"NoPointsAtAll", {}, {}, 0},
                    // The level stretch's inner points add nothing to the line: its two ends remain.
                    ShapeCase{"LevelStretchKeepsItsEnds", {{0, 5}, {24, 5}, {48, 5}, {72, 5}, {96, 7}}, {3}, 0},
                    ShapeCase{"LevelAllAlong", {{0, 5}, {24, 5}, {48, 5}}, {2}, 0}),
    test::CaseName());

// x follows time, not position in the list. With hours 0, 1 and 10, the second point sits
// (1−0)/(10−0) = 0.1 of the way along.
TEST(SvgChartTest, PlacesPointsByTimeNotByTurn)
{
    // Passes an hour apart, then nine hours later: the gap must show.
    const Drawn drawn = ReadDrawing(SvgChart(OneSeries({{0, 1}, {1, 2}, {10, 3}})));
    ASSERT_EQ(drawn.lines.size(), 1U);
    const std::vector<Spot>& line = drawn.lines[0];
    ASSERT_EQ(line.size(), 3U);
    EXPECT_LT(line[0].x, line[1].x);
    EXPECT_LT(line[1].x, line[2].x);
    EXPECT_NEAR((line[1].x - line[0].x) / (line[2].x - line[0].x), 0.1, 0.01);
}

TEST(SvgChartTest, DrawsALargerCountHigherUp)
{
    const Drawn drawn = ReadDrawing(SvgChart(OneSeries({{0, 100}, {24, 300}, {48, 200}})));
    ASSERT_EQ(drawn.lines.size(), 1U);
    const std::vector<Spot>& line = drawn.lines[0];
    ASSERT_EQ(line.size(), 3U);
    // SVG y grows downward, so 300 has the smallest y, then 200, then 100.
    EXPECT_LT(line[1].y, line[2].y);
    EXPECT_LT(line[2].y, line[0].y);
}

TEST(SvgChartTest, DrawsPageOneAtTheTopAndBeyondTenPagesAtTheBottom)
{
    // On the page axis the values 3, 1, 10 and 11 must be ordered top to bottom as 1, 3, 10, 11,
    // with 11 standing for a rank beyond ten pages.
    const Drawn drawn = ReadDrawing(SvgChart(OneSeries({{0, 3}, {24, 1}, {48, 10}, {72, 11}}, true)));
    ASSERT_EQ(drawn.lines.size(), 1U);
    const std::vector<Spot>& line = drawn.lines[0];
    ASSERT_EQ(line.size(), 4U);
    EXPECT_LT(line[1].y, line[0].y);
    EXPECT_LT(line[0].y, line[2].y);
    EXPECT_LT(line[2].y, line[3].y);
    // The axis names the pages, with the bottom one in words.
    for (const char* label : {"1", "2", "10", "10页以外"})
        EXPECT_NE(std::find(drawn.texts.begin(), drawn.texts.end(), label), drawn.texts.end()) << label;
}

TEST(SvgChartTest, NamesEachSeriesInALegend)
{
    ChartSpec chart;
    chart.title = "关键字排名";
    chart.pages = true;
    // The second series holds only a gap, so the chart has one line and no dot, yet both names
    // must appear in the legend.
    chart.series = {{"跑鞋", test::SeriesOf({{0, 2}, {24, 1}})}, {"袜子", test::SeriesOf({{0, std::nullopt}})}};
    const Drawn drawn = ReadDrawing(SvgChart(chart));
    EXPECT_NE(std::find(drawn.texts.begin(), drawn.texts.end(), "跑鞋"), drawn.texts.end());
    // A keyword never answered is still named, and says why it has no line.
    EXPECT_NE(std::find(drawn.texts.begin(), drawn.texts.end(), "袜子（无数据）"), drawn.texts.end());
    EXPECT_EQ(drawn.lines.size(), 1U);
    EXPECT_TRUE(drawn.dots.empty());
}

// The two series, one broken by a gap, exercise lines, dots and the legend together; no element or
// attribute may depend on CSS, scripting or links.
TEST(SvgChartTest, UsesOnlyWhatAPlainSvgRendererDraws)
{
    ChartSpec chart = OneSeries({{0, 1}, {24, std::nullopt}, {48, 3}, {72, 4}});
    chart.series.push_back({"second", test::SeriesOf({{0, 2}, {48, 2}})});
    const std::string svg = SvgChart(chart);
    const test::MarkupRead read = test::ReadMarkup(svg);
    ASSERT_TRUE(read.root) << read.problem;
    const test::MarkupNode& root = *read.root;
    ASSERT_NE(root.Attribute("xmlns"), nullptr);
    EXPECT_EQ(*root.Attribute("xmlns"), "http://www.w3.org/2000/svg");
    for (const char* attribute : {"viewBox", "width", "height"})
        EXPECT_NE(root.Attribute(attribute), nullptr) << attribute;
    for (const test::MarkupNode* element : root.Find("")) {
        for (const char* refused : {"style", "script", "use", "image", "a", "foreignObject"})
            EXPECT_NE(element->name, refused);
        for (const auto& [name, value] : element->attributes) {
            EXPECT_NE(name, "style");
            EXPECT_NE(name, "class");
            EXPECT_EQ(name.find("href"), std::string::npos) << name;
            // Attributes beginning with "on" are event handlers, which the chart must not carry.
            EXPECT_FALSE(name.starts_with("on")) << name;
        }
    }
}

// About how wide a text is drawn: a wide (CJK) character as wide as the font is tall,
// a Latin one a little over half of it.
double RoughWidth(const std::string& utf8, double size)
{
    double width = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Counts one width per UTF-8 character. ASCII bytes add 0.6 of the size, lead bytes from
        // 0xC0 add the full size, and continuation bytes add nothing. At size 12, "ab" measures
        // 14.4 and a three-byte CJK character measures 12.
        if (byte < 0x80)
            width += size * 0.6;
        else if (byte >= 0xC0)
            width += size;
    }
    return width;
}

// The attribute's number; not a number, which fails every comparison, when it is missing.
double NumberOf(const test::MarkupNode& node, const char* attribute)
{
    const std::string* value = node.Attribute(attribute);
    EXPECT_NE(value, nullptr) << node.name << " has no " << attribute;
    // Returning NaN makes every later EXPECT_GE or EXPECT_LE on the value fail, so a missing
    // attribute cannot pass a bounds check.
    return value != nullptr ? std::stod(*value) : std::numeric_limits<double>::quiet_NaN();
}

struct ExtremeCase {
    const char* name;
    std::vector<PointAt> points;
    std::string keyword;  // the second series' name
};

void PrintTo(const ExtremeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChartBoundsTest : public testing::TestWithParam<ExtremeCase> {};

TEST_P(ChartBoundsTest, KeepsEveryMarkAndLabelInsideTheDrawing)
{
    ChartSpec chart = OneSeries(GetParam().points);
    chart.series.push_back({GetParam().keyword, test::SeriesOf({{0, 1}, {24, 2}})});
    const std::string svg = SvgChart(chart);
    // A non-finite double written into the markup appears as "nan" or "inf", so either substring
    // means a coordinate or size was not finite.
    for (const char* broken : {"nan", "inf"})
        EXPECT_EQ(svg.find(broken), std::string::npos) << broken;
    const test::MarkupRead read = test::ReadMarkup(svg);
    ASSERT_TRUE(read.root) << read.problem;
    const double width = NumberOf(*read.root, "width");
    const double height = NumberOf(*read.root, "height");
    const double rootSize = NumberOf(*read.root, "font-size");
    for (const test::MarkupNode* text : read.root->Find("text")) {
        const double x = NumberOf(*text, "x");
        const double y = NumberOf(*text, "y");
        // A text without its own font-size inherits the root's, as an SVG renderer would apply it.
        const double size = text->Attribute("font-size") != nullptr ? NumberOf(*text, "font-size") : rootSize;
        const double wide = RoughWidth(text->AllText(), size);
        const std::string* anchor = text->Attribute("text-anchor");
        // The share is the part of the text's width that lies left of x: 0 for start or no anchor,
        // half for middle, and all of it for end. A middle-anchored text 60 wide at x 100 spans 70
        // to 130.
        const double share = anchor == nullptr || *anchor == "start" ? 0 : *anchor == "middle" ? 0.5 : 1;
        EXPECT_GE(x - wide * share, 0) << text->AllText();
        EXPECT_LE(x + wide * (1 - share), width) << text->AllText();
        // y is the text's baseline, so it must lie strictly below the top edge and no lower than
        // the height.
        EXPECT_GT(y, 0) << text->AllText();
        EXPECT_LE(y, height) << text->AllText();
    }
    for (const test::MarkupNode* line : read.root->Find("polyline")) {
        const std::string* points = line->Attribute("points");
        ASSERT_NE(points, nullptr);
        std::istringstream in(*points);
        double x = 0;
        double y = 0;
        char comma = 0;
        while (in >> x >> comma >> y) {
            EXPECT_TRUE(x >= 0 && x <= width && y >= 0 && y <= height) << x << "," << y;
        }
    }
}

// Each row strains the scale. −1e308 to 1e308 differ by more than the largest double, so their
// span overflows to infinity; a NaN value, huge equal values, and very long CJK and Latin legend
// names must still stay inside the drawing.
INSTANTIATE_TEST_SUITE_P(
    Values, ChartBoundsTest,
    testing::Values(ExtremeCase{"Billions", {{0, 1234567890}, {24, 1934567890}}, "k"},
                    ExtremeCase{"AllAtOneHugeValue", {{0, 1e15}, {24, 1e15}}, "k"},
                    ExtremeCase{"FarApart", {{0, -1e308}, {24, 1e308}}, "k"},
                    ExtremeCase{"NotANumber", {{0, std::numeric_limits<double>::quiet_NaN()}, {24, 3}}, "k"},
                    ExtremeCase{"Negative", {{0, -5}, {24, -50}}, "k"},
                    ExtremeCase{
                        "LongKeyword",
                        {{0, 1}, {24, 2}},
                        "一个非常非常长的关键字，长到一行图例放不下，还要更长一些才行，再长一点点，直到超出图宽"},
                    ExtremeCase{"LongLatinKeyword", {{0, 1}, {24, 2}}, std::string(200, 'w')}),
    test::CaseName());

// A chart whose every answer is one value at the edge of the doubles: the axis padded
// around it must stay finite, or every mark would be placed at "nan".
class OneEdgeValueTest : public testing::TestWithParam<double> {};

// Each edge value is drawn both as a single point and as two equal points, and each must give
// exactly one mark, a dot or a line.
TEST_P(OneEdgeValueTest, PlacesItsMarksInsideTheDrawing)
{
    for (const std::vector<PointAt>& points :
         {std::vector<PointAt>{{0, GetParam()}}, std::vector<PointAt>{{0, GetParam()}, {24, GetParam()}}}) {
        const std::string svg = SvgChart(OneSeries(points));
        for (const char* broken : {"nan", "inf"})
            EXPECT_EQ(svg.find(broken), std::string::npos) << broken;
        const test::MarkupRead read = test::ReadMarkup(svg);
        ASSERT_TRUE(read.root) << read.problem;
        const double width = NumberOf(*read.root, "width");
        const double height = NumberOf(*read.root, "height");
        const Drawn drawn = ReadDrawing(svg);
        std::vector<Spot> marks = drawn.dots;
        for (const std::vector<Spot>& line : drawn.lines)
            marks.insert(marks.end(), line.begin(), line.end());
        EXPECT_EQ(drawn.dots.size() + drawn.lines.size(), 1U);
        for (const Spot& mark : marks)
            EXPECT_TRUE(mark.x >= 0 && mark.x <= width && mark.y >= 0 && mark.y <= height) << mark.x << "," << mark.y;
    }
}

// lowest() is the negative of max(), and −0.0 checks that a signed zero is padded like any other
// single value.
INSTANTIATE_TEST_SUITE_P(Values, OneEdgeValueTest,
                         testing::Values(std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(),
                                         -1e308, 1e308, -0.0));

TEST(ChartsOfSiteTest, DrawsEachSeriesThatHasAnAnswer)
{
    const ReportData report = test::TwoSitesReport();
    ASSERT_EQ(report.sites.size(), 2U);

    const std::vector<ChartSpec> shop = ChartsOfSite(report.sites[0]);
    std::vector<std::string> titles;
    titles.reserve(shop.size());
    for (const ChartSpec& chart : shop)
        titles.push_back(chart.title);
    // The shop has data in every series, so all four charts appear in this order.
    EXPECT_EQ(titles, (std::vector<std::string>{"收录", "反链", "权重", "关键字排名"}));
    ASSERT_EQ(shop.size(), 4U);
    // Only the keyword ranking chart uses the page axis.
    EXPECT_FALSE(shop[0].pages);
    EXPECT_TRUE(shop[3].pages);
    ASSERT_EQ(shop[3].series.size(), 2U);
    EXPECT_EQ(shop[3].series[0].name, "跑鞋");
    EXPECT_EQ(shop[3].series[1].name, "袜子");
    // The second keyword's gap stays in its series, so it holds 3 points, one of them empty.
    EXPECT_EQ(shop[3].series[1].points.size(), 3U);

    // The blog has only 收录; a series of gaps alone is no chart.
    SiteReport blog = report.sites[1];
    // Backlinks made only of gaps, and a keyword whose series is a single gap, must each produce
    // no chart.
    blog.backlinks = test::SeriesOf({{0, std::nullopt}, {24, std::nullopt}});
    blog.keywords.push_back({"k", std::nullopt, std::nullopt, {}, std::nullopt, test::SeriesOf({{0, std::nullopt}})});
    const std::vector<ChartSpec> charts = ChartsOfSite(blog);
    ASSERT_EQ(charts.size(), 1U);
    EXPECT_EQ(charts[0].title, "收录");
}

}  // namespace
}  // namespace tarvelo
