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
using test::ShortLimits;

constexpr const char* kPassword = "S3cretPw";

struct ProxyFormCase {
    const char* name;
    std::string proxy;  // "PORT" stands for a closed local port
    FetchFailure failure;
};

void PrintTo(const ProxyFormCase& form, std::ostream* out)
{
    *out << form.name;
}

class ProxyFormTest : public FetchTest, public testing::WithParamInterface<ProxyFormCase> {};

// A proxy libcurl will not use is the proxy's fault, not the site's; the settings check
// refuses it before any transfer; and libcurl's words about it, which quote it whole,
// come back with the password masked. A proxy the check accepts is one libcurl takes.
TEST_P(ProxyFormTest, IsBlamedForWhatItIsAndNeverShowsThePassword)
{
    SetFetchLimitsForTesting(ShortLimits());
    std::string proxy = GetParam().proxy;
    if (const std::size_t port = proxy.find("PORT"); port != std::string::npos)
        proxy.replace(port, 4, std::to_string(test::ClosedLocalPort()));
    const bool accepted = !CheckProxyUrl(proxy).has_value();
    EXPECT_EQ(accepted, GetParam().failure == FetchFailure::kProxyUnavailable) << proxy;

    int sends = 0;
    FetchContext context;
    context.sending = [&] { ++sends; };
    context.proxy = proxy;
    const FetchResponse response = FetchPageTextResponse("http://www.baidu.com/s?wd=x", context);
    EXPECT_EQ(response.failure, GetParam().failure) << response.error;
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(response.error.find(kPassword), std::string::npos) << response.error;
    for (const std::string& url : response.urls)
        EXPECT_EQ(url.find(kPassword), std::string::npos) << url;
}

const ProxyFormCase kProxyForms[] = {
    {"BracketedNotAnAddress", "http://alice:S3cretPw@[1]:3128", FetchFailure::kProxyRefused},
    {"BracketedTwoGaps", "http://alice:S3cretPw@[1::2::3]:3128", FetchFailure::kProxyRefused},
    {"UnclosedBracket", "http://alice:S3cretPw@[::1:3128", FetchFailure::kProxyRefused},
    {"PortTooBig", "http://alice:S3cretPw@127.0.0.1:99999", FetchFailure::kProxyRefused},
    {"TwoPorts", "http://alice:S3cretPw@127.0.0.1:1:2", FetchFailure::kProxyRefused},
    {"EmptyHost", "http://alice:S3cretPw@:3128", FetchFailure::kProxyRefused},
    {"TwoAts", "http://alice:S3cretPw@@127.0.0.1:PORT", FetchFailure::kProxyRefused},
    {"SpaceInPassword", "http://alice:S3cretPw @127.0.0.1:PORT", FetchFailure::kProxyRefused},
    {"UnknownScheme", "ftp://alice:S3cretPw@127.0.0.1:PORT", FetchFailure::kProxyRefused},
    {"SocksWithoutSchemeSupport", "socks6://alice:S3cretPw@127.0.0.1:PORT", FetchFailure::kProxyRefused},
    // Taken by libcurl, then no connection: the proxy is unavailable, not the site.
    {"ClosedPort", "http://alice:S3cretPw@127.0.0.1:PORT", FetchFailure::kProxyUnavailable},
    {"ClosedPortIpv6Loopback", "http://alice:S3cretPw@[::1]:PORT", FetchFailure::kProxyUnavailable},
    {"ClosedSocksPort", "socks5h://alice:S3cretPw@127.0.0.1:PORT", FetchFailure::kProxyUnavailable},
};

INSTANTIATE_TEST_SUITE_P(Forms, ProxyFormTest, testing::ValuesIn(kProxyForms), test::CaseName());

TEST_F(FetchTest, ARedirectToAUrlWithAPasswordIsReportedMasked)
{
    server.Http().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://alice:S3cretPw@www.baidu.com/final");
    });
    server.Http().Get(
        "/final", [](const httplib::Request&, httplib::Response& res) { res.set_content("final page", "text/plain"); });
    server.Start();
    server.Route("www.baidu.com");

    const FetchResponse response = HttpReadFileResponse("http://www.baidu.com/old", {});
    EXPECT_EQ(response.body, "final page");
    ASSERT_EQ(response.urls.size(), 2u);
    EXPECT_EQ(response.FinalUrl(), "http://alice:***@www.baidu.com/final");
}

