/*
 * Checks how single values are read and compared: ValueOfText parses a GBK cell text for its
 * metric, and CompareValues gives the direction from before to after. Counts read as numbers,
 * dropping thousands separators and the 约 prefix and scaling 万, so a text-order mistake cannot
 * flip a result. Snapshot dates and site addresses compare as trimmed text, giving only same or
 * changed. Rankings compare by page, with not ranked reading as page 11 and a failed or blocked
 * keyword as no page. AnsweredValue and RankOf give values only for answered cells and keywords.
 */
#include "changes/value_change.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "change_test_rows.h"
#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;

struct CompareCase {
    const char* name;
    Metric metric;
    const char* before;  // UTF-8 cell texts
    const char* after;
    ChangeDirection direction;
};

void PrintTo(const CompareCase& compare, std::ostream* out)
{
    *out << compare.name;
}

class CompareCellsTest : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareCellsTest, ReadsEachMetricAsItsPageWritesIt)
{
    const CompareCase& c = GetParam();
    // Both texts go through the same metric's reading, so the comparison sees parsed values rather
    // than raw bytes.
    EXPECT_EQ(CompareValues(c.metric, ValueOfText(c.metric, Gbk(c.before)), ValueOfText(c.metric, Gbk(c.after))),
              c.direction);
}

// A text that does not read as a number, such as 'n/a' or '100~200', turns the comparison into
// same or changed. For weight, '9' to '10' is better because it compares numerically.
INSTANTIATE_TEST_SUITE_P(
    Cells, CompareCellsTest,
    testing::Values(
        CompareCase{"InclusionGrewPastASeparator", Metric::kInclusion, "约1,120", "约1,230", ChangeDirection::kBetter},
        // Compared as text, "9,800" would sort above "10,200".
        CompareCase{"InclusionFellByDigits", Metric::kInclusion, "10,200", "9,800", ChangeDirection::kWorse},
        CompareCase{"TenThousandsEqualsItsDigits", Metric::kInclusion, "1.2万", "12,000", ChangeDirection::kSame},
        CompareCase{"AboutIsNoChange", Metric::kBacklinks, "约5,670", "5670", ChangeDirection::kSame},
        CompareCase{"BacklinksFell", Metric::kBacklinks, "5,670", "5,669", ChangeDirection::kWorse},
        CompareCase{"WeightUp", Metric::kWeight, "3", "4", ChangeDirection::kBetter},
        CompareCase{"WeightTwoDigits", Metric::kWeight, "9", "10", ChangeDirection::kBetter},
        CompareCase{"WeightSame", Metric::kWeight, "3", "3", ChangeDirection::kSame},
        CompareCase{"WeightNotANumber", Metric::kWeight, "3", "n/a", ChangeDirection::kChanged},
        CompareCase{"TrafficWordsCompareAsText", Metric::kTraffic, "100~200", "100~200", ChangeDirection::kSame},
        CompareCase{"TrafficNumbers", Metric::kTraffic, "1,200", "980", ChangeDirection::kWorse},
        // A snapshot date is a text: a later date is a change, not "bigger".
        CompareCase{"SnapshotDate", Metric::kSnapshot, "2026-12-01", "2026-12-02", ChangeDirection::kChanged},
        CompareCase{"SnapshotSame", Metric::kSnapshot, "2026-12-01", "2026-12-01", ChangeDirection::kSame},
        CompareCase{"IpChanged", Metric::kSiteIp, "203.0.113.7", "203.0.113.70", ChangeDirection::kChanged},
        // Digits in an address must not read as a count.
        CompareCase{"IpNotANumber", Metric::kSiteIp, "203.0.113.7", "203.0.113.7", ChangeDirection::kSame},
        CompareCase{"BlanksAroundAreNoChange", Metric::kSiteIp, " 203.0.113.7", "203.0.113.7 ", ChangeDirection::kSame},
        CompareCase{"SnapshotAsThePageWritesIt", Metric::kSnapshot, " 2026-12-01 ", "2026-12-01",
                    ChangeDirection::kSame}),
    test::CaseName());

struct RankCase {
    const char* name;
    KeywordRank before;
    KeywordRank after;
    ChangeDirection direction;
};

void PrintTo(const RankCase& rank, std::ostream* out)
{
    *out << rank.name;
}

class CompareRanksTest : public testing::TestWithParam<RankCase> {};

TEST_P(CompareRanksTest, AnEarlierPageIsBetter)
{
    const RankCase& c = GetParam();
    // For rankings a smaller page is better: page 3 to page 1 is kBetter, and page 10 to not
    // ranked (page 11) is kWorse.
    EXPECT_EQ(CompareValues(Metric::kRanking, RankValue(c.before), RankValue(c.after)), c.direction);
}

