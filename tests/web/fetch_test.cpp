/*
 * Tests FetchPageText. It checks the header block sent, that bodies come back as received, and
 * that a body handed back through RecycleFetchBody is refilled in the same buffer. It also checks
 * how the shared PageTextCookieJar, cleared in each SetUp, keeps cookies per site across hosts,
 * redirects and threads. The last test checks that URL bytes which cannot go on the request line
 * are percent-escaped rather than sent raw.
 */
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
using test::kPageTextAgent;
using test::RawServer;

TEST_F(FetchTest, PageTextSendsTheBrowserHeaders)
{
    // Two slots, one per fetch, as every reply closes its connection.
    RawServer raw(2);
    RouteHostForTesting("www.baidu.com", raw.Port());
    // Stored under the bare site URL and read back for a host below it.
    PageTextCookieJar().Store("http://baidu.com", {"BAIDUID=x", "b=2"});

    const std::string url = "http://www.baidu.com/s?wd=site:a.com";
    EXPECT_EQ(FetchPageText(url), "ok");
    PageTextCookieJar().Clear();
    EXPECT_EQ(FetchPageText(url), "ok");

    const auto requests = raw.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The same block goes out with or without cookies; Content-Type is sent even though the GETs
    // carry no body, as the empty Bodies below confirm.
    const std::vector<std::string> headers{
        "Accept: */*",
        "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded",
        "Host: www.baidu.com",
        "Referer: http://www.baidu.com/s?wd=site:a.com",
        std::string("User-Agent: ") + kPageTextAgent,
    };
    // Sorted the way Serve files a request, with the request line left first.
    std::vector<std::string> withCookie{"GET /s?wd=site:a.com HTTP/1.1", "Cookie: BAIDUID=x; b=2"};
    withCookie.insert(withCookie.end(), headers.begin(), headers.end());
    std::sort(withCookie.begin() + 1, withCookie.end());
    EXPECT_EQ(requests[0], withCookie);
    std::vector<std::string> withoutCookie{"GET /s?wd=site:a.com HTTP/1.1"};
    withoutCookie.insert(withoutCookie.end(), headers.begin(), headers.end());
    std::sort(withoutCookie.begin() + 1, withoutCookie.end());
    EXPECT_EQ(requests[1], withoutCookie) << "no Cookie line when the jar has nothing for the site";
    EXPECT_EQ(raw.Bodies(), (std::vector<std::string>{"", ""}));
}

TEST_F(FetchTest, PageTextReturnsTheBodyUnconverted)
{
    server.Http().Get("/s", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html>\xe4\xb8\xad utf-8</html>", "text/html; charset=utf-8");
    });
    server.Start();
    server.Route("www.baidu.com");

    EXPECT_EQ(FetchPageText("http://www.baidu.com/s?wd=x"), "<html>\xe4\xb8\xad utf-8</html>");
}

