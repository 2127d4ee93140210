/*
 * Checks the text the report builds from gathered results: number formatting, the site values
 * table and summary table for a metric's start, latest and change, the keyword table and the
 * summary's keyword column, and the intro and site-note wording about passes and unchecked cells.
 * Each parameterised suite pairs a case struct with a PrintTo that prints only the case name, so
 * failure output names the case instead of dumping its bytes. Reports start from test::EmptySite
 * with only the fields under test set.
 */
#include "report/report_tables.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "changes/metric.h"
#include "report_fixture.h"
#include "support/case_name.h"
#include "support/time_zone.h"

namespace tarvelo {
namespace {

using test::BeyondTenPages;
using test::OnPage;

// One number with its unsigned and signed renderings; only a positive value differs between the
// two, by a leading "+".
struct NumberCase {
    const char* name;
    double value;
    const char* plain;
    const char* withSign;
};

void PrintTo(const NumberCase& c, std::ostream* out)
{
    *out << c.name;
}

class NumberTextTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextTest, SeparatesThousandsAndKeepsTwoDecimals)
{
    // Values are rounded to two decimals with trailing zeros dropped, so 3.5 prints "3.5" while
    // 0.25 keeps both digits.
    EXPECT_EQ(NumberText(GetParam().value), GetParam().plain);
    EXPECT_EQ(SignedNumberText(GetParam().value), GetParam().withSign);
}

// Worked cases: 1234567 is grouped from the right into 1,234,567; 0.001 and -0.001 round to zero
// at two decimals and print a bare "0" either way; -1e20 lies beyond the roughly 9.2e18 reach of a
// 64-bit integer yet still prints every digit with separators.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberTextTest,
    testing::Values(NumberCase{"Zero", 0, "0", "0"}, NumberCase{"BelowAThousand", 999, "999", "+999"},
                    NumberCase{"AThousand", 1000, "1,000", "+1,000"},
                    NumberCase{"Millions", 1234567, "1,234,567", "+1,234,567"}, NumberCase{"Half", 3.5, "3.5", "+3.5"},
                    NumberCase{"Hundredths", 0.25, "0.25", "+0.25"}, NumberCase{"Negative", -70, "-70", "-70"},
                    NumberCase{"NegativeWithFraction", -1234.5, "-1,234.5", "-1,234.5"},
                    // Too small to show: no sign on a zero.
                    NumberCase{"RoundsToZero", 0.001, "0", "0"}, NumberCase{"NegativeRoundsToZero", -0.001, "0", "0"},
                    NumberCase{"Huge", 1e16, "10,000,000,000,000,000", "+10,000,000,000,000,000"},
                    // Past what a whole number type holds.
                    NumberCase{"BeyondWholeNumbers", -1e20, "-100,000,000,000,000,000,000",
                               "-100,000,000,000,000,000,000"}),
    test::CaseName());

// A metric's start and latest answer as the site's values table and the summary show them.
struct ValueCase {
    const char* name;
    Metric metric;
    const char* first;  // UTF-8 cell texts; null for no answer
    const char* latest;
    ChangeDirection direction;
    const char* firstText;  // the values table's 开始, 最新 and 变化
    const char* latestText;
    const char* changeText;
    CellMark changeMark;
    const char* summaryText;  // null: the summary has no column for it
    CellMark summaryMark;
};

void PrintTo(const ValueCase& c, std::ostream* out)
{
    *out << c.name;
}

class ValueCellsTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueCellsTest, ShowsTheLatestValueAndItsChangeSinceTheStart)
{
    const ValueCase& c = GetParam();
    ReportData report;
    report.sites.push_back(test::EmptySite("a.example"));
    SiteReport& site = report.sites.front();
    // Site values are indexed by the metric's numeric value, and the values table's rows use the
    // same index, so the row is picked below by the same cast.
    site.values[static_cast<std::size_t>(c.metric)] = test::ValueOf(c.metric, c.first, c.latest, c.direction);