enum class Kind { kPageText, kPageBytes, kReadFile };

FetchResponse FetchAs(Kind kind, const std::string& url, const FetchContext& context)
{
    switch (kind) {
    case Kind::kPageText:
        return FetchPageTextResponse(url, context);
    case Kind::kPageBytes: {
        SharedCookieText cookies;
        return FetchPageBytesResponse(url, HttpMethod::kGet, cookies, context);
    }
    case Kind::kReadFile:
        return HttpReadFileResponse(url, context);
    }
    return {};
}

std::string KindName(const testing::TestParamInfo<Kind>& info)
{
    switch (info.param) {
    case Kind::kPageText:
        return "PageText";
    case Kind::kPageBytes:
        return "PageBytes";
    case Kind::kReadFile:
        return "ReadFile";
    }
    return {};
}

class ContextTest : public FetchTest, public testing::WithParamInterface<Kind> {
protected:
    void SetUp() override
    {
        FetchTest::SetUp();
        server.Http().Get(
            ".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
        server.Start();
        server.Route("www.baidu.com");
        proxy_.Http().Get(
            ".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("via proxy", "text/plain"); });
        proxy_.Start();
    }

    std::string ProxyUrl() const { return "http://alice:S3cretPw@127.0.0.1:" + std::to_string(proxy_.Port()); }

    test::FixtureServer proxy_;
};

// One thread, one pooled transfer handle: each fetch must go out as its own context
// says, with nothing left over from the fetch before it.
TEST_P(ContextTest, EachFetchGoesOutAsItsOwnContextSays)
{
    const std::string url = "http://www.baidu.com/s?wd=a";
    int sends = 0;
    FetchContext throughProxy;
    throughProxy.proxy = ProxyUrl();
    throughProxy.sending = [&] { ++sends; };
    const FetchResponse proxied = FetchAs(GetParam(), url, throughProxy);
    EXPECT_EQ(proxied.body, "via proxy") << proxied.error;
    EXPECT_EQ(sends, 1);
    const auto proxyRequests = proxy_.Requests();
    ASSERT_EQ(proxyRequests.size(), 1u);
    // The password reaches the proxy, as libcurl sends it, and nothing else.
    EXPECT_EQ(proxyRequests[0].Header("Proxy-Authorization"), "Basic YWxpY2U6UzNjcmV0UHc=");
    EXPECT_EQ(server.Requests().size(), 0u) << "the route stands for a direct connection only";

    const FetchResponse direct = FetchAs(GetParam(), url, {});
    EXPECT_EQ(direct.body, "direct") << direct.error;
    EXPECT_EQ(sends, 1) << "the notice belonged to the fetch before";
    EXPECT_EQ(proxy_.Requests().size(), 1u);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_FALSE(server.Requests()[0].HasHeader("Proxy-Authorization"));

    struct Stopped final : FetchCancel {
        bool Cancelled() const override { return true; }
    } stopped;
    FetchContext cancelled;
    cancelled.cancel = &stopped;
    cancelled.sending = [&] { ++sends; };
    EXPECT_EQ(FetchAs(GetParam(), url, cancelled).failure, FetchFailure::kCancelled);
    EXPECT_EQ(sends, 1) << "a cancelled fetch sends nothing";
    EXPECT_EQ(server.Requests().size(), 1u);

    EXPECT_EQ(FetchAs(GetParam(), url, {}).body, "direct") << "the cancel belonged to the fetch before";
    EXPECT_EQ(server.Requests().size(), 2u);
}

// A context keeps the routes it was made with, so a row's requests all go where its
// first one went whatever a test changes later.
TEST_P(ContextTest, KeepsTheRoutesItWasMadeWith)
{
    RouteHostForTesting("www.baidu.com", test::ClosedLocalPort());
    const FetchContext madeWhileClosed;
    server.Route("www.baidu.com");
    const FetchContext madeWhileServed;
    SetFetchLimitsForTesting(ShortLimits());

    EXPECT_EQ(FetchAs(GetParam(), "http://www.baidu.com/s?wd=a", madeWhileClosed).failure, FetchFailure::kConnect);
    EXPECT_EQ(FetchAs(GetParam(), "http://www.baidu.com/s?wd=a", madeWhileServed).body, "direct");
    EXPECT_EQ(server.Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContextTest, testing::Values(Kind::kPageText, Kind::kPageBytes, Kind::kReadFile),
                         KindName);

}  // namespace
}  // namespace tarvelo