TEST_F(FetchTest, AHandedBackBodyIsFilledAgainWithoutANewBuffer)
{
    // Each page a little longer than the one before, as result pages of different
    // sites are.
    server.Http().Get("/s", [](const httplib::Request& req, httplib::Response& res) {
        // Page n is 200000 + 40n bytes: 200000 for n = 0, up to 200280 for n = 7.
        const std::size_t length = 200'000 + 40 * std::stoul(req.get_param_value("n"));
        res.set_content(std::string(length, 'x'), "text/html; charset=utf-8");
    });
    server.Start();
    server.Route("www.baidu.com");

    // A thread of its own, whose buffer no earlier test has left behind.
    std::thread([] {
        const char* first = nullptr;
        for (int n = 0; n < 8; ++n) {
            FetchResponse response = FetchPageTextResponse("http://www.baidu.com/s?n=" + std::to_string(n), {});
            // A failed ASSERT here returns only from the thread's function; the join still
            // follows.
            ASSERT_EQ(response.body.size(), 200'000 + 40 * static_cast<std::size_t>(n));
            if (n == 0)
                first = response.body.data();
            // The first buffer must serve all eight pages without moving, although each page is
            // longer than the one before.
            EXPECT_EQ(response.body.data(), first) << "page " << n << " went into a new buffer";
            // The room must not come from a large reserve: the buffer stays under 250000 bytes
            // while the longest page is 200280.
            EXPECT_LT(response.body.capacity(), 250'000U) << "page " << n << ": the buffer outgrew the pages";
            // Handed back so the next call on this thread can fill it again.
            RecycleFetchBody(std::move(response.body));
        }
    }).join();
}

TEST_F(FetchTest, PageTextKeepsCookiesPerSite)
{
    server.Http().Get("/set", [](const httplib::Request& req, httplib::Response& res) {
        // The domain attribute widens this cookie to the whole site, so another host of the same
        // site receives it.
        res.set_header("Set-Cookie", "BAIDUID=" + req.get_param_value("v") + "; path=/; domain=.baidu.com");
        res.set_header("Set-Cookie", "seen=1");
        res.set_content("ok", "text/plain");
    });
    server.Http().Get("/get",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.Start();
    server.Route("www.baidu.com");
    server.Route("m.baidu.com");
    server.Route("baidurank.aizhan.com");

    FetchPageText("http://www.baidu.com/set?v=one");
    FetchPageText("http://m.baidu.com/get");
    FetchPageText("http://baidurank.aizhan.com/get");
    FetchPageText("http://www.baidu.com/set?v=two");
    FetchPageText("http://www.baidu.com/get");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_FALSE(requests[0].HasHeader("Cookie")) << "the jar starts empty";
    EXPECT_EQ(requests[1].Header("Cookie"), "BAIDUID=one; seen=1") << "same site, other host";
    EXPECT_FALSE(requests[2].HasHeader("Cookie")) << "another site";
    EXPECT_EQ(requests[3].Header("Cookie"), "BAIDUID=one; seen=1");
    // Setting the same name again replaces the value and keeps the order of the pairs.
    EXPECT_EQ(requests[4].Header("Cookie"), "BAIDUID=two; seen=1") << "replaced by name";
}

TEST_F(FetchTest, PageTextKeepsCookiesOfEachRedirectUnderItsOwnSite)
{
    server.Http().Get("/hop", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "hop=1; path=/");
        res.set_redirect("http://www.baidu.com/final");
    });
    server.Http().Get("/away", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "away=1");
        res.set_redirect("http://www.baidu.com/final");
    });
    server.Http().Get("/final", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "final=2");
        res.set_content("final page", "text/plain");
    });
    server.Start();
    server.Route("www.baidu.com");
    server.Route("www.other.example");

    // The redirect's cookie is filed under its own site before the hop to /final is sent.
    EXPECT_EQ(FetchPageText("http://www.baidu.com/hop"), "final page");
    // Starts on the other site, whose cookie stays there, and ends on the first site's /final,
    // which sets final=2 again.
    EXPECT_EQ(FetchPageText("http://www.other.example/away"), "final page");
    FetchPageText("http://www.other.example/final");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].target, "/final");
    EXPECT_EQ(requests[1].Header("Cookie"), "hop=1") << "set by the redirect, sent to the next hop";
    EXPECT_EQ(requests[3].Header("Cookie"), "hop=1; final=2") << "the other site's cookie stays with it";
    // The other site's own cookie is sent back when that site is fetched.
    EXPECT_EQ(requests[4].Header("Cookie"), "away=1");
}

TEST_F(FetchTest, PageTextJarIsSafeForConcurrentUse)
{
    server.Http().Get("/set", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Set-Cookie", req.get_param_value("n") + "=v; path=/");
        res.set_content("ok", "text/plain");
    });
    server.Http().Get("/get",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.Start();
    server.Route("www.baidu.com");

    constexpr int threadCount = 6;
    // Forty-two fetches, each adding a distinct pair; the single /get afterwards must carry all of
    // them.
    constexpr int fetchesEach = 7;
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    std::atomic<int> answered{0};
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &answered] {
            for (int i = 0; i < fetchesEach; ++i) {
                const std::string name = "t" + std::to_string(t) + "n" + std::to_string(i);
                if (FetchPageText("http://www.baidu.com/set?n=" + name) == "ok")
                    ++answered;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(answered, threadCount * fetchesEach);

    // Drops the recorded sets, so the one request left is the /get.
    server.ClearRequests();
    FetchPageText("http://www.baidu.com/get");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string header = requests[0].Header("Cookie");
    for (int t = 0; t < threadCount; ++t) {
        for (int i = 0; i < fetchesEach; ++i) {
            const std::string pair = "t" + std::to_string(t) + "n" + std::to_string(i) + "=v";
            // Padded so that each search matches only a whole pair.
            EXPECT_NE(("; " + header + ";").find("; " + pair + ";"), std::string::npos) << pair;
        }
    }
}

TEST_F(FetchTest, UrlBytesThatCannotGoOnTheWireAreEscaped)
{
    RawServer raw(1);
    RouteHostForTesting("www.baidu.com", raw.Port());

    // 中 in GBK, raw and already escaped, and a line break that must not end the line.
    EXPECT_EQ(FetchPageText("http://www.baidu.com/s?wd=a b\xd6\xd0%D6%D0&pn=10\r\nX-Injected: 1"), "ok");
    const auto requests = raw.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::vector<std::string>& lines = requests[0];
    ASSERT_FALSE(lines.empty());
    // A space becomes %20, raw high bytes are escaped, escapes already present pass unchanged, and
    // CR LF become %0D%0A, which keeps the injected text inside the request line.
    EXPECT_EQ(lines[0], "GET /s?wd=a%20b%D6%D0%D6%D0&pn=10%0D%0AX-Injected:%201 HTTP/1.1");
    // The Referer carries the same escaped URL.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Referer: http://www.baidu.com/s?wd=a%20b%D6%D0%D6%D0&pn=10%0D%0AX-Injected:%201"),
              lines.end());
    // No header line starts with X-, so nothing was injected.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("X-"); }),
              0);
}

}  // namespace
}  // namespace tarvelo
