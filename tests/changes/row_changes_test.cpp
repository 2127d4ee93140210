/*
 * Checks ChangesOfRow, which compares a finished row with the site's earlier answers and returns
 * one CellChange for each metric and keyword answered in both. Each case gives the current and
 * earlier cells and ranks in UTF-8. The test builds the row and the history, stamping every
 * earlier answer with one fixed time. It expects the changes in the listed order, with GBK texts.
 * A cell that is blocked, failed, absent or not run now, or that has no earlier answer, yields no
 * change at all.
 */
#include "changes/row_changes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "change_test_rows.h"
#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;
using test::KeywordCell;
using test::MetricCell;

// What one change should be: metric, keyword, before, after (UTF-8) and direction.
struct ExpectedChange {
    Metric metric;
    // Empty for metric changes; only ranking changes name a keyword.
    const char* keyword;
    const char* before;
    const char* after;
    ChangeDirection direction;
};

struct RowCase {
    const char* name;
    std::vector<MetricCell> now;
    std::vector<KeywordCell> nowRanks;
    std::vector<MetricCell> earlier;
    std::vector<KeywordCell> earlierRanks;
    std::vector<ExpectedChange> changes;
};

void PrintTo(const RowCase& row, std::ostream* out)
{
    *out << row.name;
}

class ChangesOfRowTest : public testing::TestWithParam<RowCase> {};

TEST_P(ChangesOfRowTest, ComparesOnlyTwoAnswers)
{
    const RowCase& c = GetParam();
    // A fixed point 20000 days after the clock's epoch, so each change's before.at can be checked
    // against the time AnswersOf stamped.
    const auto at = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
    const std::vector<CellChange> changes =
        ChangesOfRow(test::RowOf("a.example", c.now, c.nowRanks), test::AnswersOf(c.earlier, c.earlierRanks, at));
    // ASSERT rather than EXPECT, because the loop below indexes both vectors by the same position.
    ASSERT_EQ(changes.size(), c.changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        const ExpectedChange& expected = c.changes[i];
        EXPECT_EQ(changes[i].metric, expected.metric);
        EXPECT_EQ(changes[i].keyword, Gbk(expected.keyword));
        EXPECT_EQ(changes[i].before.text, Gbk(expected.before));
        EXPECT_EQ(changes[i].before.at, at);
        EXPECT_EQ(changes[i].after, Gbk(expected.after));
        EXPECT_EQ(changes[i].direction, expected.direction);
    }
}

// Unchanged values still yield a kSame change, and rankings follow all metrics. An earlier failed
// keyword is skipped like a missing one, leaving only b's change. A keyword listed twice now is
// compared once, giving a single change.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChangesOfRowTest,
    testing::Values(
        RowCase{"EveryKindOfCell",
                {{Metric::kInclusion, "约1,230"},
                 {Metric::kBacklinks, "5,670"},
                 {Metric::kSnapshot, "2026-12-02"},
                 {Metric::kWeight, "3"},
                 {Metric::kTraffic, "980"},
                 {Metric::kSiteIp, "203.0.113.7"}},
                {{"seo", RankState::kPage, 1}},
                {{Metric::kInclusion, "约1,120"},
                 {Metric::kBacklinks, "5,670"},
                 {Metric::kSnapshot, "2026-12-01"},
                 {Metric::kWeight, "4"},
                 {Metric::kTraffic, "1,200"},
                 {Metric::kSiteIp, "203.0.113.7"}},
                {{"seo", RankState::kPage, 2}},
                {{Metric::kInclusion, "", "约1,120", "约1,230", ChangeDirection::kBetter},
                 {Metric::kBacklinks, "", "5,670", "5,670", ChangeDirection::kSame},
                 {Metric::kSnapshot, "", "2026-12-01", "2026-12-02", ChangeDirection::kChanged},
                 {Metric::kWeight, "", "4", "3", ChangeDirection::kWorse},
                 {Metric::kTraffic, "", "1,200", "980", ChangeDirection::kWorse},
                 {Metric::kSiteIp, "", "203.0.113.7", "203.0.113.7", ChangeDirection::kSame},
                 {Metric::kRanking, "seo", "第2页", "第1页", ChangeDirection::kBetter}}},
        // The reported fault: a verification page read as a count of 0.
        RowCase{"BlockedNowIsNoChange",
                {{Metric::kInclusion, "0", Outcome::kBlocked}, {Metric::kBacklinks, "失败", Outcome::kFailed}},
                {{"seo", RankState::kBlocked}},
                {{Metric::kInclusion, "约1,120"}, {Metric::kBacklinks, "5,670"}},
                {{"seo", RankState::kPage, 2}},
                {}},
        RowCase{"AbsentOrNotRunNowIsNoChange",
                {{Metric::kSnapshot, "", Outcome::kAbsent}, {Metric::kWeight, "3", Outcome::kNotRun}},
                {},
                {{Metric::kSnapshot, "2026-12-01"}, {Metric::kWeight, "4"}},
                {},
                {}},
        RowCase{"NeverAnsweredBefore", {{Metric::kInclusion, "约1,230"}}, {{"seo", RankState::kPage, 1}}, {}, {}, {}},
        RowCase{"EarlierFailedKeywordIsNoAnswer",
                {},
                {{"seo", RankState::kPage, 1}, {"b", RankState::kNotRanked}},
                {},
                {{"seo", RankState::kFailed}, {"b", RankState::kPage, 10}},
                {{Metric::kRanking, "b", "第10页", "10页以外", ChangeDirection::kWorse}}},
        RowCase{"AKeywordTwiceComparesOnce",
                {},
                {{"seo", RankState::kPage, 3}, {"seo", RankState::kPage, 3}},
                {},
                {{"seo", RankState::kPage, 3}},
                {{Metric::kRanking, "seo", "第3页", "第3页", ChangeDirection::kSame}}}),
    test::CaseName());

}  // namespace
}  // namespace tarvelo
