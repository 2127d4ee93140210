#include "web/proxy_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "support/bounded_wait.h"
#include "web/fake_clock.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::FakeClock;
using test::ReadySoon;

const std::vector<std::string> kThree{"http://alice:s3cret@10.0.0.1:8080", "socks5h://10.0.0.2:1080",
                                      "https://bob:hunter2@proxy.example:3128"};

ProxySettings Proxies(std::vector<std::string> list, int restAfterFailures = 3, int restS = 300)
{
    ProxySettings settings;
    settings.list = std::move(list);
    settings.restAfterFailures = restAfterFailures;
    settings.restS = restS;
    return settings;
}

// The indexes of the next `count` rows' proxies.
std::vector<std::size_t> Assign(ProxyPool& pool, int count)
{
    std::vector<std::size_t> indexes;
    indexes.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        indexes.push_back(pool.AssignForRow()->index);
    return indexes;
}

using Indexes = std::vector<std::size_t>;

TEST(ProxyPool, WithoutProxiesEveryRowGoesDirect)
{
    FakeClock clock;
    ProxyPool pool(Proxies({}), clock);
    EXPECT_TRUE(pool.Empty());
    const std::optional<ProxyAssignment> assignment = pool.AssignForRow();
    ASSERT_TRUE(assignment.has_value());
    EXPECT_TRUE(assignment->Direct());
    // An empty proxy, not an absent one: the transfer must not fall back on the environment's.
    EXPECT_EQ(assignment->url, "");
    pool.ReportFailure(assignment->index);
    pool.ReportBlocked(assignment->index);
    EXPECT_TRUE(pool.AssignForRow()->Direct());
}

TEST(ProxyPool, RowsGoRoundRobinAndKeepTheRealUrlForTheTransfer)
{
    FakeClock clock;
    ProxyPool pool(Proxies(kThree), clock);
    EXPECT_EQ(Assign(pool, 7), (Indexes{0, 1, 2, 0, 1, 2, 0}));
    const std::optional<ProxyAssignment> first = ProxyPool(Proxies(kThree), clock).AssignForRow();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->url, kThree[0]);
    EXPECT_EQ(first->shownAs, "http://alice:***@10.0.0.1:8080");
}

TEST(ProxyPool, FailuresInARowRestAProxyAndASuccessBetweenThemDoesNot)
{
    FakeClock clock;
    ProxyPool pool(Proxies(kThree, 3, 300), clock);
    pool.ReportFailure(1);
    pool.ReportFailure(1);
    pool.ReportSuccess(1);
    pool.ReportFailure(1);
    pool.ReportFailure(1);
    EXPECT_FALSE(pool.IsResting(1));
    pool.ReportFailure(1);
    EXPECT_TRUE(pool.IsResting(1));
    EXPECT_EQ(Assign(pool, 4), (Indexes{0, 2, 0, 2}));

    // Rows that got it before it rested still report; they change nothing.
    pool.ReportFailure(1);
    pool.ReportSuccess(1);
    clock.Advance(299s);
    EXPECT_TRUE(pool.IsResting(1));
    clock.Advance(1s);
    EXPECT_FALSE(pool.IsResting(1));
    const std::vector<ProxyStatus> statuses = pool.Statuses();
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[1].failuresInARow, 0);
    EXPECT_EQ(Assign(pool, 3), (Indexes{0, 1, 2}));
}

TEST(ProxyPool, ABlockRestsAProxyAtOnce)
{
    FakeClock clock;
    ProxyPool pool(Proxies(kThree, 3, 60), clock);
    pool.ReportBlocked(0);
    EXPECT_TRUE(pool.IsResting(0));
    const std::vector<ProxyStatus> statuses = pool.Statuses();
    ASSERT_EQ(statuses.size(), 3u);
    ASSERT_TRUE(statuses[0].restingUntil.has_value());
    EXPECT_EQ(*statuses[0].restingUntil, clock.Now() + 60s);
    EXPECT_FALSE(statuses[1].restingUntil.has_value());
    EXPECT_EQ(Assign(pool, 2), (Indexes{1, 2}));
}

TEST(ProxyPool, WhenAllRestARowWaitsForTheFirstBack)
{
    FakeClock clock;
    ProxyPool pool(Proxies(kThree, 1, 300), clock);
    pool.ReportFailure(0);
    clock.Advance(10s);
    pool.ReportFailure(2);
    clock.Advance(10s);
    pool.ReportBlocked(1);
    const Clock::TimePoint firstBack = clock.Now() + 280s;

    auto waiting = std::async(std::launch::async, [&] { return pool.AssignForRow(); });
    ASSERT_TRUE(Eventually([&] { return clock.SleepersAhead() == 1; }));
    EXPECT_EQ(clock.EarliestAhead(), firstBack);
    clock.AdvanceTo(firstBack);
    ASSERT_TRUE(ReadySoon(waiting, clock));
    const std::optional<ProxyAssignment> assignment = waiting.get();
    ASSERT_TRUE(assignment.has_value());
    EXPECT_EQ(assignment->index, 0u);
}

TEST(ProxyPool, AWaitForARestingProxyCanBeCancelled)
{
    FakeClock clock;
    ProxyPool pool(Proxies({kThree[0]}, 1, 86'400), clock);
    pool.ReportBlocked(0);
    std::atomic<bool> stop{false};
    auto waiting = std::async(std::launch::async, [&] { return pool.AssignForRow([&] { return stop.load(); }); });
    ASSERT_TRUE(Eventually([&] { return clock.SleepersAhead() == 1; }));
    stop = true;
    ASSERT_TRUE(ReadySoon(waiting, clock));
    EXPECT_FALSE(waiting.get().has_value());
}

TEST(ProxyPool, NoTextItGivesOutHoldsAPassword)
{
    FakeClock clock;
    ProxyPool pool(Proxies(kThree, 1, 300), clock);
    pool.ReportFailure(0);
    std::vector<std::string> texts;
    for (const ProxyStatus& status : pool.Statuses())
        texts.push_back(status.shownAs);
    for (int i = 0; i < 3; ++i)
        texts.push_back(pool.AssignForRow()->shownAs);
    for (const std::string& text : texts) {
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    }
    const std::vector<ProxyStatus> statuses = pool.Statuses();
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[2].shownAs, "https://bob:***@proxy.example:3128");
    EXPECT_EQ(statuses[1].shownAs, "socks5h://10.0.0.2:1080");
}

TEST(ProxyPool, RowsAssignedFromManyThreadsSpreadEvenly)
{
    FakeClock clock;
    ProxyPool pool(Proxies(kThree), clock);
    std::vector<std::atomic<int>> counts(3);
    std::vector<std::thread> threads;
    threads.reserve(6);
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                ++counts[pool.AssignForRow()->index];
        });
    }
    test::JoinWithin(threads, std::chrono::seconds(20), "the threads taking proxies");
    for (const std::atomic<int>& count : counts)
        EXPECT_EQ(count.load(), 100);
}

}  // namespace
}  // namespace tarvelo
