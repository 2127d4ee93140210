// The worker pool: threads reused, stops that cut transfers, slots never lost.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <mutex>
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

// Long enough for any honest pass here, short enough that a hung engine fails fast.
constexpr auto kHangLimit = 10s;

// Fetch limits that let no time-out end a transfer, so only a stop can; the usual ones
// come back when the scope ends.
struct PatientFetchLimits {
    PatientFetchLimits()
    {
        FetchLimits limits;
        limits.connectTimeout = limits.pageTextConnectTimeout = std::chrono::minutes(10);
        limits.stallTimeout = limits.pageTextStallTimeout = std::chrono::minutes(10);
        limits.totalTimeout = std::chrono::minutes(10);
        SetFetchLimitsForTesting(limits);
    }
    ~PatientFetchLimits() { ResetFetchLimitsForTesting(); }
};

TEST_F(QueryEngineTest, StopCutsATransferThatNeverEndsAndHandsOutNoMoreRows)
{
    const PatientFetchLimits patient;
    services_.Start();
    services_.Hold();  // no page ever arrives until the gate opens
    LoadSimpleRows(6, {{5, {{kColumnStatus, "完成"}}}});
    UntickEveryLookup();
    engine_->Switches()[Lookup::kSiteIp] = true;

    engine_->StartQueryAll(2);
    ASSERT_TRUE(services_.WaitUntilWaiting(2, kHangLimit));
    engine_->StopPasses();
    EXPECT_TRUE(engine_->WaitUntilIdle(kHangLimit)) << "a stop must not wait for the page";
    services_.Open();

    EXPECT_EQ(engine_->RunningWorkers(), 0);
    EXPECT_EQ(services_.Requests().size(), 2u) << "no row handed out after the stop";
    for (int row = 0; row < 6; ++row)
        EXPECT_NE(Cell(store_, row, kColumnStatus), "正在查找") << "row " << row;
    EXPECT_EQ(Cell(store_, 5, kColumnStatus), "完成") << "a row never started keeps what it showed";

    // A later pass runs as usual.
    engine_->QueryAll(2);
    ASSERT_TRUE(engine_->WaitUntilIdle(kHangLimit));
    EXPECT_EQ(Cell(store_, 0, kColumnStatus), "完成");
}

TEST_F(QueryEngineTest, EngineGoesWithoutWaitingForAPageAndJoinsItsWorkers)
{
    const PatientFetchLimits patient;
    services_.Start();
    services_.Hold();
    LoadSimpleRows(3);
    UntickEveryLookup();
    engine_->Switches()[Lookup::kSiteIp] = true;
    engine_->StartQueryAll(3);
    ASSERT_TRUE(services_.WaitUntilWaiting(3, kHangLimit));

    std::promise<void> gone;
    std::future<void> goneFuture = gone.get_future();
    std::thread destroyer([&] {
        engine_.reset();
        gone.set_value();
    });
    const bool ended = goneFuture.wait_for(kHangLimit) == std::future_status::ready;
    services_.Open();
    test::FinishesWithin(
        kHangLimit, [&] { destroyer.join(); }, "closing the engine once the pages came");
    EXPECT_TRUE(ended) << "the engine waited for a page that never came";
}

TEST_F(QueryEngineTest, WorkersAreReusedAcrossRows)
{
    services_.Start();
    LoadSimpleRows(200);
    UntickEveryLookup();
    engine_->Switches()[Lookup::kSiteIp] = true;

    engine_->QueryAll(5);
    ASSERT_TRUE(engine_->WaitUntilIdle(kHangLimit * 6));
    EXPECT_LE(engine_->WorkerThreadsStarted(), 5);
    EXPECT_EQ(services_.Requests().size(), 200u);
}

#ifdef __linux__
TEST_F(QueryEngineTest, WorkersRunBelowTheWindowThread)
{
    services_.Start();
    LoadSimpleRows(2);
    UntickEveryLookup();
    engine_->Switches()[Lookup::kSiteIp] = true;
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;  // nice and policy of each look-up's thread
    engine_->SetLookupHookForTesting([&](int, Lookup) {
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        const std::lock_guard lock(mutex);
        seen.emplace_back(nice, sched_getscheduler(0));
    });

    const int callerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    engine_->QueryAll(2);
    ASSERT_TRUE(engine_->WaitUntilIdle(kHangLimit));
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& [nice, policy] : seen) {
        EXPECT_EQ(nice, kWorkerNice);
        EXPECT_EQ(policy, SCHED_BATCH);
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), callerNice)
        << "the caller's own thread is left alone";
}
#endif

// Many passes over many rows at once, again and again: slots taken by a racy test and
// raise would let more rows run than the limit, and a lost slot would leave the engine
// waiting for ever.
TEST_F(QueryEngineTest, ManyPassesAtOnceNeverPassTheLimitAndLeaveNoSlotTaken)
{
    constexpr int kLimit = 3;
    services_.Start();
    LoadSimpleRows(40);
    UntickEveryLookup();
    engine_->Switches()[Lookup::kSiteIp] = true;
    std::atomic<int> peak{0};
    engine_->SetLookupHookForTesting([&](int, Lookup) {
        const int running = engine_->RunningWorkers();
        int seen = peak.load();
        while (running > seen && !peak.compare_exchange_weak(seen, running)) {
        }
    });

    for (int round = 0; round < 5; ++round) {
        std::vector<std::thread> passes;
        passes.reserve(4);
        for (int pass = 0; pass < 4; ++pass) {
            passes.emplace_back([&, pass] {
                if (pass % 2 == 0)
                    engine_->QueryAll(kLimit);
                else
                    engine_->StartRetryFailed(kLimit);
            });
        }
        test::JoinWithin(passes, kHangLimit * 3, "the threads starting passes");
        ASSERT_TRUE(engine_->WaitUntilIdle(kHangLimit * 3)) << "round " << round;
        ASSERT_EQ(engine_->RunningWorkers(), 0) << "round " << round;
    }
    EXPECT_GT(peak.load(), 0);
    EXPECT_LE(peak.load(), kLimit);
    EXPECT_LE(engine_->WorkerThreadsStarted(), kLimit);
}

TEST_F(QueryEngineTest, ALookUpThatThrowsGivesTheSlotBackAndEndsTheRowAsFailed)
{
    services_.Start();
    LoadSimpleRows(3);
    engine_->SetLookupHookForTesting([](int row, Lookup lookup) {
        if (row == 1 && lookup == Lookup::kSnapshotDate)
            throw std::runtime_error("planted failure");
    });

    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kHangLimit));
    EXPECT_EQ(engine_->RunningWorkers(), 0);
    EXPECT_EQ(Cell(store_, 1, kColumnStatus), "部分失败");
    EXPECT_NE(store_.ReadOutcome(1, kColumnStatus).detail.find("planted failure"), std::string::npos);
    EXPECT_EQ(Cell(store_, 2, kColumnStatus), "完成") << "the rows after it ran";

    // With a limit of 1, a lost slot would keep every later pass waiting.
    engine_->SetLookupHookForTesting({});
    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kHangLimit));
    EXPECT_EQ(Cell(store_, 1, kColumnStatus), "完成");
}

}  // namespace
}  // namespace tarvelo
