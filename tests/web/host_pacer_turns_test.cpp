#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>

#include "support/gate.h"
#include "web/fake_clock.h"
#include "web/host_pacer.h"
#include "web/host_pacer_rig.h"

// A turn and its send: when the gap starts counting, and what a turn that is never
// sent, cancelled or given up does to the ones behind it.

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using pacer_test::kHost;
using pacer_test::Ms;
using pacer_test::Rig;
using test::Eventually;
using test::FakeClock;
using test::ReadySoon;

// A request sent through SendWithBackoff that holds its turn until the test says to
// mark it sent, then ends answered.
struct HeldSend {
    HeldSend(HostPacer& pacer, bool marks)
    {
        done = std::async(std::launch::async, [&pacer, marks, this] {
            pacer.SendWithBackoff(kHost, [&](HostTurn& turn) {
                turned = true;
                markNow.Wait();
                if (marks)
                    turn.MarkSent();
                marked = true;
                endNow.Wait();
                return RequestEnd::kAnswered;
            });
        });
        EXPECT_TRUE(Eventually([&] { return turned.load(); }));
    }
    ~HeldSend()
    {
        markNow.Open();
        endNow.Open();
    }
    HeldSend(const HeldSend&) = delete;
    HeldSend& operator=(const HeldSend&) = delete;

    void Mark()
    {
        markNow.Open();
        EXPECT_TRUE(Eventually([&] { return marked.load(); }));
    }

    std::atomic<bool> turned{false};
    std::atomic<bool> marked{false};
    test::Gate markNow{std::chrono::seconds(10)};
    test::Gate endNow{std::chrono::seconds(10)};
    std::future<void> done;
};

