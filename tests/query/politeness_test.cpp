#include "query/politeness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "query/fake_services.h"
#include "query/query_engine.h"
#include "sitelist/row_store.h"
#include "support/fixture_server.h"
#include "support/gbk.h"
#include "text/codepage.h"
#include "web/host_routing.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using test::FakeServices;
using test::Gbk;
using Kind = test::ServiceRequest::Kind;

constexpr auto kHangLimit = 20s;

// A clock that never waits: a sleeper's deadline becomes the time at once, and every
// deadline asked for is kept, so a test reads the pauses and gaps in clock time.
class AutoClock final : public Clock {
public:
    TimePoint Now() const override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }
    bool SleepUntil(TimePoint deadline, const CancelCheck& cancelled) override
    {
        if (IsCancelled(cancelled))
            return false;
        std::lock_guard lock(mutex_);
        deadlines_.push_back(deadline - start_);
        now_ = std::max(now_, deadline);
        return true;
    }
    std::vector<Duration> Deadlines() const
    {
        std::lock_guard lock(mutex_);
        return deadlines_;
    }

private:
    mutable std::mutex mutex_;
    const TimePoint start_ = TimePoint{} + std::chrono::hours(1);
    TimePoint now_ = start_;
    std::vector<Duration> deadlines_;
};

class PolitenessTest : public testing::Test {
protected:
    void TearDown() override
    {
        services_.Open();
        engine_.reset();
        ClearHostRoutesForTesting();
    }

    void OnlyTick(std::atomic<bool> LookupSwitches::*lookup)
    {
        LookupSwitches& switches = engine_->Switches();
        for (auto each : {&LookupSwitches::inclusionBacklinks, &LookupSwitches::snapshotDate,
                          &LookupSwitches::weightTraffic, &LookupSwitches::siteIp, &LookupSwitches::keywordRanking})
            (switches.*each) = each == lookup;
    }

    std::string Cell(int row, int column) const { return GbkToUtf8(store_.ReadCell(row, column)); }

    AutoClock clock_;
    FakeServices services_;
    RowStore store_;
    std::unique_ptr<QueryEngine> engine_ = std::make_unique<QueryEngine>(store_);
};

TEST_F(PolitenessTest, ABlockedRequestPausesTheHostAndIsSentAgainUntilItsTriesAreSpent)
{
    services_.ListOn("seo", 1, "<div>请输入验证码</div>");
    services_.Start();
    store_.InsertRows(0, std::vector<SiteListEntry>{{"a.example", "seo"}});
    OnlyTick(&LookupSwitches::keywordRanking);
    Settings settings;  // back-off on: 30 s, doubling, three sends
    engine_->ApplySettings(settings, clock_);

    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kHangLimit));

    EXPECT_EQ(services_.Requests().size(), 3u);
    EXPECT_EQ(clock_.Deadlines(), (std::vector<Clock::Duration>{30s, 30s + 60s}));
    EXPECT_EQ(Cell(0, kColumnKeywordRanking), "seo【失败】 ");
    EXPECT_EQ(Cell(0, kColumnStatus), "被拦截");
    EXPECT_EQ(engine_->Pauses().size(), 1u);
    EXPECT_EQ(engine_->Pauses().front().host, "www.baidu.com");
}

TEST_F(PolitenessTest, WithTheBackOffOffABlockIsFinalAtOnce)
{
    services_.ListOn("seo", 1, "<div>请输入验证码</div>");
    services_.Start();
    store_.InsertRows(0, std::vector<SiteListEntry>{{"a.example", "seo"}});
    OnlyTick(&LookupSwitches::keywordRanking);
    Settings settings;
    settings.backoff.enabled = false;
    engine_->ApplySettings(settings, clock_);

    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kHangLimit));
    EXPECT_EQ(services_.Requests().size(), 1u);
    EXPECT_TRUE(clock_.Deadlines().empty());
}

