/*
 * Turns a built ReportData into the UTF-8 words and tables that both the HTML and the PDF print,
 * converting GBK text and formatting numbers and local times. The table builders (SummaryTable,
 * SiteValuesTable, KeywordTable) fill each row with ReportCell values made by the cell helpers.
 * Those helpers turn a ChangeDirection into a CellMark and show a missing answer as a grey dash
 * gap. ReportIntroLines and SiteNote add the prose lines around the tables. No state is shared
 * beyond the constants.
 */
#include "report/report_tables.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <iterator>

#include "changes/metric.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

// What a cell shows when nothing was answered.
constexpr std::string_view kNoValue = "—";

// Numbers beyond this are shown rounded to whole units: hundredths would overflow.
constexpr double kLargestWithHundredths = 1e15;

// Formats `at` in local time with a strftime `format`. It falls back to the dash when localtime_r
// fails or the text does not fit the 32-byte buffer (strftime returns 0).
std::string LocalText(std::chrono::system_clock::time_point at, const char* format)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return std::string(kNoValue);
    char text[32] = {};
    if (std::strftime(text, sizeof text, format, &local) == 0)
        return std::string(kNoValue);
    return text;
}

// The cell used wherever a first or latest answer is missing, so the renderers can grey it out.
ReportCell GapCell()
{
    return {std::string(kNoValue), CellMark::kGap};
}

// kSame maps to kNone, so an unchanged value carries no symbol or colour.
CellMark MarkOf(ChangeDirection direction)
{
    switch (direction) {
    case ChangeDirection::kSame:
        break;
    case ChangeDirection::kBetter:
        return CellMark::kUp;
    case ChangeDirection::kWorse:
        return CellMark::kDown;
    case ChangeDirection::kChanged:
        return CellMark::kChanged;
    }
    return CellMark::kNone;
}

// Indexes `values` by the Metric's underlying number, the same order the model fills it in.
const ReportValue& ValueOf(const SiteReport& site, Metric metric)
{
    return site.values[static_cast<std::size_t>(metric)];
}

// True only when both ends exist and both read as numbers; only then can a difference be shown.
bool BothNumbers(const ReportValue& value)
{
    return value.first && value.latest && value.first->number && value.latest->number;
}

// A value as a cell shows it: the number it reads as, else its text.
std::string ValueText(const ComparedValue& value)
{
    if (value.number)
        return NumberText(*value.number);
    return GbkToUtf8(value.text);
}

ReportCell ValueCell(const std::optional<ComparedValue>& value)
{
    if (!value)
        return GapCell();
    return {ValueText(*value), CellMark::kNone};
}

// The change of a value from the span's start to its latest answer, in the words the
// comparison of two passes uses, with the difference where both are numbers.
ReportCell ChangeCell(const ReportValue& value)
{
    // Without both ends there is no change to report, even if one end is present.
    if (!value.first || !value.latest)
        return GapCell();
    const CellMark mark = MarkOf(value.direction);
    switch (value.direction) {
    case ChangeDirection::kSame:
        return {"相同", mark};
    case ChangeDirection::kChanged:
        return {"改变", mark};
    case ChangeDirection::kBetter:
    case ChangeDirection::kWorse:
        break;
    }
    std::string text = value.direction == ChangeDirection::kBetter ? "变大" : "变小";
    // The difference is latest minus first: first 100 and latest 156 gives "变大 +56". A value whose
    // text did not read as a number shows only the word.
    if (BothNumbers(value))
        text += " " + SignedNumberText(*value.latest->number - *value.first->number);
    return {std::move(text), mark};
}

// The summary's cell of a metric: the latest value with its change in brackets.
ReportCell SummaryCell(const ReportValue& value)
{
    // With a latest value but no first, the value is shown without a mark, since there is nothing
    // to compare it with.
    if (!value.latest)
        return GapCell();
    ReportCell cell{ValueText(*value.latest), value.first ? MarkOf(value.direction) : CellMark::kNone};
    // An unchanged value shows just its latest text, with no bracketed change.
    if (!value.first || value.direction == ChangeDirection::kSame)
        return cell;
    if (BothNumbers(value))
        cell.text += " (" + SignedNumberText(*value.latest->number - *value.first->number) + ")";
    else
        cell.text += " (改变)";
    return cell;
}