    const ReportTable values = SiteValuesTable(site);
    ASSERT_EQ(values.header, (std::vector<std::string>{"指标", "开始", "最新", "变化"}));
    // One row per reported metric whatever was set, so a site with a single answered metric still
    // yields kReportValueCount rows.
    ASSERT_EQ(values.rows.size(), static_cast<std::size_t>(kReportValueCount));
    const std::vector<ReportCell>& row = values.rows[static_cast<std::size_t>(c.metric)];
    ASSERT_EQ(row.size(), 4U);
    EXPECT_EQ(row[0].text, MetricCaption(c.metric));
    EXPECT_EQ(row[1].text, c.firstText);
    // A null answer in the case must come out as a gap mark, and any present answer as no mark,
    // whatever its text.
    EXPECT_EQ(row[1].mark, c.first == nullptr ? CellMark::kGap : CellMark::kNone);
    EXPECT_EQ(row[2].text, c.latestText);
    EXPECT_EQ(row[2].mark, c.latest == nullptr ? CellMark::kGap : CellMark::kNone);
    EXPECT_EQ(row[3].text, c.changeText);
    EXPECT_EQ(row[3].mark, c.changeMark);

    // Site IP and snapshot have no summary column, so those cases stop after the values table.
    if (c.summaryText == nullptr)
        return;
    const ReportTable summary = SummaryTable(report);
    ASSERT_EQ(summary.header, (std::vector<std::string>{"网址", "收录", "反链", "权重", "流量", "关键字"}));
    ASSERT_EQ(summary.rows.size(), 1U);
    ASSERT_EQ(summary.rows[0].size(), summary.header.size());
    // The column is found by matching MetricCaption against the header, so both tables must use
    // the same captions; a metric with no column leaves column equal to the header size and the
    // ASSERT_LT stops the test.
    const auto column = static_cast<std::size_t>(
        std::find(summary.header.begin(), summary.header.end(), MetricCaption(c.metric)) - summary.header.begin());
    ASSERT_LT(column, summary.header.size());
    EXPECT_EQ(summary.rows[0][0].text, "a.example");
    EXPECT_EQ(summary.rows[0][column].text, c.summaryText);
    EXPECT_EQ(summary.rows[0][column].mark, c.summaryMark);
}

// Worked changes: CountUp gives 1,234 − 1,120 = +114; TrafficInTenThousands reads 1.2万 as 12,000,
// so 12,000 − 980 = +11,020; CountSameInOtherWords is "相同" because 1.2万 and 12,000 are one number.
// The summary cell is the latest value with the change in brackets, or the latest alone when
// unchanged. NoFirst keeps its latest unmarked in the summary while the change cell is a gap.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueCellsTest,
    testing::Values(
        // The "约" and the page's own separators read as a number, shown the report's way.
        ValueCase{"CountUp", Metric::kInclusion, "约1,120", "1,234", ChangeDirection::kBetter, "1,120", "1,234",
                  "变大 +114", CellMark::kUp, "1,234 (+114)", CellMark::kUp},
        ValueCase{"CountDown", Metric::kBacklinks, "5,670", "5,600", ChangeDirection::kWorse, "5,670", "5,600",
                  "变小 -70", CellMark::kDown, "5,600 (-70)", CellMark::kDown},
        ValueCase{"CountSameInOtherWords", Metric::kInclusion, "1.2万", "12,000", ChangeDirection::kSame, "12,000",
                  "12,000", "相同", CellMark::kNone, "12,000", CellMark::kNone},
        ValueCase{"TrafficInTenThousands", Metric::kTraffic, "980", "1.2万", ChangeDirection::kBetter, "980", "12,000",
                  "变大 +11,020", CellMark::kUp, "12,000 (+11,020)", CellMark::kUp},
        // A weight that is no number any more compares as text: no difference to show.
        ValueCase{"WeightNoLongerANumber", Metric::kWeight, "3", "n/a", ChangeDirection::kChanged, "3", "n/a", "改变",
                  CellMark::kChanged, "n/a (改变)", CellMark::kChanged},
        ValueCase{"AddressChanged", Metric::kSiteIp, "203.0.113.7", "203.0.113.8", ChangeDirection::kChanged,
                  "203.0.113.7", "203.0.113.8", "改变", CellMark::kChanged, nullptr, CellMark::kNone},
        ValueCase{"SnapshotSame", Metric::kSnapshot, "2026-12-01", "2026-12-01", ChangeDirection::kSame, "2026-12-01",
                  "2026-12-01", "相同", CellMark::kNone, nullptr, CellMark::kNone},
        // Nothing answered lately is a gap, never a zero and never "the same".
        ValueCase{"NoLatest", Metric::kWeight, "4", nullptr, ChangeDirection::kSame, "4", "—", "—", CellMark::kGap, "—",
                  CellMark::kGap},
        ValueCase{"NoFirst", Metric::kInclusion, nullptr, "80", ChangeDirection::kSame, "—", "80", "—", CellMark::kGap,
                  "80", CellMark::kNone},
        ValueCase{"NeverAnswered", Metric::kBacklinks, nullptr, nullptr, ChangeDirection::kSame, "—", "—", "—",
                  CellMark::kGap, "—", CellMark::kGap}),
    test::CaseName());

