/*
 * Checks HostBackoff on a FakeClock, so pause lengths come out in whole seconds. Each table case
 * runs its steps in order on one host. A step advances the clock, reports a block or an answer for
 * a request that started some time before, then compares how long the host stays paused. Two plain
 * tests check Tries and that hosts are paused apart.
 */
#include "web/host_backoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"
#include "web/fake_clock.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;

constexpr std::string_view kHost = "www.baidu.com";

// One thing that happens to the host: time passes, then a request that started at
// `startedAgo` before now ends; `expectedPause` is how long the host is paused after
// it, counted from now (0: not paused).
struct Step {
    std::chrono::seconds advance;
    // kBlocked leads to ReportBlocked, kAnswered to ReportAnswered.
    enum { kBlocked, kAnswered } end;
    std::chrono::seconds startedAgo;
    std::chrono::seconds expectedPause;
};

struct BackoffCase {
    const char* name;
    BackoffSettings settings;
    std::vector<Step> steps;
};

// Lets test output name the case instead of dumping its bytes.
void PrintTo(const BackoffCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each block after the previous pause has run out, by a request sent after it.
std::vector<Step> BlocksInARow(const std::vector<int>& pauses)
{
    std::vector<Step> steps;
    int previous = 0;
    for (const int pause : pauses) {
        // Each step first waits out the pause before it, so every block is a new one. For {30,
        // 60}: a block at time 0 expecting 30, then 30 seconds later a block expecting 60.
        steps.push_back({std::chrono::seconds(previous), Step::kBlocked, 0s, std::chrono::seconds(pause)});
        previous = pause;
    }
    return steps;
}

// The pauses from `first`, doubled up to `longest`, then `longest` as often again.
std::vector<Step> DoublingThenLongest(std::vector<int> pauses, int longest, int times)
{
    // The given list stops where the next doubling would pass `longest`; these extra blocks check
    // that the pause stays capped there.
    for (int i = 0; i < times; ++i)
        pauses.push_back(longest);
    return BlocksInARow(pauses);
}

class HostBackoffTest : public testing::TestWithParam<BackoffCase> {};

TEST_P(HostBackoffTest, PausesAsExpected)
{
    const BackoffCase& c = GetParam();
    FakeClock clock;
    HostBackoff backoff(c.settings, clock);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        clock.Advance(step.advance);
        // Back-dated by startedAgo, which decides whether the report belongs to a block already
        // counted.
        const Clock::TimePoint started = clock.Now() - step.startedAgo;
        if (step.end == Step::kBlocked)
            backoff.ReportBlocked(kHost, started);
        else
            backoff.ReportAnswered(kHost, started);
        const std::optional<Clock::TimePoint> until = backoff.PausedUntil(kHost);
        if (step.expectedPause == 0s) {
            EXPECT_FALSE(until.has_value()) << "after step " << i;
        } else {
            ASSERT_TRUE(until.has_value()) << "after step " << i;
            EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(*until - clock.Now()), step.expectedPause)
                << "after step " << i;
        }
    }
}

// Default settings; the cases below show a first pause of 30 seconds and a longest of 600.
const BackoffSettings kDefaults;