// Steps `clock` from one sleeper's deadline to the next until `turn` has its turn.
Clock::TimePoint TurnTime(std::future<Clock::TimePoint>& turn, FakeClock& clock)
{
    while (turn.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        if (const std::optional<Clock::TimePoint> next = clock.EarliestAhead())
            clock.AdvanceTo(*next);
        if (clock.Now() > Clock::TimePoint() + 200'000h)
            break;
    }
    return ReadySoon(turn, clock) ? turn.get() : Clock::TimePoint();
}

TEST(HostPacer, TheGapCountsFromTheSendNotFromTheTurn)
{
    Rig rig({1000, 0, 0});
    const Clock::TimePoint begin = rig.clock.Now();
    HeldSend first(rig.pacer, true);
    rig.clock.Advance(Ms(300));  // the connection took 300 ms to come up
    first.Mark();

    auto next = std::async(std::launch::async, [&] { return rig.pacer.Acquire(kHost).StartedAt(); });
    EXPECT_EQ(TurnTime(next, rig.clock) - begin, Ms(1300));
}

TEST(HostPacer, TheNextTurnWaitsForTheSendOfTheOneBefore)
{
    Rig rig({1000, 0, 0});
    const Clock::TimePoint begin = rig.clock.Now();
    HeldSend first(rig.pacer, true);
    auto next = std::async(std::launch::async, [&] { return rig.pacer.Acquire(kHost).StartedAt(); });
    ASSERT_TRUE(Eventually([&] { return rig.pacer.Waiting(kHost) == 1; }));
    // Well past the gap, but the first request has not gone out yet.
    rig.clock.Advance(Ms(1500));
    EXPECT_EQ(next.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    first.Mark();
    EXPECT_EQ(TurnTime(next, rig.clock) - begin, Ms(2500));
}

TEST(HostPacer, ATurnNeverSentHoldsTheNextOnlySoLong)
{
    Rig rig({1000, 0, 0});
    const Clock::TimePoint begin = rig.clock.Now();
    {
        // Ends without a send, as when no connection came: the next goes at the gap.
        HeldSend failed(rig.pacer, false);
        failed.Mark();
    }
    auto afterFailure = std::async(std::launch::async, [&] { return rig.pacer.Acquire(kHost).StartedAt(); });
    EXPECT_EQ(TurnTime(afterFailure, rig.clock) - begin, Ms(1000));

    // Still connecting: the one after it waits no longer than the limit.
    rig.clock.Advance(Ms(1000));
    HeldSend stuck(rig.pacer, false);
    const Clock::TimePoint stuckTurn = rig.clock.Now();
    auto next = std::async(std::launch::async, [&] { return rig.pacer.Acquire(kHost).StartedAt(); });
    ASSERT_TRUE(Eventually([&] { return rig.pacer.Waiting(kHost) == 1; }));
    rig.clock.AdvanceTo(stuckTurn + HostPacer::kSendWaitLimit);
    ASSERT_TRUE(ReadySoon(next, rig.clock));
    EXPECT_EQ(next.get(), stuckTurn + HostPacer::kSendWaitLimit);
}

TEST(HostPacer, AHostWithoutPacingNeverWaits)
{
    FakeClock clock;
    HostBackoff backoff(BackoffSettings{}, clock);
    HostPacer pacer({{"www.baidu.com", {1000, 0, 1}}, {"www.ip138.com", {}}}, backoff, clock);
    // Any wait would be for ever on a clock nobody moves; the bound turns it into a failure.
    auto acquiring = std::async(std::launch::async, [&] {
        std::vector<HostTurn> turns;
        for (const char* host : {"baidurank.aizhan.com", "www.ip138.com", "BAIDURANK.aizhan.com"}) {
            for (int i = 0; i < 30; ++i) {
                turns.push_back(pacer.Acquire(host));
                EXPECT_TRUE(turns.back());
                EXPECT_EQ(turns.back().StartedAt(), clock.Now());
            }
            EXPECT_EQ(pacer.Waiting(host), 0u);
        }
    });
    EXPECT_TRUE(ReadySoon(acquiring, clock));
}

TEST(HostPacer, ACancelledWaitEndsWithoutATurnAndFreesTheLine)
{
    Rig rig({600'000, 0, 1});
    HostTurn held = rig.pacer.Acquire(kHost);
    std::atomic<bool> stop{false};
    auto stopped = [&] { return stop.load(); };
    // One waits for the ten-minute gap at the head of the line, one behind it.
    auto head = std::async(std::launch::async, [&] { return static_cast<bool>(rig.pacer.Acquire(kHost, stopped)); });
    ASSERT_TRUE(Eventually([&] { return rig.pacer.Waiting(kHost) == 1; }));
    held.Finish(RequestEnd::kAnswered);
    ASSERT_TRUE(Eventually([&] { return rig.clock.SleepersAhead() == 1; }));
    auto behind = std::async(std::launch::async, [&] { return static_cast<bool>(rig.pacer.Acquire(kHost, stopped)); });
    ASSERT_TRUE(Eventually([&] { return rig.pacer.Waiting(kHost) == 2; }));

    stop = true;
    ASSERT_TRUE(ReadySoon(head, rig.clock));
    ASSERT_TRUE(ReadySoon(behind, rig.clock));
    EXPECT_FALSE(head.get());
    EXPECT_FALSE(behind.get());
    EXPECT_EQ(rig.pacer.Waiting(kHost), 0u);

    // Neither took the one place: once the gap has passed, a turn comes at once.
    rig.clock.Advance(600s);
    HostTurn next = rig.pacer.Acquire(kHost);
    EXPECT_TRUE(next);
    EXPECT_EQ(next.StartedAt(), rig.clock.Now());
}

TEST(HostPacer, WhenTheHeadGivesUpTheNextInLineTakesItsPlace)
{
    Rig rig({1000, 0, 0});
    rig.pacer.Acquire(kHost).Finish(RequestEnd::kAnswered);
    const Clock::TimePoint gapEnds = rig.clock.Now() + Ms(1000);
    std::atomic<bool> stopHead{false};
    auto head = std::async(std::launch::async, [&] {
        return static_cast<bool>(rig.pacer.Acquire(kHost, [&] { return stopHead.load(); }));
    });
    ASSERT_TRUE(Eventually([&] { return rig.clock.SleepersAhead() == 1; }));
    auto behind = std::async(std::launch::async, [&] { return rig.pacer.Acquire(kHost).StartedAt(); });
    ASSERT_TRUE(Eventually([&] { return rig.pacer.Waiting(kHost) == 2; }));

    stopHead = true;
    ASSERT_TRUE(ReadySoon(head, rig.clock));
    EXPECT_FALSE(head.get());
    ASSERT_TRUE(Eventually([&] { return rig.clock.SleepersAhead() == 1; }));
    rig.clock.AdvanceTo(gapEnds);
    ASSERT_TRUE(ReadySoon(behind, rig.clock));
    EXPECT_EQ(behind.get(), gapEnds);
}

}  // namespace
}  // namespace tarvelo