std::string RankText(const KeywordRank& rank)
{
    return GbkToUtf8(RankValueText(rank));
}

ReportCell RankCell(const std::optional<KeywordRank>& rank)
{
    if (!rank)
        return GapCell();
    return {RankText(*rank), CellMark::kNone};
}

ReportCell RankChangeCell(const KeywordReport& keyword)
{
    if (!keyword.first || !keyword.latest)
        return GapCell();
    const CellMark mark = MarkOf(keyword.direction);
    // Any direction other than better or worse reads "相同", but the cell keeps the mark MarkOf
    // gives that direction.
    if (keyword.direction != ChangeDirection::kBetter && keyword.direction != ChangeDirection::kWorse)
        return {"相同", mark};
    std::string text = keyword.direction == ChangeDirection::kBetter ? "前进" : "后退";
    // Pages apart is only a distance when both were on a page.
    if (keyword.first->state == RankState::kPage && keyword.latest->state == RankState::kPage)
        text += " " + std::to_string(std::abs(keyword.latest->page - keyword.first->page)) + " 页";
    return {std::move(text), mark};
}

ReportCell BestCell(const std::optional<int>& best)
{
    if (!best)
        return GapCell();
    // The page number that stands for "not ranked". Any best page at or beyond it is shown as not
    // ranked rather than as a page number.
    const std::optional<int> beyond = RankPageValue(KeywordRank{{}, RankState::kNotRanked, 0});
    const KeywordRank rank =
        *best >= *beyond ? KeywordRank{{}, RankState::kNotRanked, 0} : KeywordRank{{}, RankState::kPage, *best};
    return {RankText(rank), CellMark::kNone};
}

// The summary's keyword cell: how many are on the first page now, and how many moved.
ReportCell KeywordSummaryCell(const SiteReport& site)
{
    if (site.keywords.empty())
        return {"无关键字", CellMark::kNone};
    // Only keywords with a latest answer are counted, but the denominator after "首页" is every
    // keyword of the site. So 2 on page one out of 5 keywords, of which 1 was never answered,
    // reads "首页 2/5".
    int answered = 0;
    int firstPage = 0;
    int up = 0;
    int down = 0;
    for (const KeywordReport& keyword : site.keywords) {
        if (!keyword.latest)
            continue;
        ++answered;
        if (keyword.latest->state == RankState::kPage && keyword.latest->page == 1)
            ++firstPage;
        if (keyword.first && keyword.direction == ChangeDirection::kBetter)
            ++up;
        if (keyword.first && keyword.direction == ChangeDirection::kWorse)
            ++down;
    }
    // Keywords exist but none was ever answered, so nothing can be summed up.
    if (answered == 0)
        return GapCell();
    std::string text = "首页 " + std::to_string(firstPage) + "/" + std::to_string(site.keywords.size());
    if (up > 0)
        text += "，前进 " + std::to_string(up);
    if (down > 0)
        text += "，后退 " + std::to_string(down);
    CellMark mark = CellMark::kNone;
    // Movement both ways at once is marked as a mixed change rather than up or down.
    if (up > 0 && down > 0)
        mark = CellMark::kChanged;
    else if (up > 0)
        mark = CellMark::kUp;
    else if (down > 0)
        mark = CellMark::kDown;
    return {std::move(text), mark};
}

// "有 12 个格子（共 840 个）未能查到…" or that every cell was checked.
std::string CellsLine(int checked, int unchecked)
{
    // Zero or fewer checked cells means nothing ran, whatever the unchecked count says.
    if (checked <= 0)
        return "没有查过任何一项。";
    if (unchecked <= 0)
        return "全部 " + std::to_string(checked) + " 个格子都已查到。";
    return "有 " + std::to_string(unchecked) + " 个格子（共 " + std::to_string(checked)
           + " 个）未能查到：查询失败或被拦截，图中留空，不计为 0。";
}

}  // namespace

