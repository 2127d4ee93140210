#include "web/fetch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.h"
#include "support/case_name.h"
#include "support/closed_port.h"
#include "support/fixture_server.h"
#include "support/gbk.h"
#include "web/curl_handles.h"
#include "web/fetch_cancel.h"
#include "web/fetch_context.h"
#include "web/fetch_fixture.h"
#include "web/fetch_limits.h"
#include "web/host_routing.h"
#include "web/site_cookie_jar.h"

namespace tarvelo {
namespace {

using test::FetchTest;
using test::ScopedEnvironment;
using test::ShortLimits;

enum class Operation { kPageText, kPageBytes, kReadFile };

std::string FetchWith(Operation operation, const std::string& url, const FetchContext& context = {})
{
    switch (operation) {
    case Operation::kPageText:
        return FetchPageText(url, context);
    case Operation::kPageBytes: {
        SharedCookieText cookies;
        return FetchPageBytes(url, 0, cookies, context);
    }
    case Operation::kReadFile:
        return HttpReadFile(url, context);
    }
    return {};
}

std::string OperationName(const testing::TestParamInfo<Operation>& info)
{
    switch (info.param) {
    case Operation::kPageText:
        return "FetchPageText";
    case Operation::kPageBytes:
        return "FetchPageBytes";
    case Operation::kReadFile:
        return "HttpReadFile";
    }
    return {};
}

class EveryFetchTest : public FetchTest, public testing::WithParamInterface<Operation> {};

TEST_P(EveryFetchTest, FollowsRedirectsToTheFinalPage)
{
    server.Http().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://www.ip138.com/older", 301);
    });
    server.Http().Get("/older",
                      [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new?x=1", 307); });
    server.Http().Get(
        "/new", [](const httplib::Request&, httplib::Response& res) { res.set_content("final page", "text/plain"); });
    server.Start();
    server.Route("www.baidu.com");
    server.Route("www.ip138.com");

    int sends = 0;
    FetchContext context;
    context.sending = [&] { ++sends; };
    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/old", context), "final page");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].Header("Host"), "www.ip138.com");
    EXPECT_EQ(requests[2].target, "/new?x=1");
    EXPECT_EQ(sends, 3) << "one notice for each request sent";
}

TEST_P(EveryFetchTest, ReturnsTheBodyOfAnErrorStatus)
{
    server.Http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("no such page", "text/plain");
    });
    server.Http().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("server trouble", "text/plain");
    });
    server.Start();
    server.Route("www.baidu.com");

    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/missing"), "no such page");
    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/broken"), "server trouble");
}

TEST_P(EveryFetchTest, DoesNotFollowARedirectToAnotherScheme)
{
    server.Http().Get("/ftp", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("ftp://www.baidu.com/file");
        res.set_content("moved to ftp", "text/plain");
    });
    server.Http().Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/passwd");
        res.set_content("moved to a file", "text/plain");
    });
    server.Start();
    server.Route("www.baidu.com");

    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/ftp"), "moved to ftp");
    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/file"), "moved to a file");
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_P(EveryFetchTest, GivesUpOnARedirectLoop)
{
    server.Http().Get("/loop", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/loop");
        res.set_content("again", "text/plain");
    });
    server.Start();
    server.Route("www.baidu.com");
    FetchLimits limits;
    limits.maxRedirects = 3;
    SetFetchLimitsForTesting(limits);

    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/loop"), "");
    EXPECT_EQ(server.Requests().size(), 4u);
}