struct KeywordCase {
    const char* name;
    std::optional<KeywordRank> first;
    std::optional<KeywordRank> latest;
    ChangeDirection direction;
    std::optional<int> best;
    const char* firstText;
    const char* latestText;
    const char* changeText;
    CellMark changeMark;
    const char* bestText;
};

void PrintTo(const KeywordCase& c, std::ostream* out)
{
    *out << c.name;
}

class KeywordCellsTest : public testing::TestWithParam<KeywordCase> {};

TEST_P(KeywordCellsTest, ShowsPagesAndMovesInTheComparisonsWords)
{
    const KeywordCase& c = GetParam();
    SiteReport site = test::EmptySite("a.example");
    // Only the keyword text is taken from OnPage; its page plays no part. The braces follow
    // KeywordReport's order: keyword, first, latest, direction, best, then a default-constructed
    // last member.
    site.keywords.push_back({test::OnPage("鞋", 1).keyword, c.first, c.latest, c.direction, c.best, {}});

    const ReportTable table = KeywordTable(site);
    ASSERT_EQ(table.header, (std::vector<std::string>{"关键字", "开始", "最新", "变化", "最好"}));
    ASSERT_EQ(table.rows.size(), 1U);
    const std::vector<ReportCell>& row = table.rows[0];
    ASSERT_EQ(row.size(), 5U);
    EXPECT_EQ(row[0].text, "鞋");
    EXPECT_EQ(row[1].text, c.firstText);
    EXPECT_EQ(row[2].text, c.latestText);
    EXPECT_EQ(row[3].text, c.changeText);
    EXPECT_EQ(row[3].mark, c.changeMark);
    EXPECT_EQ(row[4].text, c.bestText);
}

// ForwardTwoPages moves from page 3 to page 1, so the change reads "前进 2 页"; once either end is
// beyond ten pages the move has no count. StayedBeyond passes a best of 11, which the last column
// shows as "10页以外", and NoLatest still shows its best page.
INSTANTIATE_TEST_SUITE_P(
    Keywords, KeywordCellsTest,
    testing::Values(KeywordCase{"ForwardTwoPages", OnPage("鞋", 3), OnPage("鞋", 1), ChangeDirection::kBetter, 1,
                                "第3页", "第1页", "前进 2 页", CellMark::kUp, "第1页"},
                    KeywordCase{"BackOnePage", OnPage("鞋", 2), OnPage("鞋", 3), ChangeDirection::kWorse, 2, "第2页",
                                "第3页", "后退 1 页", CellMark::kDown, "第2页"},
                    // Out of the first ten pages has no page to count from.
                    KeywordCase{"IntoTenPages", BeyondTenPages("鞋"), OnPage("鞋", 5), ChangeDirection::kBetter, 5,
                                "10页以外", "第5页", "前进", CellMark::kUp, "第5页"},
                    KeywordCase{"OutOfTenPages", OnPage("鞋", 2), BeyondTenPages("鞋"), ChangeDirection::kWorse, 2,
                                "第2页", "10页以外", "后退", CellMark::kDown, "第2页"},
                    KeywordCase{"StayedBeyond", BeyondTenPages("鞋"), BeyondTenPages("鞋"), ChangeDirection::kSame, 11,
                                "10页以外", "10页以外", "相同", CellMark::kNone, "10页以外"},
                    KeywordCase{"NoLatest", OnPage("鞋", 4), std::nullopt, ChangeDirection::kSame, 4, "第4页", "—", "—",
                                CellMark::kGap, "第4页"},
                    KeywordCase{"NeverAnswered", std::nullopt, std::nullopt, ChangeDirection::kSame, std::nullopt, "—",
                                "—", "—", CellMark::kGap, "—"}),
    test::CaseName());

struct KeywordSummaryCase {
    const char* name;
    std::vector<KeywordReport> keywords;
    const char* text;
    CellMark mark;
};

void PrintTo(const KeywordSummaryCase& c, std::ostream* out)
{
    *out << c.name;
}

class KeywordSummaryTest : public testing::TestWithParam<KeywordSummaryCase> {};

