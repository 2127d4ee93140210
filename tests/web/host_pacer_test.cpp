#include "web/host_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "support/case_name.h"
#include "web/fake_clock.h"
#include "web/host_pacer_rig.h"

namespace tarvelo {
namespace {

using pacer_test::kHost;
using pacer_test::Ms;
using pacer_test::Rig;
using test::Eventually;
using test::FakeClock;
using test::ReadySoon;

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

}  // namespace
}  // namespace tarvelo