// Brace-written settings are, in order: switched on, first pause, longest pause, tries. Blocks
// from requests started before the first block was reported leave the pause as it is, with 29 and
// then 28 seconds left. Only a request started after that block doubles the pause to 60. An answer
// resets the doubling only when its request started after the block, and it never cuts short a
// pause under way.
INSTANTIATE_TEST_SUITE_P(
    Sequences, HostBackoffTest,
    testing::Values(
        BackoffCase{"DoublesUpToTheLongestPause", kDefaults, BlocksInARow({30, 60, 120, 240, 480, 600, 600})},
        BackoffCase{"DoublesFromItsOwnFirstPause", {true, 7, 20, 3}, BlocksInARow({7, 14, 20, 20})},
        // The largest longest pause the settings allow: the doubling neither stops early
        // nor overflows however many blocks come.
        BackoffCase{
            "DoublesFromOneSecondUpToTheLargestLongestPause",
            {true, 1, 86'400, 3},
            DoublingThenLongest({1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16'384, 32'768, 65'536},
                                86'400, 40)},
        BackoffCase{"DoublesTheLargestFirstPauseUpToTheLargestLongestPause",
                    {true, 3'600, 86'400, 3},
                    DoublingThenLongest({3'600, 7'200, 14'400, 28'800, 57'600}, 86'400, 40)},
        BackoffCase{"AnAnswerMakesTheNextPauseTheFirstAgain",
                    kDefaults,
                    {{0s, Step::kBlocked, 0s, 30s},
                     {30s, Step::kBlocked, 0s, 60s},
                     {60s, Step::kAnswered, 0s, 0s},
                     {5s, Step::kBlocked, 0s, 30s}}},
        // Five requests in flight when the service turned: one block, not five.
        BackoffCase{"ParallelRequestsCaughtByOneBlockCountOnce",
                    kDefaults,
                    {{0s, Step::kBlocked, 1s, 30s},
                     {1s, Step::kBlocked, 3s, 29s},
                     {1s, Step::kBlocked, 5s, 28s},
                     {28s, Step::kBlocked, 0s, 60s}}},
        BackoffCase{"AnAnswerSentBeforeTheBlockDoesNotReset",
                    kDefaults,
                    {{0s, Step::kBlocked, 0s, 30s}, {2s, Step::kAnswered, 4s, 28s}, {28s, Step::kBlocked, 0s, 60s}}},
        BackoffCase{"AnAnswerLetsThePauseUnderWayRunOut",
                    kDefaults,
                    {{0s, Step::kBlocked, 0s, 30s}, {10s, Step::kAnswered, 0s, 20s}, {20s, Step::kAnswered, 0s, 0s}}},
        BackoffCase{"AnsweredRequestsAloneNeverPause",
                    kDefaults,
                    {{0s, Step::kAnswered, 0s, 0s}, {1s, Step::kAnswered, 0s, 0s}}},
        BackoffCase{"SwitchedOffNeverPauses",
                    {false, 30, 600, 3},
                    {{0s, Step::kBlocked, 0s, 0s}, {1s, Step::kBlocked, 0s, 0s}}}),
    test::CaseName());

TEST(HostBackoff, TriesAreOneSendWhenSwitchedOff)
{
    FakeClock clock;
    // Switched on, Tries is the configured count; switched off, it is a single send.
    EXPECT_EQ(HostBackoff({true, 30, 600, 4}, clock).Tries(), 4);
    EXPECT_EQ(HostBackoff({false, 30, 600, 4}, clock).Tries(), 1);
}

TEST(HostBackoff, HostsArePausedApartAndNamedWithoutRegardToCase)
{
    FakeClock clock;
    HostBackoff backoff(kDefaults, clock);
    // Host names match in any case and are listed in lower case.
    backoff.ReportBlocked("WWW.Baidu.COM", clock.Now());
    clock.Advance(10s);
    backoff.ReportBlocked("www.ip138.com", clock.Now());
    backoff.ReportBlocked("www.ip138.com", clock.Now());  // same instant: the same block

    EXPECT_TRUE(backoff.PausedUntil("www.baidu.com").has_value());
    EXPECT_FALSE(backoff.PausedUntil("baidurank.aizhan.com").has_value());

    const std::vector<HostPause> pauses = backoff.Pauses();
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[0].host, "www.baidu.com");
    // Blocked 10 seconds ago with a 30-second pause, so 20 seconds are left.
    EXPECT_EQ(pauses[0].until - clock.Now(), Clock::Duration(20s));
    EXPECT_EQ(pauses[1].host, "www.ip138.com");
    // 30 seconds, not 60: the second report's request started at the block's own instant.
    EXPECT_EQ(pauses[1].until - clock.Now(), Clock::Duration(30s));

    clock.Advance(20s);
    // The first host's pause has run out, so it leaves the list.
    ASSERT_EQ(backoff.Pauses().size(), 1u);
    EXPECT_EQ(backoff.Pauses()[0].host, "www.ip138.com");
}

}  // namespace
}  // namespace tarvelo
