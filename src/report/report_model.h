#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "changes/value_change.h"
#include "report/report_span.h"
#include "report/series_point.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// The metrics a report shows per site besides the rankings: every Metric but kRanking.
inline constexpr int kReportValueCount = kMetricCount - 1;

// One metric of a site over the span: its first and its latest answered value, and which
// way it moved between them. A metric that was never answered in the span has neither.
struct ReportValue {
    Metric metric = Metric::kInclusion;
    std::optional<ComparedValue> first;
    std::optional<ComparedValue> latest;
    std::optional<std::chrono::system_clock::time_point> latestAt;
    ChangeDirection direction = ChangeDirection::kSame;  // kSame unless both are there
};

// One keyword of a site over the span.
struct KeywordReport {
    std::string keyword;                // GBK, as in the keyword field
    std::optional<KeywordRank> first;   // the first answered search (kPage or kNotRanked)
    std::optional<KeywordRank> latest;  // the latest answered search
    ChangeDirection direction = ChangeDirection::kSame;
    std::optional<int> best;         // the page nearest the top (kBeyondTenPagesPage for none)
    std::vector<SeriesPoint> pages;  // per pass that searched it: the page, 11 beyond page 10; none: failed or blocked
};

struct SiteReport {
    std::string domain;                                 // GBK
    std::array<ReportValue, kReportValueCount> values;  // by Metric
    std::vector<SeriesPoint> inclusion;                 // 收录, per pass that ran it
    std::vector<SeriesPoint> backlinks;                 // 反链
    std::vector<SeriesPoint> weight;                    // 权重
    std::vector<KeywordReport> keywords;                // in the order of the latest keyword field
    int passesWithSite = 0;                             // passes of the span that finished the site
    int checkedCells = 0;                               // cells 2 to 8 run in the span
    int uncheckedCells = 0;                             // of them failed or blocked: no one could check
};

struct ReportData {
    std::vector<ReportPass> passes;  // the span, oldest first
    std::vector<SiteReport> sites;   // in the order asked for
    int checkedCells = 0;            // over every site
    int uncheckedCells = 0;
    std::chrono::system_clock::time_point madeAt;
};

// The rows a pass of the span finished: one per site, the last it finished in the pass.
struct SpanPassRows {
    ReportPass pass;
    std::vector<RowSnapshot> rows;
};

// The report of `domainsGbk` (in that order; a site no pass finished still gets its
// section, empty) over `span`, given oldest first. Pure: no file, no clock but `madeAt`.
ReportData BuildReport(const std::vector<std::string>& domainsGbk, const std::vector<SpanPassRows>& span,
                       std::chrono::system_clock::time_point madeAt);

}  // namespace tarvelo
