/*
 * Judges one pass's rows against what the history knew of each site before, under the alert
 * settings, and renders the alerts for standard error and for a webhook. EvaluateAlerts runs only
 * when some rule is on; for each row it looks up the site's earlier answers, then EvaluateCells
 * handles every watched metric but ranking and EvaluateRanks handles each keyword. A value that
 * could not be got becomes an unchecked entry, kept once per domain and metric, instead of an
 * alert. Domains, keywords and values are held as GBK and converted to UTF-8 only when a line or
 * the JSON body is made.
 */
#include "changes/alerts.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "changes/value_change.h"
#include "settings/settings_keys.h"
#include "text/ascii.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

// A rule is named by the key that sets it.
constexpr std::string_view kRankDropPages = kRankDropPagesKey.name;
constexpr std::string_view kRankLost = kRankLostKey.name;
constexpr std::string_view kInclusionDropPercent = kInclusionDropPercentKey.name;
constexpr std::string_view kBacklinksDropPercent = kBacklinksDropPercentKey.name;
constexpr std::string_view kWeightChange = kWeightChangeKey.name;
constexpr std::string_view kIpChange = kIpChangeKey.name;

// Drops ASCII blanks at both ends and returns a view of the same storage; an all-blank text gives
// an empty view.
std::string_view TrimmedBlanks(std::string_view text)
{
    while (!text.empty() && IsAsciiBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsAsciiBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The last page that counts as ranked.
constexpr int kLastPage = 10;

// A metric is watched only while its rule is on: the percent rules need a value above zero, and
// ranking is watched by either of its two rules. Snapshot and traffic have no rule and fall
// through to false.
bool Watches(const AlertSettings& rules, Metric metric)
{
    switch (metric) {
    case Metric::kInclusion:
        return rules.inclusionDropPercent > 0;
    case Metric::kBacklinks:
        return rules.backlinksDropPercent > 0;
    case Metric::kWeight:
        return rules.weightChange;
    case Metric::kSiteIp:
        return rules.ipChange;
    case Metric::kRanking:
        return rules.rankDropPages > 0 || rules.rankLost;
    case Metric::kSnapshot:
    case Metric::kTraffic:
        break;
    }
    return false;
}

// A count that fell by `percent` or more; whole counts, so the bound is compared exactly.
bool DroppedBy(const ComparedValue& before, const ComparedValue& after, int percent)
{
    // A missing number on either side, or an earlier count of zero or below, fires nothing. A rise
    // gives a negative left side and never fires. Example: before 200, after 150, percent 25 gives
    // 5000 >= 5000 and fires; after 151 gives 4900 and does not.
    if (!before.number || !after.number || *before.number <= 0)
        return false;
    return (*before.number - *after.number) * 100 >= *before.number * percent;
}

// The rule a cell's move fires, if any.
std::optional<std::string_view> CellRule(const AlertSettings& rules, Metric metric, const ComparedValue& before,
                                         const ComparedValue& after)
{
    switch (metric) {
    case Metric::kInclusion:
        return DroppedBy(before, after, rules.inclusionDropPercent) ? std::optional(kInclusionDropPercent)
                                                                    : std::nullopt;
    case Metric::kBacklinks:
        return DroppedBy(before, after, rules.backlinksDropPercent) ? std::optional(kBacklinksDropPercent)
                                                                    : std::nullopt;
    case Metric::kWeight:
        // Weight and IP fire on a move either way, as judged by CompareValues, not only on a drop.
        return CompareValues(metric, before, after) != ChangeDirection::kSame ? std::optional(kWeightChange)
                                                                              : std::nullopt;
    case Metric::kSiteIp:
        return CompareValues(metric, before, after) != ChangeDirection::kSame ? std::optional(kIpChange) : std::nullopt;
    // Ranking is judged per keyword by RankRule; snapshot and traffic never fire.
    case Metric::kSnapshot:
    case Metric::kTraffic:
    case Metric::kRanking:
        break;
    }
    return std::nullopt;
}

// A keyword's move: losing the first 10 pages says more than how many pages it fell, so
// it is the one reported when both rules hold.
std::optional<std::string_view> RankRule(const AlertSettings& rules, int before, int after)
{
    // A higher page is worse. Example: with both rules on and a drop of 5 pages, 3 → 11 reports
    // the lost rule, while 3 → 8 reports the drop rule since 8 − 3 = 5. A keyword that rose gives
    // a negative difference and never fires.
    if (rules.rankLost && before <= kLastPage && after > kLastPage)
        return kRankLost;
    if (rules.rankDropPages > 0 && after - before >= rules.rankDropPages)
        return kRankDropPages;
    return std::nullopt;
}

// The first outcome recorded for a domain and metric stays; later ones for the same pair are
// dropped.
void AddUnchecked(AlertReport& report, const std::string& domain, Metric metric, Outcome outcome)
{
    const bool listed = std::any_of(report.unchecked.begin(), report.unchecked.end(), [&](const UncheckedSite& site) {
        return site.domain == domain && site.metric == metric;
    });
    if (!listed)
        report.unchecked.push_back({domain, metric, outcome});
}

void EvaluateCells(const AlertSettings& rules, const RowSnapshot& row, const EarlierAnswers* earlier,
                   AlertReport& report)
{
    const std::string& domain = row.cells[kColumnSite];
    // Ranking is left to EvaluateRanks, which works keyword by keyword.
    for (const Metric metric : kAllMetrics) {
        if (metric == Metric::kRanking || !Watches(rules, metric))
            continue;
        const Outcome outcome = row.outcomes[static_cast<std::size_t>(MetricColumn(metric))].outcome;
        // A failed or blocked cell has no value to compare, so the site is listed as unchecked
        // rather than left out without a word.
        if (IsProblem(outcome)) {
            AddUnchecked(report, domain, metric, outcome);
            continue;
        }
        const std::optional<ComparedValue> after = AnsweredValue(row, metric);
        // The earlier cells are indexed by the metric itself; a site with no earlier answers has a
        // null pointer here and so no earlier cell.
        const std::optional<EarlierCell>& before =
            earlier ? earlier->cells[static_cast<std::size_t>(metric)] : std::nullopt;
        // No alert without both sides, as on a site's first recorded pass.
        if (!after || !before)
            continue;
        // The earlier side is stored only as text and is read back into a value here; the alert
        // keeps both texts as they were.
        const ComparedValue beforeValue = ValueOfText(metric, before->text);
        if (const auto rule = CellRule(rules, metric, beforeValue, *after))
            report.alerts.push_back({domain, metric, {}, before->text, after->text, *rule});
    }
}

void EvaluateRanks(const AlertSettings& rules, const RowSnapshot& row, const EarlierAnswers* earlier,
                   AlertReport& report)
{
    if (!Watches(rules, Metric::kRanking))
        return;
    const std::string& domain = row.cells[kColumnSite];
    const Outcome outcome = row.outcomes[kColumnKeywordRanking].outcome;
    // Without a ranking list there is nothing per keyword to judge; only a problem outcome is
    // worth an unchecked entry.
    if (!row.ranking) {
        if (IsProblem(outcome))
            AddUnchecked(report, domain, Metric::kRanking, outcome);
        return;
    }
    // Only a keyword's first occurrence is judged. The views point into the row's ranking list,
    // which outlives this loop.
    std::vector<std::string_view> seen;
    for (const KeywordRank& rank : *row.ranking) {
        if (std::find(seen.begin(), seen.end(), rank.keyword) != seen.end())
            continue;
        seen.push_back(rank.keyword);
        const std::optional<int> after = RankPageValue(rank);
        // Because unchecked entries are kept once per domain and metric, only the first keyword
        // without a page decides the outcome shown.
        if (!after) {
            AddUnchecked(report, domain, Metric::kRanking,
                         rank.state == RankState::kBlocked ? Outcome::kBlocked : Outcome::kFailed);
            continue;
        }
        // Without earlier answers, keywords lacking a page are still reported unchecked, but
        // nothing is compared.
        if (!earlier)
            continue;
        const auto found = std::find_if(earlier->ranks.begin(), earlier->ranks.end(),
                                        [&](const EarlierRank& known) { return known.rank.keyword == rank.keyword; });
        // A keyword the earlier pass did not have, or had without a page, raises no alert.
        const std::optional<int> before = found == earlier->ranks.end() ? std::nullopt : RankPageValue(found->rank);
        if (!before)
            continue;
        if (const auto rule = RankRule(rules, *before, *after))
            report.alerts.push_back(
                {domain, Metric::kRanking, rank.keyword, RankValueText(found->rank), RankValueText(rank), *rule});
    }
}

void AppendJsonString(std::string& json, std::string_view utf8)
{
    static constexpr char kHex[] = "0123456789abcdef";
    json += '"';
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (c == '\n') {
            json += "\\n";
        } else if (c == '\r') {
            json += "\\r";
        } else if (c == '\t') {
            json += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            json += "\\u00";
            json += kHex[byte >> 4];
            json += kHex[byte & 0xf];
        } else {
            json += c;
        }
    }
    json += '"';
}

void AppendField(std::string& json, std::string_view name, std::string_view utf8)
{
    AppendJsonString(json, name);
    json += ':';
    AppendJsonString(json, utf8);
}

// "2026-12-13T08:00:00+08:00": the local time with its offset from UTC.
std::string IsoLocalTime(std::chrono::system_clock::time_point at)
{
    // On any failure the result is empty, so the body then carries an empty started_at.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return {};
    char text[32] = {};
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return {};
    // tm_gmtoff is seconds east of UTC. Example: 28800 gives 480 minutes and "+08:00"; -12600
    // gives 210 minutes and "-03:30". The hours are kept to two digits, and the trailing colon of
    // the loop is dropped below.
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    std::string zone(1, offset < 0 ? '-' : '+');
    for (const long part : {minutes / 60 % 100, minutes % 60}) {
        zone += static_cast<char>('0' + part / 10);
        zone += static_cast<char>('0' + part % 10);
        zone += ':';
    }
    zone.pop_back();
    return std::string(text) + zone;
}

}  // namespace

