/*
 * Checks BuildReport, which turns the asked domains and a span of passes, each pass with its row
 * snapshots, into a ReportData. Rows come from test::RowOf with GBK text. SpanOf numbers the
 * passes from 1 and puts them one day apart, and every test builds its report as of Day(9). The
 * tests cover how each metric's first and latest answers and its direction are chosen, how texts
 * become chart points with gaps, how keywords are ordered and paged, and how sites and unchecked
 * cells are counted.
 */
#include "report/report_model.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "changes/change_test_rows.h"
#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;
using test::MetricCell;
using test::RowOf;
using SystemTime = std::chrono::system_clock::time_point;

SystemTime Day(int day)
{
    // Day 0 is 20,000 days after the epoch, and each further day adds 24 hours: Day(2) is 48 hours
    // after Day(0).
    return SystemTime(std::chrono::hours(24 * (20'000 + day)));
}

// A span of passes a day apart, each with the rows given, ids 1 up.
std::vector<SpanPassRows> SpanOf(std::vector<std::vector<RowSnapshot>> passes)
{
    std::vector<SpanPassRows> span;
    for (std::size_t i = 0; i < passes.size(); ++i)
        span.push_back({{static_cast<std::int64_t>(i + 1), Day(static_cast<int>(i)), false}, std::move(passes[i])});
    return span;
}

const ReportValue& ValueOf(const SiteReport& site, Metric metric)
{
    // values is indexed by the metric's enum value, so this relies on values holding one slot per
    // metric in enum order.
    return site.values[static_cast<std::size_t>(metric)];
}

// One metric of one site over three passes; a cell with kNotRun is left out of its row.
struct ValueCase {
    const char* name;
    Metric metric;
    // One cell per pass, in pass order.
    std::array<MetricCell, 3> cells;
    std::optional<const char*> first;  // UTF-8
    std::optional<const char*> latest;
    // Index of the pass whose answer is the latest; nothing when no pass answered.
    std::optional<int> latestDay;
    ChangeDirection direction;
};

void PrintTo(const ValueCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReportValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ReportValueTest, TakesTheFirstAndLatestAnsweredValues)
{
    const ValueCase& c = GetParam();
    std::vector<std::vector<RowSnapshot>> passes;
    for (MetricCell cell : c.cells) {
        // Each cell's metric is overwritten with the case's metric, so a case only has to list
        // text and outcome.
        cell.metric = c.metric;
        // A kNotRun cell gives a row with no cell for the metric at all.
        passes.push_back({RowOf("a.example", cell.outcome == Outcome::kNotRun ? std::vector<MetricCell>{}
                                                                              : std::vector<MetricCell>{cell})});
    }
    const ReportData report = BuildReport({"a.example"}, SpanOf(passes), Day(9));
    ASSERT_EQ(report.sites.size(), 1U);
    const ReportValue& value = ValueOf(report.sites[0], c.metric);
    EXPECT_EQ(value.metric, c.metric);
    ASSERT_EQ(value.first.has_value(), c.first.has_value());
    ASSERT_EQ(value.latest.has_value(), c.latest.has_value());
    if (c.first) {
        EXPECT_EQ(value.first->text, Gbk(*c.first));
    }
    if (c.latest) {
        EXPECT_EQ(value.latest->text, Gbk(*c.latest));
    }
    // latestAt is the start of the pass that gave the latest answer, for example Day(2) in
    // CountGrew.
    EXPECT_EQ(value.latestAt, c.latestDay ? std::optional(Day(*c.latestDay)) : std::nullopt);
    EXPECT_EQ(value.direction, c.direction);
}

// Short names for the outcomes keep each case's cell list on one line.
constexpr Outcome kOk = Outcome::kAnswered;
constexpr Outcome kFailed = Outcome::kFailed;
constexpr Outcome kBlocked = Outcome::kBlocked;
constexpr Outcome kNotRun = Outcome::kNotRun;
constexpr Outcome kAbsent = Outcome::kAbsent;

// CountGrew rises, so its direction is kBetter. WeightFell goes from 5 to 3 across a failure and
// is kWorse, because the failure is skipped rather than read as a drop. AddressChanged is
// kChanged, since an address has no better or worse, and its latest answer comes from pass 1
// because pass 2 did not run. NeverAnswered leaves both ends and latestAt empty and the direction
// kSame.
INSTANTIATE_TEST_SUITE_P(
    Values, ReportValueTest,
    testing::Values(ValueCase{"CountGrew",
                              Metric::kInclusion,
                              {{{{}, "约1,120", kOk}, {{}, "约1,200", kOk}, {{}, "约1,230", kOk}}},
                              "约1,120",
                              "约1,230",
                              2,
                              ChangeDirection::kBetter},
                    // The failures on either side are no answer: first and latest come from the middle.
                    ValueCase{"FailuresAtBothEndsAreSkipped",
                              Metric::kBacklinks,
                              {{{{}, "", kBlocked}, {{}, "5,670", kOk}, {{}, "", kFailed}}},
                              "5,670",
                              "5,670",
                              1,
                              ChangeDirection::kSame},
                    ValueCase{"NotRunAndAbsentAreNoAnswer",
                              Metric::kWeight,
                              {{{{}, "4", kOk}, {{}, "", kAbsent}, {{}, "", kNotRun}}},
                              "4",
                              "4",
                              0,
                              ChangeDirection::kSame},
                    ValueCase{"WeightFell",
                              Metric::kWeight,
                              {{{{}, "5", kOk}, {{}, "", kFailed}, {{}, "3", kOk}}},
                              "5",
                              "3",
                              2,
                              ChangeDirection::kWorse},
                    ValueCase{"AddressChanged",
                              Metric::kSiteIp,
                              {{{{}, "203.0.113.7", kOk}, {{}, "203.0.113.8", kOk}, {{}, "", kNotRun}}},
                              "203.0.113.7",
                              "203.0.113.8",
                              1,
                              ChangeDirection::kChanged},
                    ValueCase{"NeverAnswered",
                              Metric::kSnapshot,
                              {{{{}, "", kFailed}, {{}, "", kBlocked}, {{}, "", kNotRun}}},
                              std::nullopt,
                              std::nullopt,
                              std::nullopt,
                              ChangeDirection::kSame}),
    test::CaseName());

TEST(ReportSeriesTest, AGapIsNoValueNeverAZero)
{
    // Five passes on days 0 to 4. Day 2's row has no cells, so each series has four points, on
    // days 0, 1, 3 and 4.
    const ReportData report = BuildReport(
        {"a.example"},
        SpanOf({{RowOf("a.example", {{Metric::kInclusion, "约1,200"}, {Metric::kWeight, "3"}})},
                {RowOf("a.example", {{Metric::kInclusion, "", kFailed}, {Metric::kWeight, "", kBlocked}})},
                // Not run: no point at all, so the line neither breaks nor drops.
                {RowOf("a.example", {})},
                {RowOf("a.example", {{Metric::kInclusion, "无", kOk}, {Metric::kWeight, "n/a", kOk}})},
                {RowOf("a.example", {{Metric::kInclusion, "0", kAbsent}, {Metric::kWeight, "", kAbsent}})}}),
        Day(9));
    ASSERT_EQ(report.sites.size(), 1U);
    const SiteReport& site = report.sites[0];
    const std::vector<SystemTime> days = {Day(0), Day(1), Day(3), Day(4)};
    ASSERT_EQ(site.inclusion.size(), 4U);
    ASSERT_EQ(site.weight.size(), 4U);
    for (std::size_t i = 0; i < days.size(); ++i) {
        EXPECT_EQ(site.inclusion[i].at, days[i]) << i;
        EXPECT_EQ(site.weight[i].at, days[i]) << i;
    }
    // A leading 约 and the thousands comma are read: 约1,200 gives 1200.
    EXPECT_EQ(site.inclusion[0].value, 1200.0);
    EXPECT_EQ(site.inclusion[1].value, std::nullopt) << "failed";
    EXPECT_EQ(site.inclusion[2].value, std::nullopt) << "a text without a number";
    // An absent cell whose text is "0" still plots 0, while an absent cell with empty text is a
    // gap: the outcome alone does not decide, the text must hold a number.
    EXPECT_EQ(site.inclusion[3].value, 0.0) << "absent, and the page said 0";
    EXPECT_EQ(site.weight[0].value, 3.0);
    EXPECT_EQ(site.weight[1].value, std::nullopt) << "blocked";
    EXPECT_EQ(site.weight[2].value, std::nullopt);
    EXPECT_EQ(site.weight[3].value, std::nullopt) << "absent without a number";
    // Backlinks appear in no row, so the backlinks series has no points at all rather than gaps.
    EXPECT_TRUE(site.backlinks.empty());
}

// Digits inside a text are no value: the chart leaves a gap rather than plotting them.
TEST(ReportSeriesTest, ATextWithDigitsInItIsAGap)
{
    const ReportData report =
        BuildReport({"a.example"},
                    SpanOf({{RowOf("a.example", {{Metric::kInclusion, "约99,999"}, {Metric::kWeight, "3"}})},
                            {RowOf("a.example", {{Metric::kInclusion, "约x7y"}, {Metric::kWeight, "3 级"}})},
                            {RowOf("a.example", {{Metric::kInclusion, "约2013年1月"}, {Metric::kWeight, "权重4"}})}}),
                    Day(9));
    ASSERT_EQ(report.sites.size(), 1U);
    const SiteReport& site = report.sites[0];
    ASSERT_EQ(site.inclusion.size(), 3U);
    // Only 约99,999 gives a number; 约x7y, 约2013年1月, "3 级" and 权重4 are all gaps.
    EXPECT_EQ(site.inclusion[0].value, 99999.0);
    EXPECT_EQ(site.inclusion[1].value, std::nullopt);
    EXPECT_EQ(site.inclusion[2].value, std::nullopt);
    ASSERT_EQ(site.weight.size(), 3U);
    EXPECT_EQ(site.weight[1].value, std::nullopt);
    EXPECT_EQ(site.weight[2].value, std::nullopt);
}

// Pages as a chart takes them: a number, or a gap.
std::vector<std::optional<double>> PagesOf(const KeywordReport& keyword)
{
    std::vector<std::optional<double>> pages;
    for (const SeriesPoint& point : keyword.pages)
        pages.push_back(point.value);
    return pages;
}

TEST(ReportKeywordsTest, FollowTheLatestFieldThenThoseDropped)
{
    // The last row has no ranking results, but its keyword field lists 新词 and then seo. That field
    // sets the order: 新词, then seo, then 旧词, which only the first pass had.
    RowSnapshot notRun = RowOf("a.example", {});
    notRun.keywords = Gbk("新词,seo");
    const ReportData report = BuildReport(
        {"a.example"},
        SpanOf({{RowOf("a.example", {}, {{"旧词", RankState::kPage, 2}, {"seo", RankState::kNotRanked, 0}})},
                {RowOf("a.example", {}, {{"seo", RankState::kPage, 3}, {"新词", RankState::kFailed, 0}})},
                {RowOf("a.example", {}, {{"新词", RankState::kPage, 1}, {"seo", RankState::kBlocked, 0}})},
                // The ranking did not run: no keyword was searched.
                {notRun}}),
        Day(9));
    ASSERT_EQ(report.sites.size(), 1U);
    const std::vector<KeywordReport>& keywords = report.sites[0].keywords;
    ASSERT_EQ(keywords.size(), 3U);
    EXPECT_EQ(keywords[0].keyword, Gbk("新词"));
    EXPECT_EQ(keywords[1].keyword, "seo");
    EXPECT_EQ(keywords[2].keyword, Gbk("旧词"));

    using Pages = std::vector<std::optional<double>>;
    // A failed search is a gap; the first pass did not yet have the keyword.
    EXPECT_EQ(PagesOf(keywords[0]), (Pages{std::nullopt, 1.0}));
    ASSERT_EQ(keywords[0].pages.size(), 2U);
    // 新词's first point is Day(1): pass 0 did not have it and pass 3 searched nothing, so neither
    // adds a point.
    EXPECT_EQ(keywords[0].pages[0].at, Day(1));
    ASSERT_TRUE(keywords[0].first && keywords[0].latest);
    EXPECT_EQ(keywords[0].first->page, 1);
    // The failed search is skipped, so the first and latest answers are both page 1 and the
    // direction stays kSame.
    EXPECT_EQ(keywords[0].direction, ChangeDirection::kSame);
    EXPECT_EQ(keywords[0].best, 1);

    // Beyond page 10 is page 11; the blocked search at the end is no latest answer.
    EXPECT_EQ(PagesOf(keywords[1]), (Pages{11.0, 3.0, std::nullopt}));
    ASSERT_TRUE(keywords[1].first && keywords[1].latest);
    EXPECT_EQ(keywords[1].first->state, RankState::kNotRanked);
    EXPECT_EQ(keywords[1].latest->state, RankState::kPage);
    EXPECT_EQ(keywords[1].latest->page, 3);
    // Going from not ranked (read as 11) to page 3 means a lower page, so kBetter; best is the
    // lowest page reached, 3.
    EXPECT_EQ(keywords[1].direction, ChangeDirection::kBetter);
    EXPECT_EQ(keywords[1].best, 3);

    // 旧词 keeps its one point from pass 0 even though later passes dropped the keyword.
    EXPECT_EQ(PagesOf(keywords[2]), (Pages{2.0}));
    EXPECT_EQ(keywords[2].best, 2);
}

TEST(ReportKeywordsTest, AKeywordNeverAnsweredHasNoBest)
{
    const ReportData report = BuildReport(
        {"a.example"},
        SpanOf({{RowOf("a.example", {}, {{"seo", RankState::kFailed, 0}})},
                {RowOf("a.example", {}, {{"seo", RankState::kNotRanked, 0}, {"优化", RankState::kBlocked, 0}})}}),
        Day(9));
    ASSERT_EQ(report.sites.size(), 1U);
    const std::vector<KeywordReport>& keywords = report.sites[0].keywords;
    ASSERT_EQ(keywords.size(), 2U);
    EXPECT_EQ(keywords[0].keyword, "seo");
    EXPECT_EQ(keywords[0].best, 11) << "not in 10 pages is still an answer";
    // 优化 was only ever blocked, so it has no best and no first or latest answer, yet its one pass
    // still gives one gap point.
    EXPECT_EQ(keywords[1].best, std::nullopt);
    EXPECT_EQ(keywords[1].first, std::nullopt);
    EXPECT_EQ(keywords[1].latest, std::nullopt);
    EXPECT_EQ(PagesOf(keywords[1]), (std::vector<std::optional<double>>{std::nullopt}));
}

TEST(ReportSitesTest, CountUncheckedCellsAndKeepTheOrderAsked)
{
    RowSnapshot mixed = RowOf("b.example",
                              {{Metric::kInclusion, "", kFailed},
                               {Metric::kBacklinks, "", kBlocked},
                               {Metric::kSnapshot, "", kAbsent},
                               {Metric::kWeight, "3"}},
                              {{"seo", RankState::kBlocked, 0}});
    // b.example is asked twice and kept once, at its first place; rows for x.example are ignored.
    const ReportData report =
        BuildReport({"c.example", "b.example", "a.example", "b.example"},
                    SpanOf({{RowOf("a.example", {{Metric::kInclusion, "1"}}), mixed},
                            {RowOf("x.example", {{Metric::kInclusion, "", kFailed}}),
                             RowOf("a.example", {{Metric::kInclusion, "", kFailed}, {Metric::kSiteIp, "", kFailed}})}}),
                    Day(9));
    ASSERT_EQ(report.passes.size(), 2U);
    EXPECT_EQ(report.passes[1].id, 2);
    EXPECT_EQ(report.madeAt, Day(9));
    // Each site once, in the order asked; x.example was not asked for.
    ASSERT_EQ(report.sites.size(), 3U);
    EXPECT_EQ(report.sites[0].domain, "c.example");
    EXPECT_EQ(report.sites[1].domain, "b.example");
    EXPECT_EQ(report.sites[2].domain, "a.example");

    // c.example is in no pass, yet it keeps a section with zero counts.
    const SiteReport& none = report.sites[0];
    EXPECT_EQ(none.passesWithSite, 0);
    EXPECT_EQ(none.checkedCells, 0);
    EXPECT_TRUE(none.inclusion.empty());
    EXPECT_TRUE(none.keywords.empty());

    EXPECT_EQ(report.sites[1].passesWithSite, 1);
    // b's one row has four metric cells plus one ranking, so 5 are checked. The absent snapshot
    // counts as checked but not as unchecked, which leaves 3 unchecked.
    EXPECT_EQ(report.sites[1].checkedCells, 5);
    EXPECT_EQ(report.sites[1].uncheckedCells, 3) << "failed, blocked, and the blocked ranking";
    EXPECT_EQ(report.sites[2].passesWithSite, 2);
    // a has one cell in the first pass and two failed cells in the second: 3 checked, 2 unchecked.
    EXPECT_EQ(report.sites[2].checkedCells, 3);
    EXPECT_EQ(report.sites[2].uncheckedCells, 2);
    // The report totals add up the asked sites only: 0 + 5 + 3 = 8 checked and 0 + 3 + 2 = 5
    // unchecked; x.example's failed cell is not counted.
    EXPECT_EQ(report.checkedCells, 8);
    EXPECT_EQ(report.uncheckedCells, 5);
}

}  // namespace
}  // namespace tarvelo