TEST_F(PolitenessTest, RequestsToAPacedHostStartAGapApartAndWithinItsCap)
{
    services_.Start();
    std::vector<SiteListEntry> rows;
    for (int i = 0; i < 6; ++i)
        rows.push_back({"row" + std::to_string(i) + ".example", "k"});
    store_.InsertRows(0, rows);
    OnlyTick(&LookupSwitches::inclusionBacklinks);
    Settings settings;
    settings.hosts["www.baidu.com"] = HostPacing{1000, 0, 1};
    engine_->ApplySettings(settings, clock_);

    engine_->QueryAll(6);
    ASSERT_TRUE(engine_->WaitUntilIdle(kHangLimit));

    // Twelve search requests: every one after the first waited for its own start, one
    // gap after the one before.
    EXPECT_EQ(services_.Requests().size(), 12u);
    std::vector<Clock::Duration> deadlines = clock_.Deadlines();
    std::sort(deadlines.begin(), deadlines.end());
    deadlines.erase(std::unique(deadlines.begin(), deadlines.end()), deadlines.end());
    ASSERT_EQ(deadlines.size(), 11u);
    for (std::size_t i = 1; i < deadlines.size(); ++i)
        EXPECT_EQ(deadlines[i] - deadlines[i - 1], 1000ms) << i;
    EXPECT_EQ(services_.PeakInFlight(), 1) << "the cap of one request at a time";
}

TEST_F(PolitenessTest, ARowsRequestsGoThroughItsProxyWhosePasswordNeverShows)
{
    test::FixtureServer proxy;
    proxy.Http().Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<h1><font>a.example>>9.9.9.9</font></h1></td>", "text/html");
    });
    proxy.Start();
    services_.Start();
    store_.InsertRows(0, std::vector<SiteListEntry>{{"a.example", "k"}});
    OnlyTick(&LookupSwitches::siteIp);
    Settings settings;
    settings.proxies.list = {"http://user:secret@127.0.0.1:" + std::to_string(proxy.Port())};
    engine_->ApplySettings(settings, clock_);

    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kHangLimit));

    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_TRUE(services_.Requests().empty()) << "the request went around the proxy";
    const test::RecordedRequest sent = proxy.Requests().front();
    EXPECT_EQ(sent.target, "http://www.ip138.com/ips138.asp?ip=a.example");
    EXPECT_EQ(sent.Header("Host"), "www.ip138.com");
    EXPECT_EQ(sent.Header("Proxy-Authorization"), "Basic dXNlcjpzZWNyZXQ=");
    EXPECT_EQ(Cell(0, kColumnSiteIp), "9.9.9.9");
    const RowSnapshot row = store_.Snapshot(0);
    for (const CellOutcome& outcome : row.outcomes)
        EXPECT_EQ(outcome.detail.find("secret"), std::string::npos) << outcome.detail;
}

TEST_F(PolitenessTest, AStopEndsRowsWaitingForTheirTurn)
{
    services_.Start();
    services_.Hold();
    std::vector<SiteListEntry> rows;
    for (int i = 0; i < 4; ++i)
        rows.push_back({"row" + std::to_string(i) + ".example", "k"});
    store_.InsertRows(0, rows);
    OnlyTick(&LookupSwitches::siteIp);
    Settings settings;
    settings.hosts["www.ip138.com"] = HostPacing{0, 0, 1};  // one at a time: the rest queue up
    engine_->ApplySettings(settings);

    engine_->StartQueryAll(4);
    ASSERT_TRUE(services_.WaitUntilWaiting(1, kHangLimit));
    engine_->StopPasses();
    ASSERT_TRUE(engine_->WaitUntilIdle(kHangLimit));
    EXPECT_EQ(engine_->RunningWorkers(), 0);
    for (int row = 0; row < 4; ++row)
        EXPECT_NE(Cell(row, kColumnStatus), "正在查找") << row;
}

}  // namespace
}  // namespace tarvelo
