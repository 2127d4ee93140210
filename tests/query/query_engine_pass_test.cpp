// What the engine does with a pass: limits, the hand-out order, retries, stops, a list
// cleared under it, and a pass or worker that cannot get a thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "query/query_engine_fixture.h"
#include "support/bounded_wait.h"

namespace tarvelo {
namespace {

using namespace query_test;
using namespace std::chrono_literals;

TEST_F(QueryEngineTest, LimitTwoNeverHasMoreThanTwoRowsInFlight)
{
    services_.SetDelay(10ms);
    services_.Start();
    LoadSimpleRows(12);
    RememberRows();

    engine_->QueryAll(2);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    EXPECT_LE(services_.PeakInFlight(), 2);
    EXPECT_EQ(services_.PeakInFlight(), 2) << "the two slots were never used together";
    for (int row = 0; row < 12; ++row) {
        EXPECT_EQ(Cell(store_, row, kColumnStatus), "完成");
        EXPECT_EQ(Cell(store_, row, kColumnKeywordRanking), "kw" + std::to_string(row) + "【1】页 ");
        EXPECT_EQ(RequestsOfRow(row).size(), 6u) << "row " << row;
    }
}

TEST_F(QueryEngineTest, LimitOneLooksRowsUpOneAfterAnotherFromTheTop)
{
    std::mutex faultsMutex;
    std::vector<std::string> faults;
    services_.SetObserver([&](const ServiceRequest& request) {
        if (request.kind != Kind::kSite)
            return;
        const int row = RowOf(request);
        for (int other = 0; other < store_.RowCount(); ++other) {
            const std::string expected = other < row ? "完成" : other == row ? "正在查找" : "";
            if (Cell(store_, other, kColumnStatus) != expected) {
                std::lock_guard lock(faultsMutex);
                faults.push_back("row " + std::to_string(other) + " while row " + std::to_string(row) + " starts");
            }
        }
    });
    services_.Start();
    LoadSimpleRows(6);
    RememberRows();

    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    std::vector<int> order;
    for (const ServiceRequest& request : services_.Described()) {
        const int row = RowOf(request);
        if (order.empty() || order.back() != row)
            order.push_back(row);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(faults, std::vector<std::string>());
}

TEST_F(QueryEngineTest, LimitFiveHandsOutTheTopFiveRowsAtOnce)
{
    services_.Start();
    services_.Hold();
    LoadSimpleRows(12);

    engine_->StartQueryAll(5);
    ASSERT_TRUE(services_.WaitUntilWaiting(5, kIdleTimeout));
    EXPECT_EQ(engine_->RunningWorkers(), 5);
    for (int row = 0; row < 12; ++row)
        EXPECT_EQ(Cell(store_, row, kColumnStatus), row < 5 ? "正在查找" : "") << "row " << row;

    services_.Open();
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    EXPECT_LE(services_.PeakInFlight(), 5);
    for (int row = 0; row < 12; ++row)
        EXPECT_EQ(Cell(store_, row, kColumnStatus), "完成") << "row " << row;
}

TEST_F(QueryEngineTest, TwoPassesAtOnceShareTheLimit)
{
    services_.SetDelay(5ms);
    services_.Start();
    services_.Hold();
    LoadSimpleRows(8);
    RememberRows();

    engine_->StartQueryAll(2);
    ASSERT_TRUE(services_.WaitUntilWaiting(2, kIdleTimeout));
    // The first pass's two workers count against the second pass's three.
    engine_->StartQueryAll(3);
    ASSERT_TRUE(services_.WaitUntilWaiting(3, kIdleTimeout));
    EXPECT_EQ(engine_->RunningWorkers(), 3);
    services_.Open();
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    EXPECT_LE(services_.PeakInFlight(), 3);
    std::map<int, int> siteRequests;
    for (const ServiceRequest& request : services_.Described()) {
        if (request.kind == Kind::kSite)
            ++siteRequests[RowOf(request)];
    }
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(Cell(store_, row, kColumnStatus), "完成");
        EXPECT_EQ(siteRequests[row], 2) << "row " << row << " not looked up by both passes";
    }
}

TEST_F(QueryEngineTest, ClearingTheListDuringAPassDropsEveryLaterResult)
{
    services_.Start();
    services_.Hold();
    LoadSimpleRows(6);

    engine_->StartQueryAll(2);
    ASSERT_TRUE(services_.WaitUntilWaiting(2, kIdleTimeout));
    // The editor's save: clear, then load a list of other sites.
    store_.ClearRows();
    std::vector<SiteRow> reloaded;
    reloaded.reserve(6);
    for (int i = 0; i < 6; ++i)
        reloaded.push_back(MakeRow("new" + std::to_string(i) + ".example", "newkw"));
    store_.InsertRows(0, reloaded);
    services_.Open();
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    for (int row = 0; row < 6; ++row) {
        for (int column = kColumnStatus; column <= kColumnSiteIp; ++column)
            EXPECT_EQ(Cell(store_, row, column), "") << "row " << row << " column " << column;
        EXPECT_EQ(Cell(store_, row, kColumnKeywordRanking), "newkw");
    }
    // Only the two rows in flight were ever asked for, and they stopped within their
    // first look-up.
    std::set<std::string> asked;
    for (const ServiceRequest& request : services_.Described()) {
        asked.insert(request.subject);
        EXPECT_TRUE(request.kind == Kind::kSite || request.kind == Kind::kDomain);
    }
    EXPECT_EQ(asked, (std::set<std::string>{RowDomain(0), RowDomain(1)}));
    EXPECT_EQ(engine_->RunningWorkers(), 0);
}

TEST_F(QueryEngineTest, AnEngineClosedAsAPassStartsLeavesNoRowSearching)
{
    // Workers with nothing ticked end at once, so slots are free whenever the pass looks:
    // only the engine's shutdown can stop it.
    std::vector<SiteRow> rows(3000);
    store_.InsertRows(0, std::move(rows));
    UntickEveryLookup();

    engine_->StartQueryAll(5);
    engine_.reset();

    for (int row = 0; row < store_.RowCount(); ++row)
        ASSERT_NE(Cell(store_, row, kColumnStatus), "正在查找") << "row " << row << " left searching";
}

TEST_F(QueryEngineTest, RowsAbandonedAtShutdownShowTheirEarlierStatus)
{
    services_.Start();
    services_.Hold();
    LoadSimpleRows(6, {{1, {{kColumnStatus, "完成"}}}});

    engine_->StartQueryAll(3);
    ASSERT_TRUE(services_.WaitUntilWaiting(3, kIdleTimeout));
    // The engine waits for its held workers, so it is closed from another thread; the
    // gate may open before or after it begins to shut down, and either way no row may
    // be left searching.
    std::thread closer([this] { engine_.reset(); });
    services_.Open();
    test::FinishesWithin(
        std::chrono::seconds(30), [&] { closer.join(); }, "closing the engine");

    for (int row = 0; row < 6; ++row)
        EXPECT_NE(Cell(store_, row, kColumnStatus), "正在查找") << "row " << row;
    EXPECT_EQ(Cell(store_, 1, kColumnStatus), "完成");
}

TEST_F(QueryEngineTest, SingleRowRerunLeavesRunningWorkersAsItWas)
{
    std::mutex seenMutex;
    std::set<int> runningSeen;
    std::set<std::string> statusSeen;
    services_.SetObserver([&](const ServiceRequest&) {
        std::lock_guard lock(seenMutex);
        runningSeen.insert(engine_->RunningWorkers());
        statusSeen.insert(Cell(store_, 1, kColumnStatus));
    });
    services_.Start();
    LoadSimpleRows(3);
    RememberRows();

    engine_->RunRow(1);

    EXPECT_EQ(engine_->RunningWorkers(), 0);
    EXPECT_EQ(runningSeen, std::set<int>{1});
    EXPECT_EQ(statusSeen, std::set<std::string>{""}) << "the re-run writes no 正在查找";
    EXPECT_EQ(Cell(store_, 1, kColumnStatus), "完成");
    EXPECT_EQ(Cell(store_, 1, kColumnKeywordRanking), "kw1【1】页 ");
    EXPECT_EQ(Cell(store_, 0, kColumnStatus), "");
    EXPECT_EQ(RequestsOfRow(1).size(), 6u);

    engine_->RunRow(-1);
    engine_->RunRow(3);
    EXPECT_EQ(services_.Requests().size(), 6u);
    EXPECT_EQ(engine_->RunningWorkers(), 0);
}

TEST_F(QueryEngineTest, RetryFailedRerunsOnlyRowsWithAnEmptyResultCell)
{
    const std::map<int, std::string> allFilled{{2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}, {6, "5"}, {7, "6"}};
    auto without = [&](int column) {
        std::map<int, std::string> cells = allFilled;
        cells.erase(column);
        return cells;
    };
    auto with = [&](int column, const std::string& text) {
        std::map<int, std::string> cells = allFilled;
        cells[column] = text;
        return cells;
    };
    services_.Start();
    LoadSimpleRows(7, {{0, allFilled},
                       {1, without(kColumnWeight)},
                       {2, with(kColumnSnapshot, "无")},
                       {3, with(kColumnSiteIp, " ")},
                       {4, {}},
                       {5, without(kColumnInclusion)},
                       {6, with(kColumnKeywordRanking, "")}});
    RememberRows();

    engine_->RetryFailed(2);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    std::set<int> rerun;
    for (const ServiceRequest& request : services_.Described())
        rerun.insert(RowOf(request));
    EXPECT_EQ(rerun, (std::set<int>{1, 4, 5}));
    for (int row = 0; row < 7; ++row) {
        const bool expectRerun = rerun.count(row) > 0;
        EXPECT_EQ(Cell(store_, row, kColumnStatus), expectRerun ? "完成" : "") << "row " << row;
    }
    // A re-run is a whole run: filled cells are overwritten too.
    EXPECT_EQ(Cell(store_, 1, kColumnInclusion), "");
    EXPECT_EQ(Cell(store_, 1, kColumnSnapshot), "无");
    EXPECT_EQ(Cell(store_, 2, kColumnInclusion), "1");
}

TEST_F(QueryEngineTest, RetryWaitsForAFreeSlotBeforeTestingEachRow)
{
    const std::map<int, std::string> allFilled{{2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}, {6, "5"}, {7, "6"}};
    services_.Start();
    services_.Hold();
    LoadSimpleRows(2, {{0, allFilled}, {1, allFilled}});
    RememberRows();
    // Only the first step runs, and the services list nothing: a row whose worker has
    // ended has empty cells 2 and 3.
    LookupSwitches& switches = engine_->Switches();
    switches[Lookup::kSnapshotDate] = false;
    switches[Lookup::kWeightTraffic] = false;
    switches[Lookup::kSiteIp] = false;
    switches[Lookup::kKeywordRanking] = false;

    engine_->StartQueryAll(2);
    ASSERT_TRUE(services_.WaitUntilWaiting(2, kIdleTimeout));
    std::promise<void> retryStarted;
    std::promise<void> retryEnded;
    std::future<void> ended = retryEnded.get_future();
    std::thread retry([&] {
        retryStarted.set_value();
        engine_->RetryFailed(2);
        retryEnded.set_value();
    });
    retryStarted.get_future().wait();
    // Both slots are held, so the retry pass may not test even its first row. One that
    // skipped the wait would walk both filled rows and end well within this window;
    // the right one cannot end before the gate opens, however long it is watched.
    EXPECT_EQ(ended.wait_for(100ms), std::future_status::timeout) << "the pass ended with both slots held";
    services_.Open();
    test::FinishesWithin(
        std::chrono::seconds(30), [&] { retry.join(); }, "the retry pass");
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    // Each row was tested only after a slot came free, and a slot comes free only once a
    // worker has emptied its row's cells: whichever ended first, one row at least was
    // found wanting and looked up again.
    int siteRequests = 0;
    for (const ServiceRequest& request : services_.Described())
        siteRequests += request.kind == Kind::kSite ? 1 : 0;
    EXPECT_GT(siteRequests, 2);
}

TEST_F(QueryEngineTest, RetryReRunsARowWhoseEmptyCellBelongsToAnUntickedLookUp)
{
    services_.Start();
    LoadSimpleRows(1, {{0, {{2, "1"}, {3, "2"}, {4, "3"}, {6, "5"}, {7, "6"}}}});
    RememberRows();
    engine_->Switches()[Lookup::kWeightTraffic] = false;
    engine_->Switches()[Lookup::kKeywordRanking] = false;

    for (int pass = 0; pass < 2; ++pass) {
        engine_->RetryFailed(1);
        ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
        EXPECT_EQ(Cell(store_, 0, kColumnStatus), "完成");
        EXPECT_EQ(Cell(store_, 0, kColumnWeight), "");
    }
    // The first retry runs every ticked look-up, since none has run on this row yet
    // (site:, domain:, the snapshot, the IP page). The services list nothing, so the
    // second runs again only those that left a cell empty: the two counts and the IP;
    // the snapshot's "无" came from a page that was read.
    EXPECT_EQ(services_.Requests().size(), 7u);
}

TEST_F(QueryEngineTest, NoSwitchTickedOnlyMarksRowsDone)
{
    services_.Start();
    LoadSimpleRows(4, {{2, {{kColumnSnapshot, "旧"}}}});
    UntickEveryLookup();

    engine_->QueryAll(2);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    EXPECT_TRUE(services_.Requests().empty());
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(Cell(store_, row, kColumnStatus), "完成");
        EXPECT_EQ(Cell(store_, row, kColumnKeywordRanking), "kw" + std::to_string(row));
    }
    EXPECT_EQ(Cell(store_, 2, kColumnSnapshot), "旧");
}

TEST_F(QueryEngineTest, AnUntickedSwitchStopsOnlyStepsNotYetReached)
{
    services_.SetObserver([&](const ServiceRequest& request) {
        if (request.kind == Kind::kSite && request.subject == RowDomain(1))
            engine_->Switches()[Lookup::kSnapshotDate] = false;
    });
    services_.Start();
    LoadSimpleRows(3, {{0, {{kColumnSnapshot, "旧"}}}, {1, {{kColumnSnapshot, "旧"}}}, {2, {{kColumnSnapshot, "旧"}}}});

    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));

    EXPECT_EQ(Cell(store_, 0, kColumnSnapshot), "无");
    EXPECT_EQ(Cell(store_, 1, kColumnSnapshot), "旧");
    EXPECT_EQ(Cell(store_, 2, kColumnSnapshot), "旧");
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(Cell(store_, row, kColumnKeywordRanking), "kw" + std::to_string(row) + "【1】页 ");
}