std::string NumberText(double value)
{
    // NaN and infinities show as the dash, like a missing answer.
    if (!std::isfinite(value))
        return std::string(kNoValue);
    const double magnitude = std::fabs(value);
    // Room for the largest double's 309 digits and two decimals.
    char written[400];
    // Below 1e15 the value is rounded to hundredths; above it, to whole units. The sign is dropped
    // here and added back later from `value`.
    const bool hundredths = magnitude < kLargestWithHundredths;
    const double rounded = hundredths ? std::round(magnitude * 100.0) / 100.0 : std::round(magnitude);
    const char* const end =
        std::to_chars(std::begin(written), std::end(written), rounded, std::chars_format::fixed, hundredths ? 2 : 0)
            .ptr;
    // The digits to_chars wrote, such as "1234.50", without a terminating zero.
    std::string_view number(written, static_cast<std::size_t>(end - std::begin(written)));
    std::string_view fraction;
    if (const std::size_t point = number.find('.'); point != std::string_view::npos) {
        fraction = number.substr(point + 1);
        number = number.substr(0, point);
        // Trailing zeros of the decimals are dropped: "1234.50" keeps "5", and "3.00" keeps none,
        // so no point is printed.
        while (!fraction.empty() && fraction.back() == '0')
            fraction.remove_suffix(1);
    }
    // The minus is shown only when the rounded magnitude is not zero, so -0.004 prints "0" rather
    // than "-0".
    std::string text = value < 0 && rounded != 0 ? "-" : "";
    for (std::size_t i = 0; i < number.size(); ++i) {
        // A comma goes before each digit that starts a group of three counted from the right.
        // "1234" gets one before the "2", giving "1,234".
        if (i > 0 && (number.size() - i) % 3 == 0)
            text += ',';
        text += number[i];
    }
    if (!fraction.empty()) {
        text += '.';
        text += fraction;
    }
    return text;
}

std::string SignedNumberText(double value)
{
    std::string text = NumberText(value);
    // A positive value that rounds to "0", such as 0.004, gets no plus sign.
    if (value > 0 && text != "0")
        text.insert(0, "+");
    return text;
}

std::string LocalMinuteText(std::chrono::system_clock::time_point at)
{
    return LocalText(at, "%Y-%m-%d %H:%M");
}

std::string LocalDayText(std::chrono::system_clock::time_point at)
{
    return LocalText(at, "%Y-%m-%d");
}

std::string_view MarkSymbol(CellMark mark)
{
    switch (mark) {
    case CellMark::kUp:
        return "▲";
    case CellMark::kDown:
        return "▼";
    case CellMark::kChanged:
        return "◆";
    case CellMark::kNone:
    case CellMark::kGap:
        break;
    }
    // kNone and kGap have no symbol, so the caller prints the text alone.
    return {};
}

std::string_view MarkColour(CellMark mark)
{
    switch (mark) {
    case CellMark::kUp:
        return "#1a7f37";
    case CellMark::kDown:
        return "#c62828";
    case CellMark::kChanged:
        return "#9a6200";
    case CellMark::kGap:
        return "#888888";
    case CellMark::kNone:
        break;
    }
    // kNone has no colour; kGap is grey without a symbol.
    return {};
}

std::string ReportTitle()
{
    return "网站查询报告";
}

