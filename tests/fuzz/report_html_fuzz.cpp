// ReportHtml and SvgChart: whatever bytes a domain or a keyword holds and whatever
// numbers a series holds, the report reads back as well-formed markup, the domain and the
// keyword come back as the same text and never as markup, and every point drawn lies
// inside its chart.

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "report/report_charts.h"
#include "report/report_html.h"
#include "support/markup_reader.h"
#include "text/codepage.h"

namespace {

using tarvelo::fuzz::Check;

// A text as markup can hold it: the controls a reader refuses become U+FFFD.
std::string AsMarkupText(const std::string& gbk)
{
    std::string text;
    for (const char c : tarvelo::GbkToUtf8(gbk)) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            text += "\xEF\xBF\xBD";
        else
            text += c;
    }
    return text;
}

bool HasText(const tarvelo::test::MarkupNode& root, std::string_view element, const std::string& text)
{
    for (const tarvelo::test::MarkupNode* node : root.Find(element)) {
        if (node->AllText() == text)
            return true;
    }
    return false;
}

// A series read from the input: a step in hours and a value of any bits (not a number,
// infinite, huge) or a gap, per point.
std::vector<tarvelo::SeriesPoint> SeriesFrom(tarvelo::fuzz::FuzzInput& input, std::size_t most)
{
    std::vector<tarvelo::SeriesPoint> points;
    auto at = std::chrono::system_clock::time_point{} + std::chrono::hours{490'000};
    while (points.size() < most && input.Rest().size() >= 1 + sizeof(double)) {
        const std::uint8_t step = input.Byte();
        double value = 0;
        std::memcpy(&value, input.Rest().data(), sizeof value);
        for (std::size_t skip = 0; skip < sizeof value; ++skip)
            static_cast<void>(input.Byte());
        at += std::chrono::hours{step >> 1};
        points.push_back({at, (step & 1U) != 0 ? std::nullopt : std::optional<double>(value)});
    }
    return points;
}

const std::string& AttributeOf(const tarvelo::test::MarkupNode& node, const char* attribute)
{
    const std::string* value = node.Attribute(attribute);
    Check(value != nullptr, "a chart's element has the attributes that place it");
    return *value;
}

void CheckInside(const tarvelo::test::MarkupNode& svg)
{
    const double width = std::stod(AttributeOf(svg, "width"));
    const double height = std::stod(AttributeOf(svg, "height"));
    const auto inside = [&](double x, double y) { return x >= 0 && x <= width && y >= 0 && y <= height; };
    for (const tarvelo::test::MarkupNode* dot : svg.Find("circle")) {
        Check(inside(std::stod(AttributeOf(*dot, "cx")), std::stod(AttributeOf(*dot, "cy"))), "a dot lies inside");
    }
    for (const tarvelo::test::MarkupNode* line : svg.Find("polyline")) {
        const char* at = AttributeOf(*line, "points").c_str();
        char* end = nullptr;
        for (;;) {
            const double x = std::strtod(at, &end);
            if (end == at)
                break;
            Check(*end == ',', "a point is x,y");
            at = end + 1;
            const double y = std::strtod(at, &end);
            Check(end != at && inside(x, y), "a line's point lies inside");
            at = end;
        }
        Check(*at == '\0', "a line's points read to the end");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tarvelo::fuzz::FuzzInput input(data, size);
    const std::uint8_t form = input.Byte();
    tarvelo::SiteReport site;
    site.domain = input.Text(48);
    const std::string keyword = input.Text(48);
    site.passesWithSite = form;
    site.inclusion = SeriesFrom(input, 24);
    site.keywords.push_back({keyword, std::nullopt, std::nullopt, {}, std::nullopt, SeriesFrom(input, 24)});
    tarvelo::ReportData report;
    report.sites.push_back(site);

    const tarvelo::test::MarkupRead read = tarvelo::test::ReadMarkup(tarvelo::ReportHtml(report));
    Check(read.root.has_value(), "the report is well-formed");
    const tarvelo::test::MarkupNode& root = *read.root;
    Check(root.Find("script").empty(), "no script");
    const std::string domain = AsMarkupText(site.domain);
    Check(HasText(root, "h2", domain), "the domain comes back as the site's heading");
    Check(HasText(root, "a", domain), "the domain comes back as the summary's link");
    Check(HasText(root, "td", AsMarkupText(keyword)), "the keyword comes back in its table");
    for (const tarvelo::test::MarkupNode* svg : root.Find("svg"))
        CheckInside(*svg);

    // The same series as a ranking, alone.
    tarvelo::ChartSpec chart{"关键字排名", {{AsMarkupText(keyword), site.inclusion}}, (form & 1U) != 0};
    const tarvelo::test::MarkupRead drawn = tarvelo::test::ReadMarkup(tarvelo::SvgChart(chart));
    Check(drawn.root.has_value(), "a chart is well-formed");
    CheckInside(*drawn.root);
    return 0;
}