TEST_P(KeywordSummaryTest, CountsTheFirstPageAndTheMoves)
{
    ReportData report;
    report.sites.push_back(test::EmptySite("a.example"));
    report.sites.front().keywords = GetParam().keywords;
    const ReportTable summary = SummaryTable(report);
    ASSERT_EQ(summary.rows.size(), 1U);
    ASSERT_EQ(summary.rows[0].size(), 6U);
    EXPECT_EQ(summary.rows[0][5].text, GetParam().text);
    EXPECT_EQ(summary.rows[0][5].mark, GetParam().mark);
}

// An answered keyword moved between pages; its best is the smaller page number, the higher place.
KeywordReport Moved(int from, int to, ChangeDirection direction)
{
    return {"k", OnPage("k", from), OnPage("k", to), direction, std::min(from, to), {}};
}

// Worked counts: in BothWays the keywords end on pages 1, 3 and 1, giving "首页 2/3" with one move
// each way; moves both ways mark kChanged, one way kUp or kDown, none kNone. In OnlyUp the keyword
// staying on page 4 counts in the total of 2 but adds no move.
INSTANTIATE_TEST_SUITE_P(
    Keywords, KeywordSummaryTest,
    testing::Values(
        KeywordSummaryCase{"NoKeywords", {}, "无关键字", CellMark::kNone},
        KeywordSummaryCase{"OnlyUp",
                           {Moved(2, 1, ChangeDirection::kBetter), Moved(4, 4, ChangeDirection::kSame)},
                           "首页 1/2，前进 1",
                           CellMark::kUp},
        KeywordSummaryCase{"BothWays",
                           {Moved(2, 1, ChangeDirection::kBetter), Moved(1, 3, ChangeDirection::kWorse),
                            Moved(1, 1, ChangeDirection::kSame)},
                           "首页 2/3，前进 1，后退 1",
                           CellMark::kChanged},
        KeywordSummaryCase{"OnlyDown", {Moved(1, 2, ChangeDirection::kWorse)}, "首页 0/1，后退 1", CellMark::kDown},
        // A keyword without a latest answer counts among the keywords, not on a page.
        KeywordSummaryCase{"OneUnanswered",
                           {Moved(1, 1, ChangeDirection::kSame), {"k", OnPage("k", 1), std::nullopt, {}, 1, {}}},
                           "首页 1/2",
                           CellMark::kNone},
        KeywordSummaryCase{
            "NoneAnswered", {{"k", std::nullopt, std::nullopt, {}, std::nullopt, {}}}, "—", CellMark::kGap}),
    test::CaseName());

// The first cutShort of the passes are marked as not run to the end; checked and unchecked go
// straight into the report's cell counts.
struct IntroCase {
    const char* name;
    int passes;
    int cutShort;
    int checked;
    int unchecked;
    std::vector<std::string> lines;
};

void PrintTo(const IntroCase& c, std::ostream* out)
{
    *out << c.name;
}

class IntroLinesTest : public testing::TestWithParam<IntroCase> {};

TEST_P(IntroLinesTest, SaysTheSpanTheCountsAndWhatWentUnchecked)
{
    // The expected clock times assume this zone, so it is held for the whole test.
    const test::TimeZone china("CST-8");
    const IntroCase& c = GetParam();
    ReportData report;
    for (int pass = 0; pass < c.passes; ++pass)
        report.passes.push_back({pass + 1, test::HoursIn(24.0 * pass), pass < c.cutShort});
    report.sites = {test::EmptySite("a.example"), test::EmptySite("b.example")};
    report.checkedCells = c.checked;
    report.uncheckedCells = c.unchecked;
    report.madeAt = test::HoursIn(50);
    EXPECT_EQ(ReportIntroLines(report), c.lines);
}

