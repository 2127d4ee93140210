#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "changes/value_change.h"
#include "report/report_model.h"

namespace tarvelo {

// The report's words and tables, UTF-8 and not escaped, so the HTML and the PDF say the
// same thing; each face escapes or lays them out its own way.

enum class CellMark : std::uint8_t {
    kNone = 0,
    kUp,       // better: a count grew, a keyword moved up
    kDown,     // worse
    kChanged,  // a text changed
    kGap,      // nothing answered
};

// How a mark looks, the same in the HTML and the PDF: a symbol ("▲", "▼", "◆"; none for
// kNone and kGap) and a colour "#rrggbb" (none for kNone), dark enough to read on white
// paper. The symbol tells the way in black and white too.
std::string_view MarkSymbol(CellMark mark);
std::string_view MarkColour(CellMark mark);

struct ReportCell {
    std::string text;
    CellMark mark = CellMark::kNone;
};

struct ReportTable {
    std::vector<std::string> header;
    std::vector<std::vector<ReportCell>> rows;  // each as long as the header
};

// A number as the report shows it: thousands separated, at most two decimals ("1,234",
// "3.5"); a change also shows its sign ("+56", "-3").
std::string NumberText(double value);
std::string SignedNumberText(double value);
// A moment in local time to the minute: "2026-12-01 08:00"; the day alone: "2026-12-01".
std::string LocalMinuteText(std::chrono::system_clock::time_point at);
std::string LocalDayText(std::chrono::system_clock::time_point at);

// The report's title, and the lines under it: the span (first and last pass), the
// number of sites and passes, and how many cells could not be checked.
std::string ReportTitle();
std::vector<std::string> ReportIntroLines(const ReportData& report);

// The summary: a line per site, each metric now and its change.
ReportTable SummaryTable(const ReportData& report);
// A site's section: its heading, a line on its passes and unchecked cells, its values
// (first, latest, change) and its keywords (first, latest, change, best).
std::string SiteHeading(const SiteReport& site);
std::string SiteNote(const SiteReport& site);
ReportTable SiteValuesTable(const SiteReport& site);
ReportTable KeywordTable(const SiteReport& site);

}  // namespace tarvelo
