/*
 * Builds the report as one HTML string and writes it to a file. ReportHtml emits the head (title,
 * the fixed stylesheet plus one colour rule per cell mark), a header with the intro lines, a
 * summary table linking to each site, then one section per site in report.sites order. AppendSite
 * adds headings, the values table, SVG charts from ChartsOfSite and SvgChart, and the keyword
 * table. Texts from the model go through AppendEscaped; only fixed strings (tags, class names,
 * anchors, mark symbols, colours) go in raw. ExpectedSize reserves the buffer up front.
 */
#include "report/report_html.h"

#include <string_view>

#include "files/atomic_file.h"
#include "report/markup_text.h"
#include "report/report_charts.h"
#include "report/report_tables.h"

namespace tarvelo {
namespace {

// The whole look, in the head, so the file needs nothing beside it. Wide tables scroll
// sideways on a phone; charts shrink to the width; print keeps the colours and does not
// split a table row or a chart across pages.
constexpr std::string_view kStyle = R"(
html { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
body { margin: 0 auto; padding: 16px; max-width: 1000px; color: #222; background: #fff;
  font-family: "Noto Sans CJK SC", "Noto Sans SC", "Microsoft YaHei", "PingFang SC", sans-serif;
  font-size: 15px; line-height: 1.5; }
h1 { font-size: 1.6em; margin: 0.2em 0 0.4em; }
h2 { font-size: 1.3em; margin: 1.6em 0 0.4em; padding-bottom: 0.2em; border-bottom: 2px solid #1f77b4;
  overflow-wrap: anywhere; }
h3 { font-size: 1.05em; margin: 1.2em 0 0.4em; }
p { margin: 0.3em 0; }
a { color: #1f5fa0; }
.intro { color: #444; }
.wrap { overflow-x: auto; -webkit-overflow-scrolling: touch; margin: 0.4em 0 0.8em; }
table { border-collapse: collapse; min-width: 100%; }
th, td { border: 1px solid #ccc; padding: 4px 8px; text-align: left; white-space: nowrap; }
th { background: #eef3f8; }
tr:nth-child(even) td { background: #fafafa; }
.mark { font-weight: bold; }
figure { margin: 0.6em 0; }
svg { display: block; max-width: 100%; height: auto; }
@media (max-width: 600px) {
  body { padding: 8px; font-size: 14px; }
  th, td { padding: 3px 5px; }
}
@page { size: A4; margin: 14mm; }
@media print {
  body { max-width: none; padding: 0; font-size: 10.5pt; }
  .wrap { overflow: visible; }
  table, figure, tr, svg { break-inside: avoid; page-break-inside: avoid; }
  h2, h3 { break-after: avoid; page-break-after: avoid; }
  section.site { break-before: page; page-break-before: always; }
}
)";

// One entry point, so every text in the page is escaped the same way.
void AppendText(std::string& html, std::string_view utf8)
{
    AppendEscaped(html, utf8);
}

// The tag goes in raw and must be a fixed name; only the content is escaped.
void AppendElement(std::string& html, std::string_view tag, std::string_view utf8)
{
    html += '<';
    html += tag;
    html += '>';
    AppendText(html, utf8);
    html += "</";
    html += tag;
    html += ">\n";
}

// A mark is shown by a shape and a colour both, so it reads in black and white too.
std::string_view MarkClass(CellMark mark)
{
    // kNone breaks out to an empty view, which gives a plain <td> with no class.
    switch (mark) {
    case CellMark::kNone:
        break;
    case CellMark::kUp:
        return "up";
    case CellMark::kDown:
        return "down";
    case CellMark::kChanged:
        return "changed";
    case CellMark::kGap:
        return "gap";
    }
    return {};
}

// 1-based: "site-1" for index 0. Both the section ids and the summary links are built here, so
// they match.
std::string SiteAnchor(std::size_t index)
{
    return "site-" + std::to_string(index + 1);
}

// The summary's first column names a site and links to its section.
enum class SiteLinks : std::uint8_t { kNone, kFirstColumn };

void AppendTable(std::string& html, const ReportTable& table, SiteLinks links)
{
    html += "<div class=\"wrap\"><table>\n<thead><tr>";
    for (const std::string& caption : table.header) {
        html += "<th scope=\"col\">";
        AppendText(html, caption);
        html += "</th>";
    }
    html += "</tr></thead>\n<tbody>\n";
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
        html += "<tr>";
        for (std::size_t column = 0; column < table.rows[row].size(); ++column) {
            const ReportCell& cell = table.rows[row][column];
            // The class colours the cell through the td rules made in ReportHtml.
            const std::string_view cls = MarkClass(cell.mark);
            html += cls.empty() ? "<td>" : "<td class=\"";
            if (!cls.empty()) {
                html += cls;
                html += "\">";
            }
            // The symbol goes before the text and outside the link, so only the site's text is
            // clickable.
            if (const std::string_view symbol = MarkSymbol(cell.mark); !symbol.empty()) {
                html += "<span class=\"mark\">";
                html += symbol;
                html += "</span> ";
            }
            // Row r links to "site-(r+1)", the section AppendSite makes for index r, so summary
            // rows must follow report.sites order.
            const bool link = links == SiteLinks::kFirstColumn && column == 0;
            if (link) {
                html += "<a href=\"#";
                html += SiteAnchor(row);
                html += "\">";
            }
            AppendText(html, cell.text);
            if (link)
                html += "</a>";
            html += "</td>";
        }
        html += "</tr>\n";
    }
    html += "</tbody>\n</table></div>\n";
}

// In print, each site section starts a new page (section.site in kStyle). The charts heading
// appears only when there are charts; the keyword heading always does.
void AppendSite(std::string& html, const SiteReport& site, std::size_t index)
{
    html += R"(<section class="site" id=")";
    html += SiteAnchor(index);
    html += "\">\n";
    AppendElement(html, "h2", SiteHeading(site));
    AppendElement(html, "p", SiteNote(site));
    AppendElement(html, "h3", "数值");
    AppendTable(html, SiteValuesTable(site), SiteLinks::kNone);
    const std::vector<ChartSpec> charts = ChartsOfSite(site);
    if (!charts.empty()) {
        AppendElement(html, "h3", "走势");
        for (const ChartSpec& chart : charts) {
            html += "<figure>\n";
            html += SvgChart(chart);
            html += "</figure>\n";
        }
    }
    AppendElement(html, "h3", "关键字排名");
    // With no keywords, a sentence stands in for an empty table.
    if (site.keywords.empty())
        AppendElement(html, "p", "没有关键字。");
    else
        AppendTable(html, KeywordTable(site), SiteLinks::kNone);
    html += "</section>\n";
}

// A rough size of the document, so it grows in a few steps rather than many.
std::size_t ExpectedSize(const ReportData& report)
{
    // Example: one site with 10 points in each of its three series and 2 keywords of 10 pages each
    // gives 30 + 2 * (10 + 32) = 114 points and 16384 + 6144 + 1368 = 23896 bytes.
    std::size_t size = 16384;
    for (const SiteReport& site : report.sites) {
        std::size_t points = site.inclusion.size() + site.backlinks.size() + site.weight.size();
        for (const KeywordReport& keyword : site.keywords)
            points += keyword.pages.size() + 32;
        size += 6144 + points * 12;
    }
    return size;
}

}  // namespace

std::string ReportHtml(const ReportData& report)
{
    std::string html;
    html.reserve(ExpectedSize(report));
    html +=
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\"/>\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n";
    AppendElement(html, "title", ReportTitle());
    html += "<style>";
    html += kStyle;
    // The mark colours come from MarkColour, so the HTML and any other user of it agree. kNone is
    // left out because it has no class.
    for (const CellMark mark : {CellMark::kUp, CellMark::kDown, CellMark::kChanged, CellMark::kGap}) {
        html += "td.";
        html += MarkClass(mark);
        html += " { color: ";
        html += MarkColour(mark);
        html += "; }\n";
    }
    html += "</style>\n</head>\n<body>\n<header>\n";
    AppendElement(html, "h1", ReportTitle());
    for (const std::string& line : ReportIntroLines(report)) {
        html += "<p class=\"intro\">";
        AppendText(html, line);
        html += "</p>\n";
    }
    html += "</header>\n";
    // With no sites, the summary section is left out entirely.
    if (!report.sites.empty()) {
        html += "<section id=\"summary\">\n";
        AppendElement(html, "h2", "概览");
        AppendTable(html, SummaryTable(report), SiteLinks::kFirstColumn);
        html += "</section>\n";
    }
    // The index passed here becomes the section's anchor, matching the summary links.
    for (std::size_t index = 0; index < report.sites.size(); ++index)
        AppendSite(html, report.sites[index], index);
    html += "</body>\n</html>\n";
    return html;
}

std::optional<std::string> WriteReportHtml(const ReportData& report, const std::filesystem::path& file)
{
    // The whole document is built before the write starts; success returns no message.
    const FileWriteResult written = WriteFileAtomically(file, ReportHtml(report));
    if (written.ok)
        return std::nullopt;
    // On failure, returns a message naming the path and the failure text.
    return "报告没能写到“" + file.string() + "”，原有文件没有改动：" + WriteFailureText(written);
}

}  // namespace tarvelo