TEST_F(QueryEngineTest, AWorkerThatCannotStartGivesItsSlotBack)
{
    services_.Start();
    LoadSimpleRows(4, {{0, {{kColumnStatus, "完成"}}}});
    RememberRows();

    FailThreadStartsForTesting(2);
    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    FailThreadStartsForTesting(0);

    // The two rows whose worker never started show what they showed before.
    EXPECT_EQ(Cell(store_, 0, kColumnStatus), "完成");
    EXPECT_EQ(Cell(store_, 1, kColumnStatus), "");
    EXPECT_EQ(Cell(store_, 2, kColumnStatus), "完成");
    EXPECT_EQ(Cell(store_, 3, kColumnStatus), "完成");
    EXPECT_TRUE(RequestsOfRow(0).empty());
    EXPECT_TRUE(RequestsOfRow(1).empty());
    EXPECT_EQ(RequestsOfRow(3).size(), 6u);
    EXPECT_EQ(engine_->RunningWorkers(), 0);
}

TEST_F(QueryEngineTest, APassThatCannotGetAThreadRunsOnTheCaller)
{
    services_.Start();
    LoadSimpleRows(2);

    FailThreadStartsForTesting(1);
    engine_->StartQueryAll(1);
    // Returned only after handing out both rows itself.
    EXPECT_NE(Cell(store_, 1, kColumnStatus), "");
    ASSERT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    FailThreadStartsForTesting(0);
    EXPECT_EQ(Cell(store_, 1, kColumnStatus), "完成");
}

TEST_F(QueryEngineTest, AnEmptyListStartsNothing)
{
    services_.Start();
    engine_->QueryAll(3);
    engine_->RetryFailed(3);
    EXPECT_TRUE(engine_->WaitUntilIdle(kIdleTimeout));
    EXPECT_EQ(engine_->RunningWorkers(), 0);
    EXPECT_TRUE(services_.Requests().empty());
}

}  // namespace
}  // namespace tarvelo