// One pass gives a single time, more give a span from the first pass's start to the last's. The
// bracketed total in "有 12 个格子（共 840 个）" is checkedCells as given, not checked plus unchecked.
// With no passes the span becomes a no-records line, the pass count goes and cells are not
// mentioned.
INSTANTIATE_TEST_SUITE_P(
    Spans, IntroLinesTest,
    testing::Values(
        IntroCase{"Empty", 0, 0, 0, 0, {"所选范围内没有查询记录。", "共 2 个网站。", "报告生成于 2026-12-03 10:00。"}},
        IntroCase{"OnePassAllChecked",
                  1,
                  0,
                  14,
                  0,
                  {"查询时间：2026-12-01 08:00", "共 2 个网站，1 次查询。", "全部 14 个格子都已查到。",
                   "报告生成于 2026-12-03 10:00。"}},
        IntroCase{"SomeUnchecked",
                  3,
                  1,
                  840,
                  12,
                  {"时间范围：2026-12-01 08:00 至 2026-12-03 08:00", "共 2 个网站，3 次查询（其中 1 次没有查完）。",
                   "有 12 个格子（共 840 个）未能查到：查询失败或被拦截，图中留空，不计为 0。",
                   "报告生成于 2026-12-03 10:00。"}},
        IntroCase{"NothingChecked",
                  2,
                  0,
                  0,
                  0,
                  {"时间范围：2026-12-01 08:00 至 2026-12-02 08:00", "共 2 个网站，2 次查询。", "没有查过任何一项。",
                   "报告生成于 2026-12-03 10:00。"}}),
    test::CaseName());

// Values read with other page rules may differ for that reason alone: the report says
// from which pass on, and says nothing where the rules stayed or are not known.
TEST(IntroLines, SayFromWhichPassThePageRulesChanged)
{
    const test::TimeZone china("CST-8");
    ReportData report;
    // An empty name counts as not known. Tracing: pass 1 sets "默认"; pass 2 is unknown and says
    // nothing; pass 3 matches the last known rules; pass 4 switches to "2020" at hour 72 and pass
    // 6 back at hour 120, giving exactly the two expected lines.
    const char* rules[] = {"默认", "", "默认", "2020", "2020", "默认"};
    for (int pass = 0; pass < 6; ++pass)
        report.passes.push_back({pass + 1, test::HoursIn(24.0 * pass), false, rules[pass]});
    report.sites = {test::EmptySite("a.example")};
    report.checkedCells = 6;
    report.madeAt = test::HoursIn(200);
    const std::vector<std::string> lines = ReportIntroLines(report);
    const std::vector<std::string> expected = {
        "自 2026-12-04 08:00 的查询起，读页面的规则改为“2020”。",
        "自 2026-12-06 08:00 的查询起，读页面的规则改为“默认”。",
    };
    std::vector<std::string> said;
    for (const std::string& line : lines) {
        // Only the rules lines are compared, so the span and count lines don't affect this test.
        if (line.find("读页面的规则") != std::string::npos)
            said.push_back(line);
    }
    EXPECT_EQ(said, expected);
}

struct NoteCase {
    const char* name;
    int passes;
    int checked;
    int unchecked;
    const char* note;
};

void PrintTo(const NoteCase& c, std::ostream* out)
{
    *out << c.name;
}

class SiteNoteTest : public testing::TestWithParam<NoteCase> {};

TEST_P(SiteNoteTest, SaysHowOftenTheSiteWasCheckedAndWhatWasNot)
{
    SiteReport site = test::EmptySite("a.example");
    site.passesWithSite = GetParam().passes;
    site.checkedCells = GetParam().checked;
    site.uncheckedCells = GetParam().unchecked;
    EXPECT_EQ(SiteNote(site), GetParam().note);
}

// A site in no pass gets only the no-records sentence; otherwise the cell wording matches the
// intro's, again with checkedCells as the total.
INSTANTIATE_TEST_SUITE_P(
    Sites, SiteNoteTest,
    testing::Values(NoteCase{"NotInTheSpan", 0, 0, 0, "所选范围内没有这个网站的查询记录。"},
                    NoteCase{"AllChecked", 3, 21, 0, "3 次查询查过这个网站。全部 21 个格子都已查到。"},
                    NoteCase{"SomeUnchecked", 3, 21, 2,
                             "3 次查询查过这个网站。有 2 个格子（共 21 个）未能查到：查询失败或被拦截，图中留空，"
                             "不计为 0。"}),
    test::CaseName());

TEST(ReportTablesTest, NamesSitesAndKeywordsInUtf8)
{
    const ReportData report = test::TwoSitesReport();
    ASSERT_EQ(report.sites.size(), 2U);
    EXPECT_EQ(SiteHeading(report.sites[0]), "shop.example");
    const ReportTable keywords = KeywordTable(report.sites[0]);
    ASSERT_EQ(keywords.rows.size(), 2U);
    ASSERT_FALSE(keywords.rows[1].empty());
    EXPECT_EQ(keywords.rows[1][0].text, "袜子");
    EXPECT_EQ(ReportTitle(), "网站查询报告");
}

}  // namespace
}  // namespace tarvelo
