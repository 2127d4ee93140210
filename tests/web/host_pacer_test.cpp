#include "web/host_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/case_name.h"
#include "support/gate.h"
#include "web/fake_clock.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::FakeClock;
using test::ReadySoon;

constexpr std::string_view kHost = "www.baidu.com";
const BackoffSettings kBackoffOff{false, 30, 600, 3};

Clock::Duration Ms(long long ms)
{
    return std::chrono::milliseconds(ms);
}

// A pacer over one paced host, on a fake clock.
struct Rig {
    explicit Rig(HostPacing hostPacing, BackoffSettings backoffSettings = kBackoffOff)
        : pacing(hostPacing)
        , backoff(backoffSettings, clock)
        , pacer({{std::string(kHost), pacing}}, backoff, clock, 7)
    {
    }

    HostPacing pacing;
    FakeClock clock;
    HostBackoff backoff;
    HostPacer pacer;
};

struct Pass {
    std::vector<Clock::Duration> starts;  // from the pass's begin, in order
    std::size_t peakInFlight = 0;
};

// `threads` workers each ask for a turn at once; the test holds every turn for `hold`
// of fake time, then finishes it answered. Time moves only from one event to the
// next, once every worker is handed its turn or waits in line with the head of the
// line asleep on the clock or kept out by the cap.
Pass RunPass(Rig& rig, int threads, Clock::Duration hold)
{
    HostPacer& pacer = rig.pacer;
    FakeClock& clock = rig.clock;
    const auto cap = static_cast<std::size_t>(rig.pacing.maxParallel);
    const Clock::TimePoint begin = clock.Now();
    std::mutex mutex;
    std::vector<HostTurn> handed;
    std::atomic<int> handedCount{0};
    std::atomic<bool> abandon{false};
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            HostTurn turn = pacer.Acquire(kHost, [&] { return abandon.load(); });
            std::lock_guard lock(mutex);
            handed.push_back(std::move(turn));
            ++handedCount;
        });
    }

    Pass pass;
    std::multimap<Clock::TimePoint, HostTurn> holding;
    int picked = 0;
    auto settled = [&] {
        const std::size_t waiting = pacer.Waiting(kHost);
        const std::size_t inFlight = holding.size() + static_cast<std::size_t>(handedCount - picked);
        return handedCount + static_cast<int>(waiting) == threads
               && (waiting == 0 || clock.SleepersAhead() == 1 || (cap > 0 && inFlight >= cap));
    };
    while (picked < threads || !holding.empty()) {
        if (!Eventually(settled)) {
            ADD_FAILURE() << "the workers never settled";
            break;
        }
        {
            std::lock_guard lock(mutex);
            for (HostTurn& turn : handed) {
                pass.starts.push_back(turn.StartedAt() - begin);
                holding.emplace(turn.StartedAt() + hold, std::move(turn));
                ++picked;
            }
            handed.clear();
        }
        pass.peakInFlight = std::max(pass.peakInFlight, holding.size());
        if (!holding.empty() && holding.begin()->first <= clock.Now()) {
            holding.begin()->second.Finish(RequestEnd::kAnswered);
            holding.erase(holding.begin());
            continue;
        }
        std::optional<Clock::TimePoint> next = clock.EarliestAhead();
        if (!holding.empty() && (!next || holding.begin()->first < *next))
            next = holding.begin()->first;
        if (!next) {
            ADD_FAILURE() << "the workers wait for nothing";
            break;
        }
        clock.AdvanceTo(*next);
    }
    abandon = true;
    for (std::thread& worker : workers)
        worker.join();
    std::sort(pass.starts.begin(), pass.starts.end());
    return pass;
}

struct PacingCase {
    const char* name;
    HostPacing pacing;
    Clock::Duration hold;
    std::vector<Clock::Duration> (*expectedStarts)(int threads);
};

void PrintTo(const PacingCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<Clock::Duration> EveryGap(int threads)
{
    std::vector<Clock::Duration> starts;
    starts.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i)
        starts.push_back(Ms(1000) * i);
    return starts;
}

// Gap 1000 ms, two at once, each held 2.5 s: the third waits for the first to end.
std::vector<Clock::Duration> GapAndCap(int threads)
{
    std::vector<Clock::Duration> starts;
    starts.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i)
        starts.push_back(Ms(2500) * (i / 2) + Ms(1000) * (i % 2));
    return starts;
}

// No gap, three at once, each held 1 s.
std::vector<Clock::Duration> ThreesEverySecond(int threads)
{
    std::vector<Clock::Duration> starts;
    starts.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i)
        starts.push_back(Ms(1000) * (i / 3));
    return starts;
}

class HostPacerPassTest : public testing::TestWithParam<PacingCase> {};

TEST_P(HostPacerPassTest, TwentyThreadsStartOnSchedule)
{
    const PacingCase& c = GetParam();
    Rig rig(c.pacing);
    const Pass pass = RunPass(rig, 20, c.hold);
    EXPECT_EQ(pass.starts, c.expectedStarts(20));
    if (c.pacing.maxParallel > 0) {
        EXPECT_LE(pass.peakInFlight, static_cast<std::size_t>(c.pacing.maxParallel));
    }
    for (std::size_t i = 1; i < pass.starts.size(); ++i)
        EXPECT_GE(pass.starts[i] - pass.starts[i - 1], Ms(c.pacing.minGapMs)) << "start " << i;
}

