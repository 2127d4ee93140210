#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "web/fake_clock.h"
#include "web/host_backoff.h"
#include "web/host_pacer.h"
#include "web/host_pacer_rig.h"

// A blocked answer pauses the host: who waits, how often a request is sent again,
// and what ends the tries.

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using pacer_test::kBackoffOff;
using pacer_test::kHost;
using pacer_test::Rig;
using test::Eventually;
using test::FakeClock;
using test::ReadySoon;

class HostPacerBackoffTest : public testing::TestWithParam<HostPacing> {
protected:
    HostPacerBackoffTest()
        : backoff_(BackoffSettings{}, clock_)
        , pacer_({{std::string(kHost), GetParam()}}, backoff_, clock_, 7)
    {
    }

    // Moves the clock to each deadline a worker sleeps for, until `done`.
    void RunUntil(const std::function<bool()>& done)
    {
        while (!done()) {
            if (!Eventually([&] { return done() || clock_.SleepersAhead() > 0; })) {
                ADD_FAILURE() << "nothing sleeps, yet the work is not done";
                clock_.Advance(100'000h);  // frees whatever waits, so the test ends
                return;
            }
            if (const std::optional<Clock::TimePoint> next = clock_.EarliestAhead())
                clock_.AdvanceTo(*next);
        }
    }

    FakeClock clock_;
    HostBackoff backoff_;
    HostPacer pacer_;
};

TEST_P(HostPacerBackoffTest, ABlockPausesEveryRequestToTheHost)
{
    const Clock::TimePoint blockedAt = clock_.Now();
    pacer_.Acquire(kHost).Finish(RequestEnd::kBlocked);
    ASSERT_EQ(pacer_.PausedUntil(kHost), blockedAt + 30s);

    std::vector<Clock::TimePoint> notices;
    std::atomic<bool> started{false};
    auto waiter = std::async(std::launch::async, [&] {
        HostTurn turn = pacer_.Acquire(kHost, {}, [&](Clock::TimePoint until) { notices.push_back(until); });
        started = true;
        return turn.StartedAt();
    });
    RunUntil([&] { return started.load(); });
    EXPECT_EQ(waiter.get(), blockedAt + 30s);
    EXPECT_EQ(notices, std::vector<Clock::TimePoint>{blockedAt + 30s});
    EXPECT_FALSE(pacer_.PausedUntil(kHost).has_value());
    EXPECT_TRUE(pacer_.Pauses().empty());
}

TEST_P(HostPacerBackoffTest, ABlockedRequestIsSentAgainAfterEachPauseThenCountsAsBlocked)
{
    const Clock::TimePoint begin = clock_.Now();
    std::vector<Clock::Duration> sends;
    std::atomic<bool> finished{false};
    auto sending = std::async(std::launch::async, [&] {
        const HostPacer::Sent sent = pacer_.SendWithBackoff(kHost, [&](HostTurn&) {
            sends.push_back(clock_.Now() - begin);
            return RequestEnd::kBlocked;
        });
        finished = true;
        return sent;
    });
    RunUntil([&] { return finished.load(); });
    const HostPacer::Sent sent = sending.get();
    EXPECT_EQ(sent.end, RequestEnd::kBlocked);
    EXPECT_EQ(sent.sends, 3);
    EXPECT_FALSE(sent.cancelled);
    EXPECT_EQ(sends, (std::vector<Clock::Duration>{0s, 30s, 90s}));
    // The third block doubled the pause once more.
    EXPECT_EQ(pacer_.PausedUntil(kHost), begin + 90s + 120s);
}

TEST_P(HostPacerBackoffTest, AnAnswerAfterABlockEndsTheTriesAndTheDoubling)
{
    int calls = 0;
    std::atomic<bool> finished{false};
    auto sending = std::async(std::launch::async, [&] {
        const HostPacer::Sent sent = pacer_.SendWithBackoff(
            kHost, [&](HostTurn&) { return ++calls == 1 ? RequestEnd::kBlocked : RequestEnd::kAnswered; });
        finished = true;
        return sent;
    });
    RunUntil([&] { return finished.load(); });
    const HostPacer::Sent sent = sending.get();
    EXPECT_EQ(sent.end, RequestEnd::kAnswered);
    EXPECT_EQ(sent.sends, 2);

    clock_.Advance(10s);
    pacer_.Acquire(kHost).Finish(RequestEnd::kBlocked);
    EXPECT_EQ(pacer_.PausedUntil(kHost), clock_.Now() + 30s);
}

TEST_P(HostPacerBackoffTest, AFailureIsNeitherRepeatedNorAPause)
{
    const HostPacer::Sent sent = pacer_.SendWithBackoff(kHost, [](HostTurn&) { return RequestEnd::kFailed; });
    EXPECT_EQ(sent.end, RequestEnd::kFailed);
    EXPECT_EQ(sent.sends, 1);
    EXPECT_FALSE(pacer_.PausedUntil(kHost).has_value());
}

TEST_P(HostPacerBackoffTest, AStopDuringThePauseEndsTheSendsAtOnce)
{
    std::atomic<bool> stop{false};
    auto sending = std::async(std::launch::async, [&] {
        return pacer_.SendWithBackoff(
            kHost, [](HostTurn&) { return RequestEnd::kBlocked; }, [&] { return stop.load(); });
    });
    ASSERT_TRUE(Eventually([&] { return clock_.SleepersAhead() == 1; }));
    stop = true;
    ASSERT_TRUE(ReadySoon(sending, clock_));
    const HostPacer::Sent sent = sending.get();
    EXPECT_TRUE(sent.cancelled);
    EXPECT_EQ(sent.sends, 1);
    EXPECT_EQ(sent.end, RequestEnd::kBlocked);
}

INSTANTIATE_TEST_SUITE_P(PacedAndNot, HostPacerBackoffTest, testing::Values(HostPacing{}, HostPacing{1000, 0, 2}),
                         [](const testing::TestParamInfo<HostPacing>& testCase) {
                             return testCase.param == HostPacing{} ? std::string("WithoutPacing")
                                                                   : std::string("WithPacing");
                         });

TEST(HostPacer, WithTheBackoffOffABlockIsSentOnceAndPausesNothing)
{
    Rig rig({}, kBackoffOff);
    int calls = 0;
    const HostPacer::Sent sent = rig.pacer.SendWithBackoff(kHost, [&](HostTurn&) {
        ++calls;
        return RequestEnd::kBlocked;
    });
    EXPECT_EQ(sent.end, RequestEnd::kBlocked);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(rig.pacer.PausedUntil(kHost).has_value());
}

}  // namespace
}  // namespace tarvelo
