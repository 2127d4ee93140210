// The query session both faces run on: how a run ends, what a stop leaves, and which
// rows a retry takes.
#include "session/query_session.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "query/retry_rule.h"
#include "session/session_test_fixture.h"
#include "support/case_name.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using namespace session_test;

TEST_F(QuerySessionTest, ARunThatVisitsEveryRowEndsCompletedAndTellsEachRowOnce)
{
    LoadRows(4);
    MakeSession(false);
    session_->Start(RunKind::kQueryAll, 2);
    ASSERT_TRUE(PumpUntilOver());
    ASSERT_EQ(observer_.ends.size(), 1u);
    EXPECT_EQ(observer_.ends[0], PassEnd::kCompleted);
    EXPECT_EQ(observer_.rows.size(), 4u);
    EXPECT_EQ(RowsTold(), (std::set<int>{0, 1, 2, 3}));
    EXPECT_EQ(session_->Tally().done, 4);

    // Told once: a later pump with nothing running tells no second end.
    EXPECT_TRUE(session_->Pump(0ms));
    EXPECT_EQ(observer_.ends.size(), 1u);
}

TEST_F(QuerySessionTest, AStopEndsTheRunStoppedAndHandsOutNoFurtherRow)
{
    LoadRows(5);
    MakeSession(false);
    HoldRowsFrom(1);
    session_->Start(RunKind::kQueryAll, 1);
    // Row 0 ends, row 1 waits: the stop comes with the rest not handed out.
    PumpWhile([this] { return atGate_.load() < 1 || observer_.rows.empty(); });
    ASSERT_EQ(observer_.rows.size(), 1u);
    session_->Stop();
    gate_.Open();
    ASSERT_TRUE(PumpUntilOver());
    ASSERT_EQ(observer_.ends.size(), 1u);
    EXPECT_EQ(observer_.ends[0], PassEnd::kStopped);
    EXPECT_EQ(RowsTold(), (std::set<int>{0})) << "no row finishes after the stop";
    EXPECT_EQ(session_->Tally().unfinished, 4);

    // The next run is a run of its own, not a stopped one.
    session_->Engine().SetLookupHookForTesting({});
    session_->SetLookups({});
    session_->Start(RunKind::kQueryAll, 2);
    ASSERT_TRUE(PumpUntilOver());
    ASSERT_EQ(observer_.ends.size(), 2u);
    EXPECT_EQ(observer_.ends[1], PassEnd::kCompleted);
    EXPECT_EQ(session_->Tally().done, 5);
}

TEST_F(QuerySessionTest, RowsThatDoNotLetGoWithinThePatienceEndTheRunCutShort)
{
    LoadRows(3);
    MakeSession(false, std::chrono::steady_clock::duration::zero());
    HoldRowsFrom(0);
    session_->Start(RunKind::kQueryAll, 2);
    PumpWhile([this] { return atGate_.load() < 2; });
    ASSERT_EQ(atGate_.load(), 2);
    session_->Stop();
    ASSERT_TRUE(PumpUntilOver());
    ASSERT_EQ(observer_.ends.size(), 1u);
    EXPECT_EQ(observer_.ends[0], PassEnd::kCutShort);
    EXPECT_GT(session_->RunningWorkers(), 0) << "the rows still hold on";

    // Let go, they end as abandoned rows, and the end is not told twice.
    gate_.Open();
    ASSERT_TRUE(session_->WaitUntilIdle(kHangLimit));
    session_->Pump(0ms);
    EXPECT_EQ(observer_.ends.size(), 1u);
}