INSTANTIATE_TEST_SUITE_P(Schedules, HostPacerPassTest,
                         testing::Values(PacingCase{"GapOnly", {1000, 0, 0}, Ms(0), EveryGap},
                                         PacingCase{"GapOnlyLongRequests", {1000, 0, 0}, Ms(5000), EveryGap},
                                         PacingCase{"GapAndCap", {1000, 0, 2}, Ms(2500), GapAndCap},
                                         PacingCase{"CapOnly", {0, 0, 3}, Ms(1000), ThreesEverySecond}),
                         test::CaseName());

TEST(HostPacer, JitterAddsUpToItsBoundToEachGap)
{
    Rig rig({1000, 300, 0});
    const Pass pass = RunPass(rig, 20, Ms(0));
    ASSERT_EQ(pass.starts.size(), 20u);
    std::vector<Clock::Duration> gaps;
    for (std::size_t i = 1; i < pass.starts.size(); ++i) {
        gaps.push_back(pass.starts[i] - pass.starts[i - 1]);
        EXPECT_GE(gaps.back(), Ms(1000)) << "gap " << i;
        EXPECT_LE(gaps.back(), Ms(1300)) << "gap " << i;
    }
    // A jitter that is never drawn would pass the bounds too.
    EXPECT_GT(std::count_if(gaps.begin(), gaps.end(), [](Clock::Duration gap) { return gap > Ms(1000); }), 10);
}

// Turns one after the other: each gap is read from the deadline the next request
// sleeps for, so many draws cost no real time.
std::vector<Clock::Duration> SequentialGaps(Rig& rig, int draws)
{
    std::vector<Clock::Duration> gaps;
    Clock::TimePoint previous = rig.clock.Now();
    HostTurn first = rig.pacer.Acquire(kHost);
    first.Finish(RequestEnd::kAnswered);
    for (int i = 0; i < draws; ++i) {
        std::future<HostTurn> next = std::async(std::launch::async, [&] { return rig.pacer.Acquire(kHost); });
        if (!Eventually([&] { return rig.clock.SleepersAhead() == 1; })) {
            ADD_FAILURE() << "draw " << i << " never waited for its gap";
            rig.clock.Advance(std::chrono::hours(100'000));
            break;
        }
        const std::optional<Clock::TimePoint> due = rig.clock.EarliestAhead();
        if (!due) {
            ADD_FAILURE() << "draw " << i << " lost its deadline";
            rig.clock.Advance(std::chrono::hours(100'000));
            break;
        }
        gaps.push_back(*due - previous);
        previous = *due;
        rig.clock.AdvanceTo(*due);
        if (!ReadySoon(next, rig.clock)) {
            ADD_FAILURE() << "draw " << i << " never got its turn";
            break;
        }
        HostTurn turn = next.get();
        EXPECT_EQ(turn.StartedAt(), *due) << "draw " << i;
        turn.Finish(RequestEnd::kAnswered);
    }
    return gaps;
}

// Over many draws the jitter spans its whole range: a bound cut short (halved, or
// capped below what the settings say) shows as a largest gap that falls short.
TEST(HostPacer, JitterReachesItsFullBoundAndNeverPassesIt)
{
    Rig rig({1000, 300, 0});
    const std::vector<Clock::Duration> gaps = SequentialGaps(rig, 400);
    ASSERT_EQ(gaps.size(), 400u);
    const auto [shortest, longest] = std::minmax_element(gaps.begin(), gaps.end());
    EXPECT_GE(*shortest, Ms(1000));
    EXPECT_LE(*shortest, Ms(1003)) << "the jitter never came near 0";
    EXPECT_LE(*longest, Ms(1300));
    EXPECT_GE(*longest, Ms(1297)) << "the jitter never came near its bound";
}

TEST(HostPacer, WaitingRequestsStartInTheOrderTheyAsked)
{
    Rig rig({1000, 0, 0});
    HostTurn first = rig.pacer.Acquire(kHost);
    first.Finish(RequestEnd::kAnswered);

    std::mutex mutex;
    std::map<Clock::TimePoint, int> starts;  // which worker started when
    std::atomic<bool> abandon{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < 6; ++i) {
        workers.emplace_back([&, i] {
            HostTurn turn = rig.pacer.Acquire(kHost, [&] { return abandon.load(); });
            std::lock_guard lock(mutex);
            starts[turn.StartedAt()] = i;
        });
        // Each asks only once the one before it is in line.
        EXPECT_TRUE(Eventually([&] { return rig.pacer.Waiting(kHost) == static_cast<std::size_t>(i + 1); }));
    }
    auto done = [&] {
        std::lock_guard lock(mutex);
        return starts.size() == 6;
    };
    while (!done()) {
        if (!Eventually([&] { return done() || rig.clock.SleepersAhead() == 1; })) {
            ADD_FAILURE() << "more than the head of the line waits for the gap";
            abandon = true;
            break;
        }
        if (const std::optional<Clock::TimePoint> next = rig.clock.EarliestAhead())
            rig.clock.AdvanceTo(*next);
    }
    for (std::thread& worker : workers)
        worker.join();
    std::vector<int> order;
    order.reserve(starts.size());
    for (const auto& [start, worker] : starts)
        order.push_back(worker);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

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
