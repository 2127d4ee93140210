#include "query/politeness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "query/fake_services.h"
#include "query/query_engine.h"
#include "sitelist/row_store.h"
#include "support/case_name.h"
#include "support/closed_port.h"
#include "support/fixture_server.h"
#include "support/gbk.h"
#include "text/codepage.h"
#include "web/fetch_cancel.h"
#include "web/fetch_limits.h"
#include "web/host_routing.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using test::FakeServices;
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

    void OnlyTick(Lookup lookup)
    {
        LookupSwitches& switches = engine_->Switches();
        for (const Lookup each : kAllLookups)
            switches[each] = each == lookup;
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
    OnlyTick(Lookup::kKeywordRanking);
    Settings settings;  // back-off on: 30 s, doubling, three sends
    engine_->ApplySettings(settings, clock_);

    engine_->QueryAll(1);
    ASSERT_TRUE(engine_->WaitUntilIdle(kHangLimit));

    EXPECT_EQ(services_.Requests().size(), 3u);
    EXPECT_EQ(clock_.Deadlines(), (std::vector<Clock::Duration>{30s, 30s + 60s}));
    EXPECT_EQ(Cell(0, kColumnKeywordRanking), "seo【失败】 ");
    EXPECT_EQ(Cell(0, kColumnStatus), "被拦截");
    const std::vector<HostPause> pauses = engine_->Pauses();
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses.front().host, "www.baidu.com");
}

TEST_F(PolitenessTest, WithTheBackOffOffABlockIsFinalAtOnce)
{
    services_.ListOn("seo", 1, "<div>请输入验证码</div>");
    services_.Start();
    store_.InsertRows(0, std::vector<SiteListEntry>{{"a.example", "seo"}});
    OnlyTick(Lookup::kKeywordRanking);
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
    rows.reserve(6);
    for (int i = 0; i < 6; ++i)
        rows.push_back({"row" + std::to_string(i) + ".example", "k"});
    store_.InsertRows(0, rows);
    OnlyTick(Lookup::kInclusionBacklinks);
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
    OnlyTick(Lookup::kSiteIp);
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
    rows.reserve(4);
    for (int i = 0; i < 4; ++i)
        rows.push_back({"row" + std::to_string(i) + ".example", "k"});
    store_.InsertRows(0, rows);
    OnlyTick(Lookup::kSiteIp);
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

TEST_F(PolitenessTest, ARowKeepsItsOneProxyForAllItsRequests)
{
    // Two proxies that answer everything: rows alternate between them, and every request
    // of a row (three here) must go through the one it was given.
    std::vector<std::unique_ptr<test::FixtureServer>> proxies;
    Settings settings;
    for (int i = 0; i < 2; ++i) {
        auto proxy = std::make_unique<test::FixtureServer>();
        proxy->Http().Get(".*", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html><title>x</title><body>找到相关结果数约12个</body></html>", "text/html");
        });
        proxy->Start();
        settings.proxies.list.push_back("http://127.0.0.1:" + std::to_string(proxy->Port()));
        proxies.push_back(std::move(proxy));
    }
    services_.Start();
    std::vector<SiteListEntry> rows;
    rows.reserve(4);
    for (int i = 0; i < 4; ++i)
        rows.push_back({"row" + std::to_string(i) + ".example", "k"});
    store_.InsertRows(0, rows);
    OnlyTick(Lookup::kInclusionBacklinks);
    engine_->Switches()[Lookup::kSiteIp] = true;
    engine_->ApplySettings(settings, clock_);

    engine_->QueryAll(2);
    ASSERT_TRUE(engine_->WaitUntilIdle(kHangLimit));

    EXPECT_TRUE(services_.Requests().empty()) << "a request went around the proxies";
    std::map<std::string, std::set<std::size_t>> proxiesOfRow;
    std::map<std::string, int> requestsOfRow;
    for (std::size_t i = 0; i < proxies.size(); ++i) {
        for (const test::RecordedRequest& request : proxies[i]->Requests()) {
            for (const SiteListEntry& row : rows) {
                if (request.target.find(row.domain) != std::string::npos) {
                    proxiesOfRow[row.domain].insert(i);
                    ++requestsOfRow[row.domain];
                }
            }
        }
    }
    ASSERT_EQ(proxiesOfRow.size(), rows.size());
    for (const SiteListEntry& row : rows) {
        EXPECT_EQ(proxiesOfRow[row.domain].size(), 1u) << row.domain;
        EXPECT_EQ(requestsOfRow[row.domain], 3) << row.domain;
    }
}

// A stop cuts the transfer, not the proxy: only what is the proxy's fault counts
// against it.
struct ProxyBlameCase {
    const char* name;
    bool stopped;  // the proxy stalls and the row is stopped; else the proxy takes no connection
    FetchFailure failure;
    bool rests;
};

void PrintTo(const ProxyBlameCase& c, std::ostream* out)
{
    *out << c.name;
}

class StopFlag final : public FetchCancel {
public:
    bool Cancelled() const override { return stop; }
    std::atomic<bool> stop{false};
};

class ProxyBlameTest : public testing::TestWithParam<ProxyBlameCase> {
protected:
    void TearDown() override
    {
        *released_ = true;
        ResetFetchLimitsForTesting();
    }

    std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
    AutoClock clock_;
};