INSTANTIATE_TEST_SUITE_P(
    Ranks, CompareRanksTest,
    testing::Values(
        RankCase{"Up", {"a", RankState::kPage, 3}, {"a", RankState::kPage, 1}, ChangeDirection::kBetter},
        RankCase{"Down", {"a", RankState::kPage, 1}, {"a", RankState::kPage, 3}, ChangeDirection::kWorse},
        RankCase{"Same", {"a", RankState::kPage, 2}, {"a", RankState::kPage, 2}, ChangeDirection::kSame},
        RankCase{
            "OutOfTenPages", {"a", RankState::kPage, 10}, {"a", RankState::kNotRanked, 0}, ChangeDirection::kWorse},
        RankCase{
            "IntoTenPages", {"a", RankState::kNotRanked, 0}, {"a", RankState::kPage, 10}, ChangeDirection::kBetter},
        RankCase{"StillOut", {"a", RankState::kNotRanked, 0}, {"a", RankState::kNotRanked, 0}, ChangeDirection::kSame}),
    test::CaseName());

TEST(RankValue, NotInTenPagesIsPageElevenAndAFailureIsNoPage)
{
    EXPECT_EQ(RankPageValue({"a", RankState::kPage, 4}), 4);
    // Not ranked reads as 11, one past the tenth page, so it sorts below every real page.
    EXPECT_EQ(RankPageValue({"a", RankState::kNotRanked, 0}), 11);
    // A failed or blocked keyword has no page, so it cannot be compared at all.
    EXPECT_EQ(RankPageValue({"a", RankState::kFailed, 0}), std::nullopt);
    EXPECT_EQ(RankPageValue({"a", RankState::kBlocked, 0}), std::nullopt);
    EXPECT_EQ(RankValueText({"a", RankState::kPage, 3}), Gbk("第3页"));
    EXPECT_EQ(RankValueText({"a", RankState::kNotRanked, 0}), Gbk("10页以外"));
}

struct AnsweredCase {
    const char* name;
    Outcome outcome;
    bool answered;
};

void PrintTo(const AnsweredCase& answered, std::ostream* out)
{
    *out << answered.name;
}

class AnsweredValueTest : public testing::TestWithParam<AnsweredCase> {};

// A failure's text ("失败", or a count a refusal page happened to hold) must never be
// taken for the site's value.
TEST_P(AnsweredValueTest, OnlyAnAnsweredCellHasAValue)
{
    const AnsweredCase& c = GetParam();
    // The keyword is set alongside, though only the inclusion cell is queried.
    const RowSnapshot row = test::RowOf("a.example", {{Metric::kInclusion, "约1,230", c.outcome}},
                                        {{"seo", c.answered ? RankState::kPage : RankState::kBlocked, 2}});
    const std::optional<ComparedValue> value = AnsweredValue(row, Metric::kInclusion);
    EXPECT_EQ(value.has_value(), c.answered);
    if (value) {
        EXPECT_EQ(value->text, Gbk("约1,230"));
        // '约1,230' reads as 1230, with the prefix and separator dropped, while the text is kept as
        // given.
        EXPECT_EQ(value->number, 1230);
    }
}

// Only kAnswered gives a value; absent, blocked, failed and not run give none.
INSTANTIATE_TEST_SUITE_P(Outcomes, AnsweredValueTest,
                         testing::Values(AnsweredCase{"Answered", Outcome::kAnswered, true},
                                         AnsweredCase{"Absent", Outcome::kAbsent, false},
                                         AnsweredCase{"Blocked", Outcome::kBlocked, false},
                                         AnsweredCase{"Failed", Outcome::kFailed, false},
                                         AnsweredCase{"NotRun", Outcome::kNotRun, false}),
                         test::CaseName());

TEST(RankOf, AFailedOrBlockedOrMissingKeywordHasNoAnswer)
{
    const RowSnapshot row = test::RowOf(
        "a.example", {}, {{"seo", RankState::kPage, 2}, {"优化", RankState::kFailed}, {"b", RankState::kBlocked}});
    // 'seo' matches as a plain literal because ASCII reads the same in GBK.
    ASSERT_TRUE(RankOf(row, "seo").has_value());
    EXPECT_EQ(RankOf(row, "seo")->page, 2);
    // Failed and blocked keywords are present in the ranking, yet give no answer, just like the
    // absent 'c'.
    EXPECT_FALSE(RankOf(row, Gbk("优化")).has_value());
    EXPECT_FALSE(RankOf(row, "b").has_value());
    EXPECT_FALSE(RankOf(row, "c").has_value());
    // A row built without keywords has no ranking, and RankOf gives no answer for it either.
    EXPECT_FALSE(RankOf(test::RowOf("a.example", {}), "seo").has_value());
}

TEST(Metrics, ColumnsAndMetricsMapBothWays)
{
    // Every metric, ranking included, must come back from its own column, so no two metrics share
    // one.
    for (const Metric metric : kAllMetrics)
        EXPECT_EQ(MetricOfColumn(MetricColumn(metric)), metric) << MetricName(metric);
    // Spot checks pin the site IP and ranking metrics to the named column constants.
    EXPECT_EQ(MetricColumn(Metric::kSiteIp), kColumnSiteIp);
    EXPECT_EQ(MetricColumn(Metric::kRanking), kColumnKeywordRanking);
}

}  // namespace
}  // namespace tarvelo