TEST_P(EveryFetchTest, IgnoresAProxyNamedInTheEnvironment)
{
    server.Http().Get("/direct",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
    server.Start();
    server.Route("www.baidu.com");
    SetFetchLimitsForTesting(ShortLimits());

    // A proxy where nothing listens: a fetch that went through it would fail.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(test::ClosedLocalPort());
    ScopedEnvironment environment;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        environment.Set(name, proxy);
    for (const char* name : {"no_proxy", "NO_PROXY"})
        environment.Set(name, std::nullopt);

    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/direct"), "direct");
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_P(EveryFetchTest, FailsOnAnUnknownOrRefusingHost)
{
    SetFetchLimitsForTesting(ShortLimits());
    RouteHostForTesting("www.baidu.com", test::ClosedLocalPort());

    int sends = 0;
    FetchContext context;
    context.sending = [&] { ++sends; };
    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/s?wd=x", context), "");
    EXPECT_EQ(FetchWith(GetParam(), "http://no-such-host.invalid/", context), "");
    EXPECT_EQ(sends, 0) << "nothing was sent";
}

TEST_P(EveryFetchTest, FailsOnAMalformedUrl)
{
    SetFetchLimitsForTesting(ShortLimits());
    for (const std::string url : {"http://a b.invalid/", "http://[::1/", "http://a.invalid:99999/",
                                  "http://\xd6\xd0\xce\xc4.invalid/", "", " ", "ftp://www.baidu.com/"}) {
        EXPECT_EQ(FetchWith(GetParam(), url), "") << url;
    }
}

TEST_P(EveryFetchTest, FailsWhenTheServerNeverAnswers)
{
    server.Http().Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
        while (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("too late", "text/plain");
    });
    server.Start();
    server.Route("www.baidu.com");
    FetchLimits limits = ShortLimits();
    // The stall limit alone must end it: without one the test hangs until ctest's
    // time-out rather than passing late.
    limits.totalTimeout = std::chrono::hours(2);
    SetFetchLimitsForTesting(limits);

    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/silent"), "");
}

// A stop is looked at about every 100 ms during a transfer, so a server that stalls
// holds a stopped fetch for no longer than that. The one timed check of the suite: it
// holds a promise made to the user, not a speed.
TEST_P(EveryFetchTest, AStopEndsAStalledTransferAtOnce)
{
    const auto arrived = std::make_shared<std::atomic<bool>>(false);
    server.Http().Get("/stalls", [this, arrived](const httplib::Request&, httplib::Response& res) {
        *arrived = true;
        while (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("too late", "text/plain");
    });
    server.Start();
    server.Route("www.baidu.com");
    // No limit would end the transfer within the test: only the stop can.
    FetchLimits limits;
    limits.connectTimeout = limits.pageTextConnectTimeout = std::chrono::minutes(10);
    limits.stallTimeout = limits.pageTextStallTimeout = std::chrono::minutes(10);
    limits.totalTimeout = std::chrono::minutes(10);
    SetFetchLimitsForTesting(limits);

    struct Stop final : FetchCancel {
        bool Cancelled() const override { return stopped; }
        std::atomic<bool> stopped{false};
    } stop;
    std::future<std::string> fetched = std::async(std::launch::async, [&] {
        FetchContext context;
        context.cancel = &stop;
        return FetchWith(GetParam(), "http://www.baidu.com/stalls", context);
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!*arrived && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(*arrived) << "the request never reached the server";

    const auto stoppedAt = std::chrono::steady_clock::now();
    stop.stopped = true;
    const bool ended = fetched.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - stoppedAt;
    released = true;
    ASSERT_TRUE(ended) << "the stop never ended the transfer";
    EXPECT_EQ(fetched.get(), "");
    EXPECT_LT(took, std::chrono::milliseconds(500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the stop";
}

TEST_P(EveryFetchTest, FailsWhenTheServerTrickles)
{
    server.Http().Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
            if (released) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.write("x", 1);
        });
    });
    server.Start();
    server.Route("www.baidu.com");
    SetFetchLimitsForTesting(ShortLimits());

    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/trickle"), "");
}

TEST_P(EveryFetchTest, RefusesAnOversizedBody)
{
    constexpr std::size_t cap = 1000;
    server.Http().Get("/fits", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(cap, 'x'), "text/plain");
    });
    server.Http().Get("/large", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(cap + 1, 'x'), "text/plain");
    });
    // No length up front, and more than the cap in each piece: memory must stay bounded.
    server.Http().Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
            if (released || offset > 100 * cap) {
                sink.done();
                return true;
            }
            return sink.write(std::string(cap / 3, 'x').data(), cap / 3);
        });
    });
    server.Start();
    server.Route("www.baidu.com");
    FetchLimits limits;
    limits.maxBodyBytes = cap;
    SetFetchLimitsForTesting(limits);

    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/fits"), std::string(cap, 'x'));
    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/large"), "");
    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/chunked"), "");
}

TEST_P(EveryFetchTest, RefusesAnOversizedHeaderBlock)
{
    server.Http().Get("/fits", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Filler", std::string(500, 'x'));
        res.set_content("ok", "text/plain");
    });
    server.Http().Get("/large", [](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 10; ++i)
            res.set_header("Set-Cookie", "c" + std::to_string(i) + "=" + std::string(500, 'x'));
        res.set_content("ok", "text/plain");
    });
    server.Start();
    server.Route("www.baidu.com");
    FetchLimits limits;
    limits.maxHeaderBytes = 2000;
    SetFetchLimitsForTesting(limits);

    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/fits"), "ok");
    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/large"), "");
}

INSTANTIATE_TEST_SUITE_P(Operations, EveryFetchTest,
                         testing::Values(Operation::kPageText, Operation::kPageBytes, Operation::kReadFile),
                         OperationName);

}  // namespace
}  // namespace tarvelo