bool AnyAlertRule(const AlertSettings& rules)
{
    return std::any_of(kAllMetrics.begin(), kAllMetrics.end(), [&](Metric metric) { return Watches(rules, metric); });
}

AlertReport EvaluateAlerts(const AlertSettings& rules, const std::vector<RowSnapshot>& passRows,
                           const EarlierAnswersBySite& earlier, std::chrono::system_clock::time_point startedAt)
{
    AlertReport report;
    report.startedAt = startedAt;
    // With no rule on, the report stays empty but still carries its start time.
    if (!AnyAlertRule(rules))
        return report;
    for (const RowSnapshot& row : passRows) {
        // Earlier answers are keyed by the site cell's text exactly as the row holds it.
        const auto found = earlier.find(row.cells[kColumnSite]);
        const EarlierAnswers* answers = found == earlier.end() ? nullptr : &found->second;
        EvaluateCells(rules, row, answers, report);
        EvaluateRanks(rules, row, answers, report);
    }
    return report;
}

std::string AlertLine(const Alert& alert)
{
    std::string line = "提醒：" + GbkToUtf8(alert.domain) + " ";
    line += MetricCaption(alert.metric);
    if (!alert.keyword.empty())
        line += " " + GbkToUtf8(alert.keyword);
    // A cell may keep the blank its page put before the value (" 1.2.3.4"); the line
    // spaces its arrow itself.
    line += "：" + GbkToUtf8(TrimmedBlanks(alert.before)) + " → " + GbkToUtf8(TrimmedBlanks(alert.after));
    return line;
}

std::string WebhookBody(const AlertReport& report)
{
    std::string json = "{";
    AppendField(json, "started_at", IsoLocalTime(report.startedAt));
    json += ",\"alerts\":[";
    bool first = true;
    for (const Alert& alert : report.alerts) {
        json += first ? "{" : ",{";
        first = false;
        AppendField(json, "domain", GbkToUtf8(alert.domain));
        json += ',';
        AppendField(json, "metric", MetricName(alert.metric));
        // Only ranking alerts carry a keyword field; the other metrics leave it out rather than
        // send it empty.
        if (alert.metric == Metric::kRanking) {
            json += ',';
            AppendField(json, "keyword", GbkToUtf8(alert.keyword));
        }
        json += ',';
        AppendField(json, "before", GbkToUtf8(alert.before));
        json += ',';
        AppendField(json, "after", GbkToUtf8(alert.after));
        json += ',';
        // The rule is named by its settings key, the same name the alert holds.
        AppendField(json, "rule", alert.rule);
        json += '}';
    }
    json += "]}";
    return json;
}

}  // namespace tarvelo