std::vector<std::string> ReportIntroLines(const ReportData& report)
{
    std::vector<std::string> lines;
    const std::string sites = std::to_string(report.sites.size()) + " 个网站";
    // With no passes the span and cell lines are skipped, but the site count and the time the
    // report was made are still given.
    if (report.passes.empty()) {
        lines.emplace_back("所选范围内没有查询记录。");
        lines.push_back("共 " + sites + "。");
    } else {
        const std::string first = LocalMinuteText(report.passes.front().startedAt);
        const std::string last = LocalMinuteText(report.passes.back().startedAt);
        // One pass shows its single start time; several show the first and last starts, relying on
        // `passes` being oldest first.
        lines.push_back(report.passes.size() == 1 ? "查询时间：" + first : "时间范围：" + first + " 至 " + last);
        std::string count = "共 " + sites + "，" + std::to_string(report.passes.size()) + " 次查询";
        int cutShort = 0;
        for (const ReportPass& pass : report.passes)
            cutShort += pass.cutShort ? 1 : 0;
        if (cutShort > 0)
            count += "（其中 " + std::to_string(cutShort) + " 次没有查完）";
        lines.push_back(count + "。");
        lines.push_back(CellsLine(report.checkedCells, report.uncheckedCells));
        // Values read with other rules may differ for that reason alone: say where.
        std::string rules;
        // A pass with empty rules is skipped, so it neither reports a change nor resets the
        // comparison. A line appears only when a known rule text differs from the last known one
        // before it.
        for (const ReportPass& pass : report.passes) {
            if (pass.rules.empty())
                continue;
            if (!rules.empty() && pass.rules != rules)
                lines.push_back("自 " + LocalMinuteText(pass.startedAt) + " 的查询起，读页面的规则改为“" + pass.rules
                                + "”。");
            rules = pass.rules;
        }
    }
    lines.push_back("报告生成于 " + LocalMinuteText(report.madeAt) + "。");
    return lines;
}

ReportTable SummaryTable(const ReportData& report)
{
    // The summary's four metric columns, in the order of their headers; each row below follows the
    // same order.
    static constexpr std::array<Metric, 4> kShown{Metric::kInclusion, Metric::kBacklinks, Metric::kWeight,
                                                  Metric::kTraffic};
    ReportTable table;
    table.header.emplace_back("网址");
    for (const Metric metric : kShown)
        table.header.emplace_back(MetricCaption(metric));
    table.header.emplace_back("关键字");
    table.rows.reserve(report.sites.size());
    for (const SiteReport& site : report.sites) {
        std::vector<ReportCell> row;
        row.reserve(table.header.size());
        // The row is built in header order: site, the four metrics, then the keyword summary, so
        // it is exactly as long as the header.
        row.push_back({SiteHeading(site), CellMark::kNone});
        for (const Metric metric : kShown)
            row.push_back(SummaryCell(ValueOf(site, metric)));
        row.push_back(KeywordSummaryCell(site));
        table.rows.push_back(std::move(row));
    }
    return table;
}

std::string SiteHeading(const SiteReport& site)
{
    return GbkToUtf8(site.domain);
}

std::string SiteNote(const SiteReport& site)
{
    // A site that no pass in the span finished still gets a note, in place of the counts.
    if (site.passesWithSite <= 0)
        return "所选范围内没有这个网站的查询记录。";
    return std::to_string(site.passesWithSite) + " 次查询查过这个网站。"
           + CellsLine(site.checkedCells, site.uncheckedCells);
}

ReportTable SiteValuesTable(const SiteReport& site)
{
    ReportTable table;
    table.header = {"指标", "开始", "最新", "变化"};
    // Walks the first kReportValueCount Metric values, the same entries that ValueOf reads from
    // `values`.
    for (int index = 0; index < kReportValueCount; ++index) {
        const auto metric = static_cast<Metric>(index);
        const ReportValue& value = ValueOf(site, metric);
        table.rows.push_back({{std::string(MetricCaption(metric)), CellMark::kNone},
                              ValueCell(value.first),
                              ValueCell(value.latest),
                              ChangeCell(value)});
    }
    return table;
}

ReportTable KeywordTable(const SiteReport& site)
{
    ReportTable table;
    table.header = {"关键字", "开始", "最新", "变化", "最好"};
    table.rows.reserve(site.keywords.size());
    // Rows follow the order of `site.keywords`, which is the order of the latest keyword field.
    for (const KeywordReport& keyword : site.keywords) {
        table.rows.push_back({{GbkToUtf8(keyword.keyword), CellMark::kNone},
                              RankCell(keyword.first),
                              RankCell(keyword.latest),
                              RankChangeCell(keyword),
                              BestCell(keyword.best)});
    }
    return table;
}

}  // namespace tarvelo
