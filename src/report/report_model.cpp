#include "report/report_model.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "sitelist/split_text.h"

namespace tarvelo {
namespace {

using SystemTime = std::chrono::system_clock::time_point;

// A row of the site in one pass of the span.
struct DatedRow {
    SystemTime at;  // when its pass started
    const RowSnapshot* row = nullptr;
};

const CellOutcome& OutcomeAt(const RowSnapshot& row, int column)
{
    return row.outcomes[static_cast<std::size_t>(column)];
}

bool Unchecked(Outcome outcome)
{
    return IsProblem(outcome);
}

// The number a chart shows for the cell, or a gap: a value only where the page was read
// and the text holds a number. A cell whose look-up did not run gives no point at all.
void AddPoint(std::vector<SeriesPoint>& series, const DatedRow& dated, Metric metric)
{
    const int column = MetricColumn(metric);
    const Outcome outcome = OutcomeAt(*dated.row, column).outcome;
    if (outcome == Outcome::kNotRun)
        return;
    SeriesPoint point{dated.at, std::nullopt};
    if (outcome == Outcome::kAnswered || outcome == Outcome::kAbsent)
        point.value = ValueOfText(metric, dated.row->cells[static_cast<std::size_t>(column)]).number;
    series.push_back(point);
}

ReportValue ValueOverSpan(Metric metric, const std::vector<DatedRow>& rows)
{
    ReportValue value;
    value.metric = metric;
    // From either end: a year of passes needs only the answers nearest its two ends.
    for (const DatedRow& dated : rows) {
        if ((value.first = AnsweredValue(*dated.row, metric)))
            break;
    }
    for (std::size_t i = rows.size(); i-- > 0;) {
        if ((value.latest = AnsweredValue(*rows[i].row, metric))) {
            value.latestAt = rows[i].at;
            break;
        }
    }
    if (value.first && value.latest)
        value.direction = CompareValues(metric, *value.first, *value.latest);
    return value;
}

void AddKeywords(std::vector<std::string>& keywords, const std::vector<std::string>& field)
{
    for (const std::string& keyword : field) {
        if (std::find(keywords.begin(), keywords.end(), keyword) == keywords.end())
            keywords.push_back(keyword);
    }
}

KeywordReport KeywordOverSpan(std::string keyword, const std::vector<DatedRow>& rows,
                              const std::vector<std::vector<std::string>>& fields)
{
    KeywordReport report;
    report.keyword = std::move(keyword);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowSnapshot& row = *rows[i].row;
        // A pass whose ranking did not run, or ran before the keyword was in the field,
        // did not search it.
        if (OutcomeAt(row, kColumnKeywordRanking).outcome == Outcome::kNotRun
            || std::find(fields[i].begin(), fields[i].end(), report.keyword) == fields[i].end())
            continue;
        SeriesPoint point{rows[i].at, std::nullopt};
        if (const std::optional<KeywordRank> rank = RankOf(row, report.keyword)) {
            const std::optional<int> page = RankPageValue(*rank);
            point.value = page;
            if (page)
                report.best = std::min(report.best.value_or(*page), *page);
            if (!report.first)
                report.first = rank;
            report.latest = rank;
        }
        report.pages.push_back(point);
    }
    if (report.first && report.latest)
        report.direction = CompareValues(Metric::kRanking, RankValue(*report.first), RankValue(*report.latest));
    return report;
}

SiteReport SiteOverSpan(std::string domain, const std::vector<DatedRow>& rows)
{
    SiteReport site;
    site.domain = std::move(domain);
    site.passesWithSite = static_cast<int>(rows.size());
    for (std::size_t i = 0; i < site.values.size(); ++i)
        site.values[i] = ValueOverSpan(static_cast<Metric>(i), rows);
    std::vector<std::vector<std::string>> fields;
    fields.reserve(rows.size());
    for (const DatedRow& dated : rows) {
        AddPoint(site.inclusion, dated, Metric::kInclusion);
        AddPoint(site.backlinks, dated, Metric::kBacklinks);
        AddPoint(site.weight, dated, Metric::kWeight);
        for (int column = kColumnInclusion; column <= kColumnKeywordRanking; ++column) {
            const Outcome outcome = OutcomeAt(*dated.row, column).outcome;
            if (outcome == Outcome::kNotRun)
                continue;
            ++site.checkedCells;
            if (Unchecked(outcome))
                ++site.uncheckedCells;
        }
        fields.push_back(SplitText(dated.row->keywords, ","));
    }
    // The latest field's keywords in its order, then those the site has since dropped.
    std::vector<std::string> keywords;
    std::for_each(fields.rbegin(), fields.rend(),
                  [&](const std::vector<std::string>& field) { AddKeywords(keywords, field); });
    for (std::string& keyword : keywords)
        site.keywords.push_back(KeywordOverSpan(std::move(keyword), rows, fields));
    return site;
}

}  // namespace

ReportData BuildReport(const std::vector<std::string>& domainsGbk, const std::vector<SpanPassRows>& span,
                       std::chrono::system_clock::time_point madeAt)
{
    ReportData report;
    report.madeAt = madeAt;
    report.passes.reserve(span.size());
    // Each site once, in the order asked for: a list that names a site twice still has
    // one history of it.
    std::map<std::string_view, std::size_t, std::less<>> siteIndex;
    std::vector<std::string_view> domains;
    for (const std::string& domain : domainsGbk) {
        if (siteIndex.try_emplace(domain, domains.size()).second)
            domains.emplace_back(domain);
    }
    std::vector<std::vector<DatedRow>> rowsOfSite(domains.size());
    for (const SpanPassRows& pass : span) {
        report.passes.push_back(pass.pass);
        for (const RowSnapshot& row : pass.rows) {
            const auto found = siteIndex.find(row.cells[kColumnSite]);
            if (found != siteIndex.end())
                rowsOfSite[found->second].push_back({pass.pass.startedAt, &row});
        }
    }
    report.sites.reserve(domains.size());
    for (std::size_t i = 0; i < domains.size(); ++i) {
        SiteReport& site = report.sites.emplace_back(SiteOverSpan(std::string(domains[i]), rowsOfSite[i]));
        report.checkedCells += site.checkedCells;
        report.uncheckedCells += site.uncheckedCells;
    }
    return report;
}

}  // namespace tarvelo