TEST_F(QuerySessionTest, WithoutAPatienceAStopWaitsForTheRowsToLetGo)
{
    LoadRows(2);
    MakeSession(false);
    HoldRowsFrom(0);
    session_->Start(RunKind::kQueryAll, 2);
    PumpWhile([this] { return atGate_.load() < 2; });
    ASSERT_EQ(atGate_.load(), 2);
    session_->Stop();
    EXPECT_FALSE(session_->Pump(50ms));
    EXPECT_TRUE(observer_.ends.empty());
    gate_.Open();
    ASSERT_TRUE(PumpUntilOver());
    ASSERT_EQ(observer_.ends.size(), 1u);
    EXPECT_EQ(observer_.ends[0], PassEnd::kStopped);
}

TEST_F(QuerySessionTest, TheSingleRowRerunIsARunOfItsOwn)
{
    LoadRows(3);
    MakeSession(false);
    session_->RunRow(1);
    ASSERT_TRUE(PumpUntilOver());
    ASSERT_EQ(observer_.ends.size(), 1u);
    EXPECT_EQ(observer_.ends[0], PassEnd::kCompleted);
    EXPECT_EQ(observer_.rows, std::vector<int>{1});
}

// "失败重查"'s scope, row by row.
struct RetryCase {
    const char* name;
    int emptyColumn;  // a cell of 2 to 7 left empty, or 0 for none
    Outcome ranking;
    bool taken;
};

constexpr RetryCase kRetryCases[] = {
    {"EveryCellFilledAndRanked", 0, Outcome::kAnswered, false},
    {"RankingNotRunIsNoFailure", 0, Outcome::kNotRun, false},
    {"NotRankedIsAnAnswer", 0, Outcome::kAbsent, false},
    {"InclusionEmpty", kColumnInclusion, Outcome::kAnswered, true},
    {"SnapshotEmpty", kColumnSnapshot, Outcome::kAnswered, true},
    {"SiteIpEmpty", kColumnSiteIp, Outcome::kAnswered, true},
    {"RankingFailed", 0, Outcome::kFailed, true},
    {"RankingBlocked", 0, Outcome::kBlocked, true},
};

class RetryScopeTest : public testing::TestWithParam<RetryCase> {};

RowSnapshot RowFor(const RetryCase& shape)
{
    RowSnapshot row;
    row.cells[kColumnSite] = "a.example";
    for (int column = kColumnInclusion; column <= kColumnSiteIp; ++column)
        row.cells[static_cast<std::size_t>(column)] = column == shape.emptyColumn ? "" : "1";
    row.outcomes[kColumnKeywordRanking].outcome = shape.ranking;
    return row;
}

TEST_P(RetryScopeTest, TakesARowWithAnEmptyCellOrAnUnfinishedRanking)
{
    EXPECT_EQ(RowNeedsRetry(RowFor(GetParam())), GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(Rows, RetryScopeTest, testing::ValuesIn(kRetryCases), test::CaseName());

// The retry runs exactly the rows its scope counts, and the count is taken before the
// run changes them.
TEST_F(QuerySessionTest, ARetryRunsTheRowsItsScopeCountsAndNoOther)
{
    std::vector<SiteRow> rows;
    std::set<int> expected;
    for (int i = 0; i < static_cast<int>(std::size(kRetryCases)); ++i) {
        rows.push_back(RowFor(kRetryCases[i]).cells);
        if (kRetryCases[i].taken)
            expected.insert(i);
    }
    store_.InsertRows(0, std::move(rows));
    for (int i = 0; i < static_cast<int>(std::size(kRetryCases)); ++i)
        store_.WriteCell(store_.CurrentGeneration(), i, kColumnKeywordRanking, "",
                         CellOutcome{kRetryCases[i].ranking, ""});
    MakeSession(false);
    EXPECT_EQ(session_->RowsARetryTakes(), static_cast<int>(expected.size()));
    session_->Start(RunKind::kRetryFailed, 3);
    ASSERT_TRUE(PumpUntilOver());
    EXPECT_EQ(RowsTold(), expected);
    ASSERT_EQ(observer_.ends.size(), 1u);
    EXPECT_EQ(observer_.ends[0], PassEnd::kCompleted);
}

}  // namespace
}  // namespace tarvelo