TEST_P(ProxyBlameTest, CountsAgainstTheProxyOnlyItsOwnFailures)
{
    const ProxyBlameCase& c = GetParam();
    // No time-out ends the stalled transfer: only the stop can.
    FetchLimits limits;
    limits.connectTimeout = limits.pageTextConnectTimeout = std::chrono::minutes(10);
    limits.stallTimeout = limits.pageTextStallTimeout = std::chrono::minutes(10);
    limits.totalTimeout = std::chrono::minutes(10);
    SetFetchLimitsForTesting(limits);
    test::FixtureServer proxy;
    const auto arrived = std::make_shared<std::atomic<bool>>(false);
    proxy.Http().Get(".*", [arrived, released = released_](const httplib::Request&, httplib::Response& response) {
        *arrived = true;
        while (!*released)
            std::this_thread::sleep_for(10ms);
        response.set_content("too late", "text/html");
    });
    proxy.Start();
    Settings settings;
    const int port = c.stopped ? proxy.Port() : test::ClosedLocalPort();
    settings.proxies.list = {"http://127.0.0.1:" + std::to_string(port)};
    settings.proxies.restAfterFailures = 1;
    Politeness politeness(settings, clock_);
    StopFlag stop;

    std::future<FetchResponse> fetched = std::async(std::launch::async, [&] {
        const std::optional<ProxyAssignment> assigned = politeness.Proxies().AssignForRow();
        RowPoliteness row(&politeness, assigned, &stop, [&stop] { return stop.Cancelled(); }, {});
        const std::string url = "http://www.ip138.com/ips138.asp?ip=a.example";
        return row
            .ReadPage(Service::kIpService, url,
                      [&url](const FetchContext& context) { return HttpReadFileResponse(url, context); })
            .response;
    });
    if (c.stopped) {
        const auto giveUp = std::chrono::steady_clock::now() + kHangLimit;
        while (!*arrived && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(*arrived) << "the request never reached the proxy";
        stop.stop = true;
    }
    const bool ended = fetched.wait_for(kHangLimit) == std::future_status::ready;
    stop.stop = true;
    *released_ = true;
    ASSERT_TRUE(ended) << "the fetch never ended";
    EXPECT_EQ(fetched.get().failure, c.failure);
    EXPECT_EQ(politeness.Proxies().IsResting(0), c.rests);
}

INSTANTIATE_TEST_SUITE_P(Ends, ProxyBlameTest,
                         testing::Values(ProxyBlameCase{"CutByAStop", true, FetchFailure::kCancelled, false},
                                         ProxyBlameCase{"RefusedByTheProxy", false, FetchFailure::kProxyUnavailable,
                                                        true}),
                         test::CaseName());

// The step every look-up reads its pages through: the page it is handed, and the
// verdict that comes with it, are those of the last request sent.
struct ReadPageCase {
    const char* name;
    bool politeness;            // without it, one send and no back-off
    std::vector<int> statuses;  // the service's answers, one per request
    Outcome outcome;
    std::size_t sends;
};

void PrintTo(const ReadPageCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReadPageTest : public testing::TestWithParam<ReadPageCase> {
protected:
    void TearDown() override { ClearHostRoutesForTesting(); }

    AutoClock clock_;
};

TEST_P(ReadPageTest, HandsOnTheLastResponseWithItsVerdict)
{
    const ReadPageCase& c = GetParam();
    test::FixtureServer server;
    auto answered = std::make_shared<std::atomic<std::size_t>>(0);
    server.Http().Get(".*", [answered, statuses = c.statuses](const httplib::Request&, httplib::Response& response) {
        const std::size_t n = (*answered)++;
        response.status = n < statuses.size() ? statuses[n] : 500;
        response.set_content("page " + std::to_string(n + 1), "text/html");
    });
    server.Start();
    server.Route("www.ip138.com");
    Settings settings;  // back-off on: three sends
    Politeness politeness(settings, clock_);
    RowPoliteness row = c.politeness ? RowPoliteness(&politeness, politeness.Proxies().AssignForRow(), nullptr, {}, {})
                                     : RowPoliteness();

    const std::string url = "http://www.ip138.com/ips138.asp?ip=a.example";
    const JudgedPage page = row.ReadPage(
        Service::kIpService, url, [&url](const FetchContext& context) { return HttpReadFileResponse(url, context); });
    EXPECT_EQ(page.verdict.outcome, c.outcome) << page.verdict.detail;
    EXPECT_EQ(page.Readable(), c.outcome == Outcome::kAnswered);
    ASSERT_EQ(server.Requests().size(), c.sends);
    EXPECT_EQ(page.response.body, "page " + std::to_string(c.sends));
}

INSTANTIATE_TEST_SUITE_P(
    Sends, ReadPageTest,
    testing::Values(ReadPageCase{"AnsweredAtOnce", true, {200}, Outcome::kAnswered, 1},
                    ReadPageCase{"BlockedThenAnswered", true, {403, 200}, Outcome::kAnswered, 2},
                    ReadPageCase{"BlockedEveryTime", true, {429, 429, 429}, Outcome::kBlocked, 3},
                    ReadPageCase{"AnErrorIsNotSentAgain", true, {404}, Outcome::kFailed, 1},
                    ReadPageCase{"WithoutPolitenessABlockIsFinal", false, {403, 200}, Outcome::kBlocked, 1}),
    test::CaseName());

}  // namespace
}  // namespace tarvelo
