// The worker pool on its own: the slot rule, workers reused from job to job, and a
// close that waits for a busy worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "query/thread_start.h"
#include "query/worker_pool.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;

// Long enough for any honest wait here, short enough that a hung pool fails fast.
constexpr auto kHangLimit = 10s;
// How long a waiter is given to show that it does not return; a slow machine can only
// make such a check pass, never fail.
constexpr auto kStillWaiting = 100ms;

const WorkerPool::StopCheck kNeverStop = [] { return false; };

std::future<bool> TakeSlotElsewhere(WorkerPool& pool, int limit, const WorkerPool::StopCheck& stopped = kNeverStop)
{
    return std::async(std::launch::async, [&pool, limit, stopped] { return pool.TakeSlot(limit, stopped); });
}

TEST(WorkerPoolTest, NeverMoreSlotsThanTheLimitCountingThoseOfEveryTaker)
{
    WorkerPool pool;
    // An earlier pass with a limit of 3 holds three slots.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool.TakeSlot(3, kNeverStop));

    // A later one with a limit of 2 waits until fewer than two are held.
    std::future<bool> later = TakeSlotElsewhere(pool, 2);
    pool.ReleaseSlot();
    EXPECT_EQ(later.wait_for(kStillWaiting), std::future_status::timeout) << "two slots are still held";
    pool.ReleaseSlot();
    ASSERT_EQ(later.wait_for(kHangLimit), std::future_status::ready);
    EXPECT_TRUE(later.get());
    EXPECT_EQ(pool.SlotsHeld(), 2);
}

TEST(WorkerPoolTest, AnExtraSlotCountsAgainstEveryLimit)
{
    WorkerPool pool;
    pool.TakeExtraSlot();
    pool.TakeExtraSlot();
    EXPECT_EQ(pool.SlotsHeld(), 2);

    std::future<bool> taker = TakeSlotElsewhere(pool, 2);
    EXPECT_EQ(taker.wait_for(kStillWaiting), std::future_status::timeout);
    pool.ReleaseSlot();
    ASSERT_EQ(taker.wait_for(kHangLimit), std::future_status::ready);
    EXPECT_TRUE(taker.get());
}

TEST(WorkerPoolTest, AStopEndsTheWaitWithoutTakingASlot)
{
    WorkerPool pool;
    ASSERT_TRUE(pool.TakeSlot(1, kNeverStop));
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    const WorkerPool::StopCheck check = [stopped] { return stopped->load(); };

    std::future<bool> waiting = TakeSlotElsewhere(pool, 1, check);
    std::future<bool> waitingForFree =
        std::async(std::launch::async, [&pool, check] { return pool.WaitForFreeSlot(1, check); });
    stopped->store(true);
    pool.WakeWaiters();
    ASSERT_EQ(waiting.wait_for(kHangLimit), std::future_status::ready);
    ASSERT_EQ(waitingForFree.wait_for(kHangLimit), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(waitingForFree.get());
    EXPECT_EQ(pool.SlotsHeld(), 1);
    // Even with a slot free, a stopped taker takes none.
    pool.ReleaseSlot();
    EXPECT_FALSE(pool.TakeSlot(1, check));
    EXPECT_EQ(pool.SlotsHeld(), 0);
}

// Runs `count` jobs, each holding one of `limit` slots, and waits for all of them.
void RunJobs(WorkerPool& pool, int count, int limit)
{
    auto done = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(pool.TakeSlot(limit, kNeverStop));
        pool.Run([done] { done->fetch_add(1); });
    }
    ASSERT_TRUE(pool.WaitUntilNoSlotHeld(std::chrono::steady_clock::now() + kHangLimit));
    EXPECT_EQ(done->load(), count);
}

TEST(WorkerPoolTest, WorkersAreReusedAndTheSlotComesBackAfterEachJob)
{
    WorkerPool pool;
    RunJobs(pool, 50, 1);
    EXPECT_EQ(pool.ThreadsStarted(), 1);
    RunJobs(pool, 200, 4);
    EXPECT_LE(pool.ThreadsStarted(), 4);
    EXPECT_EQ(pool.SlotsHeld(), 0);
}

TEST(WorkerPoolTest, CloseWaitsForTheBusyWorkerAndRunsWhatIsQueued)
{
    WorkerPool pool;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<int> ran{0};
    ASSERT_TRUE(pool.TakeSlot(1, kNeverStop));
    pool.Run([opened, &ran] {
        opened.wait();
        ran.fetch_add(1);
    });
    // Queued behind the busy worker; no second worker starts while its slot is held.
    pool.TakeExtraSlot();
    FailThreadStartsForTesting(1);
    pool.Run([&ran] { ran.fetch_add(1); });
    FailThreadStartsForTesting(0);

    std::future<void> closed = std::async(std::launch::async, [&pool] { pool.Close(); });
    EXPECT_EQ(closed.wait_for(kStillWaiting), std::future_status::timeout) << "a close waits for the busy worker";
    gate.set_value();
    ASSERT_EQ(closed.wait_for(kHangLimit), std::future_status::ready);
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(pool.SlotsHeld(), 0);

    // After the close a job is refused, and its slot stays with the caller.
    pool.TakeExtraSlot();
    EXPECT_THROW(pool.Run([&ran] { ran.fetch_add(1); }), std::runtime_error);
    EXPECT_EQ(pool.SlotsHeld(), 1);
    EXPECT_EQ(ran.load(), 2);
    pool.ReleaseSlot();
}

TEST(WorkerPoolTest, AJobNoThreadCanRunIsRefused)
{
    WorkerPool pool;
    std::atomic<bool> ran{false};
    pool.TakeExtraSlot();
    FailThreadStartsForTesting(1);
    EXPECT_THROW(pool.Run([&ran] { ran.store(true); }), std::system_error);
    FailThreadStartsForTesting(0);
    EXPECT_EQ(pool.ThreadsStarted(), 0);
    pool.ReleaseSlot();

    // The next job starts the worker the first could not.
    RunJobs(pool, 1, 1);
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(pool.ThreadsStarted(), 1);
}

}  // namespace
}  // namespace tarvelo
