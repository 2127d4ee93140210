#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "changes/earlier_answers.h"
#include "changes/metric.h"
#include "changes/suspect_pass.h"
#include "results/outcome.h"
#include "settings/settings.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// One rule that fired: two answered values of the same site and cell.
struct Alert {
    std::string domain;  // GBK
    Metric metric = Metric::kInclusion;
    std::string keyword;    // GBK; rankings only
    std::string before;     // GBK, as shown (a ranking as RankValueText)
    std::string after;      // GBK
    std::string_view rule;  // the [alerts] key that fired: "rank_drop_pages", "rank_lost", ...
};

// A site whose look-up for a watched metric was failed or blocked in this pass: it could
// not be checked, which is never a drop.
struct UncheckedSite {
    std::string domain;  // GBK
    Metric metric = Metric::kInclusion;
    Outcome outcome = Outcome::kFailed;  // kFailed or kBlocked
};

struct AlertReport {
    std::chrono::system_clock::time_point startedAt;  // of the pass
    std::vector<Alert> alerts;
    std::vector<UncheckedSite> unchecked;  // only for metrics some rule watches
    PassSuspicion suspicion;
    // The ranking alerts of a suspect pass, kept from `alerts`: listed, never POSTed.
    std::vector<Alert> held;
};

// Whether any rule is on (a webhook alone is not a rule).
bool AnyAlertRule(const AlertSettings& rules);

// The rules of `rules` over the rows a pass finished, each against the site's earlier
// answers. A rule compares only two answered values; a cell failed, blocked, absent or
// not run now or never answered before fires nothing. Thresholds fire at the bound
// ("by N or more", "by P % or more"); a ranking not in 10 pages counts as page 11. One
// alert per value: a keyword that leaves the first 10 pages is told as rank_lost even
// where rank_drop_pages holds too. A failed or blocked value of a watched metric lists
// its site once per metric among the unchecked, with or without earlier answers.
AlertReport EvaluateAlerts(const AlertSettings& rules, const std::vector<RowSnapshot>& passRows,
                           const EarlierAnswersBySite& earlier, std::chrono::system_clock::time_point startedAt);

// Records `suspicion` in `report` and, for a suspect pass, moves the ranking alerts
// (rank_lost, rank_drop_pages) from its alerts to its held ones: a broken page must not
// tell anyone that every keyword fell.
void HoldRankingAlerts(AlertReport& report, const PassSuspicion& suspicion);

// "提醒：<domain> <caption>[ <keyword>]：<before> → <after>" (UTF-8), tarvelo-batch's line.
std::string AlertLine(const Alert& alert);
// The same for a held alert: "暂缓提醒：…".
std::string HeldAlertLine(const Alert& alert);

// The webhook's body (UTF-8 JSON): {"started_at": ISO 8601 with offset, "alerts": [{"domain",
// "metric" (MetricName), "keyword" (rankings only), "before", "after", "rule"}]}.
std::string WebhookBody(const AlertReport& report);

}  // namespace tarvelo
