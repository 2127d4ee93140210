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
#include "web/fetch_limits.h"
#include "web/fetch_proxy.h"
#include "web/fetch_send_notice.h"
#include "web/host_routing.h"
#include "web/site_cookie_jar.h"

namespace tarvelo {
namespace {

using test::FixtureServer;
using test::RecordedRequest;

constexpr const char* pageTextAgent = "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)";
constexpr const char* pageBytesAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; 125LA; .NET CLR 2.0.50727; "
    ".NET CLR 3.0.04506.648; .NET CLR 3.5.21022)";

// A one-request-per-connection server that keeps each request's raw bytes, for the
// exact header block: the HTTP fixture decodes some header values and does not show
// order or repeats.
class RawServer {
public:
    explicit RawServer(int connections)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, connections);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, connections] {
            for (int i = 0; i < connections; ++i) {
                const int connection = accept(listener_, nullptr, nullptr);
                if (connection < 0)
                    return;
                Serve(connection);
                close(connection);
            }
        });
    }

    ~RawServer()
    {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }

    int Port() const { return port_; }

    // The requests received so far: the request line, then the header lines sorted.
    std::vector<std::vector<std::string>> Requests()
    {
        std::lock_guard guard(lock_);
        return requests_;
    }

    std::vector<std::string> Bodies()
    {
        std::lock_guard guard(lock_);
        return bodies_;
    }

private:
    void Serve(int connection)
    {
        std::string data;
        char buffer[4096];
        std::size_t headEnd;
        while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        std::vector<std::string> lines;
        std::size_t length = 0;
        for (std::size_t at = 0; at < headEnd;) {
            const std::size_t end = data.find("\r\n", at);
            lines.push_back(data.substr(at, end - at));
            if (lines.back().starts_with("Content-Length: "))
                length = std::stoul(lines.back().substr(16));
            at = end + 2;
        }
        while (data.size() < headEnd + 4 + length) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        std::sort(lines.begin() + 1, lines.end());
        {
            std::lock_guard guard(lock_);
            requests_.push_back(std::move(lines));
            bodies_.push_back(data.substr(headEnd + 4));
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::vector<std::string>> requests_;
    std::vector<std::string> bodies_;
};


// Where handlers wait until a test lets them answer. Shared with the handlers, so it
// outlives whichever of them is still running when a test ends.
class HandlerGate {
public:
    void PassWhenOpen()
    {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }

    bool WaitUntilWaiting(int count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return waiting_ >= count; });
    }

    void Open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Sets environment variables for one test and puts back what was there before.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    ~ScopedEnvironment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

    void Set(const std::string& name, const std::optional<std::string>& value)
    {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Limits small enough that a silent or trickling server ends a test in about a second.
FetchLimits ShortLimits()
{
    FetchLimits limits;
    limits.pageTextConnectTimeout = std::chrono::milliseconds(1000);
    limits.pageTextStallTimeout = std::chrono::seconds(1);
    limits.connectTimeout = std::chrono::milliseconds(1000);
    limits.stallTimeout = std::chrono::seconds(1);
    limits.totalTimeout = std::chrono::milliseconds(1500);
    return limits;
}

class FetchTest : public testing::Test {
protected:
    void SetUp() override { PageTextCookieJar().Clear(); }

    void TearDown() override
    {
        released = true;
        ResetFetchLimitsForTesting();
        // Idle keep-alive connections would hold the server's threads until its own
        // keep-alive time-out.
        ReleaseIdleCurlHandles();
    }

    // Handlers that stall wait on this; declared before the server so that it outlives
    // the server's threads.
    std::atomic<bool> released{false};
    FixtureServer server;
};

TEST_F(FetchTest, PageTextSendsTheBrowserHeaders)
{
    RawServer raw(2);
    RouteHostForTesting("www.baidu.com", raw.Port());
    PageTextCookieJar().Store("http://baidu.com", {"BAIDUID=x", "b=2"});

    const std::string url = "http://www.baidu.com/s?wd=site:a.com";
    EXPECT_EQ(FetchPageText(url), "ok");
    PageTextCookieJar().Clear();
    EXPECT_EQ(FetchPageText(url), "ok");

    const auto requests = raw.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::vector<std::string> headers{
        "Accept: */*",
        "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded",
        "Host: www.baidu.com",
        "Referer: http://www.baidu.com/s?wd=site:a.com",
        std::string("User-Agent: ") + pageTextAgent,
    };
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
        const std::size_t length = 200'000 + 40 * std::stoul(req.get_param_value("n"));
        res.set_content(std::string(length, 'x'), "text/html; charset=utf-8");
    });
    server.Start();
    server.Route("www.baidu.com");

    // A thread of its own, whose buffer no earlier test has left behind.
    std::thread([] {
        const char* first = nullptr;
        for (int n = 0; n < 8; ++n) {
            FetchResponse response = FetchPageTextResponse("http://www.baidu.com/s?n=" + std::to_string(n));
            ASSERT_EQ(response.body.size(), 200'000 + 40 * static_cast<std::size_t>(n));
            if (n == 0)
                first = response.body.data();
            EXPECT_EQ(response.body.data(), first) << "page " << n << " went into a new buffer";
            EXPECT_LT(response.body.capacity(), 250'000U) << "page " << n << ": the buffer outgrew the pages";
            RecycleFetchBody(std::move(response.body));
        }
    }).join();
}

TEST_F(FetchTest, PageTextKeepsCookiesPerSite)
{
    server.Http().Get("/set", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Set-Cookie", "BAIDUID=" + req.get_param_value("v") + "; path=/; domain=.baidu.com");
        res.set_header("Set-Cookie", "seen=1");
        res.set_content("ok", "text/plain");
    });
    server.Http().Get("/get", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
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

    EXPECT_EQ(FetchPageText("http://www.baidu.com/hop"), "final page");
    EXPECT_EQ(FetchPageText("http://www.other.example/away"), "final page");
    FetchPageText("http://www.other.example/final");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].target, "/final");
    EXPECT_EQ(requests[1].Header("Cookie"), "hop=1") << "set by the redirect, sent to the next hop";
    EXPECT_EQ(requests[3].Header("Cookie"), "hop=1; final=2") << "the other site's cookie stays with it";
    EXPECT_EQ(requests[4].Header("Cookie"), "away=1");
}

TEST_F(FetchTest, PageTextJarIsSafeForConcurrentUse)
{
    server.Http().Get("/set", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Set-Cookie", req.get_param_value("n") + "=v; path=/");
        res.set_content("ok", "text/plain");
    });
    server.Http().Get("/get", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.Start();
    server.Route("www.baidu.com");

    constexpr int threadCount = 6;
    constexpr int fetchesEach = 7;
    std::vector<std::thread> threads;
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

    server.ClearRequests();
    FetchPageText("http://www.baidu.com/get");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string header = requests[0].Header("Cookie");
    for (int t = 0; t < threadCount; ++t) {
        for (int i = 0; i < fetchesEach; ++i) {
            const std::string pair = "t" + std::to_string(t) + "n" + std::to_string(i) + "=v";
            EXPECT_NE(("; " + header + ";").find("; " + pair + ";"), std::string::npos) << pair;
        }
    }
}

TEST_F(FetchTest, PageBytesSendsTheHeaderBlockAndAnEmptyPost)
{
    RawServer raw(4);
    RouteHostForTesting("baidurank.aizhan.com", raw.Port());

    SharedCookieText cookies;
    const std::string url = "http://baidurank.aizhan.com/baidu/a.com";
    EXPECT_EQ(FetchPageBytes(url, 1, cookies), "ok");
    EXPECT_EQ(FetchPageBytes(url, 0, cookies), "ok");
    EXPECT_EQ(FetchPageBytes(url, 2, cookies), "ok");
    cookies.MergeReply({"a=1", "b=2"});
    EXPECT_EQ(FetchPageBytes(url, 1, cookies), "ok");

    const std::vector<std::string> headers{
        "Accept: */*",
        "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded",
        "Host: baidurank.aizhan.com",
        "Referer: http://baidurank.aizhan.com/baidu/a.com",
        std::string("User-Agent: ") + pageBytesAgent,
    };
    const auto request = [&headers](const std::string& line, std::vector<std::string> more) {
        std::vector<std::string> lines{line};
        lines.insert(lines.end(), headers.begin(), headers.end());
        lines.insert(lines.end(), more.begin(), more.end());
        std::sort(lines.begin() + 1, lines.end());
        return lines;
    };
    const auto requests = raw.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], request("POST /baidu/a.com HTTP/1.1", {"Content-Length: 0"}));
    EXPECT_EQ(requests[1], request("GET /baidu/a.com HTTP/1.1", {}));
    EXPECT_EQ(requests[2], request("GET /baidu/a.com HTTP/1.1", {}));
    EXPECT_EQ(requests[3], request("POST /baidu/a.com HTTP/1.1", {"Content-Length: 0", "Cookie: a=1; b=2"}));
    EXPECT_EQ(raw.Bodies(), (std::vector<std::string>{"", "", "", ""}));
}

TEST_F(FetchTest, PageBytesCarriesTheCookieTextFromCallToCall)
{
    std::vector<std::vector<std::string>> replies{
        {"a=1; path=/"},
        {"a=2; path=/"},
        {"a=deleted; expires=Thu, 01-Jan-1970 00:00:01 GMT; path=/"},
        {"b=1", "c=2; HttpOnly"},
        {"d=3", "b=9"},
        {},
    };
    std::atomic<std::size_t> call{0};
    server.Http().Post("/baidu/a.com", [&](const httplib::Request&, httplib::Response& res) {
        const std::size_t index = call++;
        if (index < replies.size()) {
            for (const std::string& setCookie : replies[index])
                res.set_header("Set-Cookie", setCookie);
        }
        res.set_content("page", "text/html");
    });
    server.Start();
    server.Route("baidurank.aizhan.com");

    SharedCookieText cookies;
    for (std::size_t i = 0; i < replies.size(); ++i)
        EXPECT_EQ(FetchPageBytes("http://baidurank.aizhan.com/baidu/a.com", 1, cookies), "page");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), replies.size());
    EXPECT_FALSE(requests[0].HasHeader("Cookie")) << "the first call sends none";
    EXPECT_EQ(requests[1].Header("Cookie"), "a=1") << "the path attribute is not part of the pair";
    EXPECT_EQ(requests[2].Header("Cookie"), "a=2");
    EXPECT_FALSE(requests[3].HasHeader("Cookie")) << "a=deleted removes the pair";
    EXPECT_EQ(requests[4].Header("Cookie"), "b=1; c=2");
    EXPECT_EQ(requests[5].Header("Cookie"), "d=3; b=9; c=2") << "the reply's pairs come first";
    EXPECT_EQ(cookies.Snapshot(), "d=3; b=9; c=2");
}

TEST_F(FetchTest, PageBytesMergesConcurrentRepliesWithoutLoss)
{
    server.Http().Post("/baidu/a.com", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Set-Cookie", req.get_param_value("n") + "=v");
        res.set_content("page", "text/html");
    });
    server.Start();
    server.Route("baidurank.aizhan.com");

    SharedCookieText cookies;
    constexpr int threadCount = 6;
    constexpr int fetchesEach = 5;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &cookies] {
            for (int i = 0; i < fetchesEach; ++i) {
                FetchPageBytes("http://baidurank.aizhan.com/baidu/a.com?n=t" + std::to_string(t) + "n"
                        + std::to_string(i),
                    1, cookies);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    const std::string text = "; " + cookies.Snapshot() + ";";
    for (int t = 0; t < threadCount; ++t) {
        for (int i = 0; i < fetchesEach; ++i) {
            const std::string pair = "t" + std::to_string(t) + "n" + std::to_string(i) + "=v";
            EXPECT_NE(text.find("; " + pair + ";"), std::string::npos) << pair;
        }
    }
}

TEST_F(FetchTest, PageBytesHoldsNoLockWhileItsRequestIsOut)
{
    auto gate = std::make_shared<HandlerGate>();
    server.Http().Post("/baidu/a.com", [gate](const httplib::Request& req, httplib::Response& res) {
        gate->PassWhenOpen();
        res.set_header("Set-Cookie", req.get_param_value("n") + "=v");
        res.set_content("page", "text/html");
    });
    server.Start();
    server.Route("baidurank.aizhan.com");

    SharedCookieText cookies;
    cookies.MergeReply({"a=1"});
    {
        std::vector<std::jthread> fetches;
        // Destroyed before the threads are joined, so a failed assertion cannot leave
        // them waiting at the gate.
        const std::unique_ptr<HandlerGate, void (*)(HandlerGate*)> opener(
            gate.get(), [](HandlerGate* g) { g->Open(); });
        for (const std::string n : {"first", "second"}) {
            fetches.emplace_back([&cookies, n] {
                const std::string url = "http://baidurank.aizhan.com/baidu/a.com?n=" + n;
                EXPECT_EQ(FetchPageBytes(url, 1, cookies), "page");
            });
        }
        // The first request is held at the server; the second gets there only if the
        // first fetch holds no lock on the shared text meanwhile.
        EXPECT_TRUE(gate->WaitUntilWaiting(2, std::chrono::seconds(30)));
    }

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Cookie"), "a=1");
    EXPECT_EQ(requests[1].Header("Cookie"), "a=1");
    const std::string text = cookies.Snapshot();
    EXPECT_TRUE(text == "second=v; first=v; a=1" || text == "first=v; second=v; a=1") << text;
}

TEST_F(FetchTest, PageBytesTakesCookiesFromRedirectsAndKeepsThemFromOtherSites)
{
    server.Http().Post("/baidu/a.com", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "hop=1");
        res.set_redirect("/baidu/final");
    });
    server.Http().Get("/baidu/final", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "final=2");
        res.set_content("final", "text/html");
    });
    server.Http().Get("/away", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("http://www.other.example/landing");
    });
    server.Http().Get("/landing", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "foreign=1");
        res.set_content("landing", "text/html");
    });
    server.Start();
    server.Route("baidurank.aizhan.com");
    server.Route("www.other.example");

    SharedCookieText cookies;
    EXPECT_EQ(FetchPageBytes("http://baidurank.aizhan.com/baidu/a.com", 1, cookies), "final");
    EXPECT_EQ(cookies.Snapshot(), "final=2; hop=1");
    EXPECT_EQ(FetchPageBytes("http://baidurank.aizhan.com/away", 0, cookies), "landing");
    EXPECT_EQ(cookies.Snapshot(), "final=2; hop=1");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].method, "GET") << "a POST answered by 302 goes on as a GET";
    EXPECT_EQ(requests[1].Header("Cookie"), "hop=1");
    EXPECT_FALSE(requests[1].HasHeader("Content-Length"));
    EXPECT_EQ(requests[2].Header("Cookie"), "final=2; hop=1");
    EXPECT_FALSE(requests[3].HasHeader("Cookie")) << "the service's cookies stay with it";
}

TEST_F(FetchTest, FailedPageBytesLeavesTheCookieText)
{
    SharedCookieText cookies;
    cookies.MergeReply({"a=1"});
    RouteHostForTesting("baidurank.aizhan.com", test::ClosedLocalPort());
    EXPECT_EQ(FetchPageBytes("http://baidurank.aizhan.com/baidu/a.com", 1, cookies), "");
    EXPECT_EQ(cookies.Snapshot(), "a=1");
}

struct CharsetCase {
    const char* name;
    std::size_t markerAt;  // where "utf-8" or its variant starts in the body
    std::string marker;
    std::string contentType;
    bool converted;
};

std::string CharsetCaseName(const testing::TestParamInfo<CharsetCase>& info)
{
    return info.param.name;
}

class PageBytesCharsetTest : public FetchTest, public testing::WithParamInterface<CharsetCase> {};

TEST_P(PageBytesCharsetTest, ConvertsUtf8Pages)
{
    const CharsetCase& param = GetParam();
    // "预计百度来路" in UTF-8 after the marker.
    const std::string body = std::string(param.markerAt, ' ') + param.marker + " <span>\xe9\xa2\x84\xe8\xae\xa1"
        + "\xe7\x99\xbe\xe5\xba\xa6\xe6\x9d\xa5\xe8\xb7\xaf</span>";
    server.Http().Post("/baidu/a.com", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, param.contentType.c_str());
    });
    server.Start();
    server.Route("baidurank.aizhan.com");

    SharedCookieText cookies;
    const std::string page = FetchPageBytes("http://baidurank.aizhan.com/baidu/a.com", 1, cookies);
    if (param.converted) {
        EXPECT_EQ(page, test::Gbk(body));
        EXPECT_NE(page.find(test::Gbk("预计百度来路")), std::string::npos);
    } else {
        EXPECT_EQ(page, body);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, PageBytesCharsetTest,
    testing::Values(
        CharsetCase{"BodyMarkerAtStart", 0, "charset=utf-8", "text/html", true},
        // "charset=" is 8 bytes, so "utf-8" starts at byte index 498, the last that counts.
        CharsetCase{"BodyMarkerAtLastPlace", 490, "charset=utf-8", "text/html", true},
        CharsetCase{"BodyMarkerOnePastLastPlace", 491, "charset=utf-8", "text/html", false},
        CharsetCase{"BodyMarkerFarOn", 4000, "charset=utf-8", "text/html", false},
        CharsetCase{"BodyMarkerInCapitalsOnly", 0, "charset=UTF-8", "text/html", false},
        CharsetCase{"HeaderInCapitals", 0, "", "text/html; charset=UTF-8", true},
        CharsetCase{"HeaderInLowerCase", 4000, "charset=utf-8", "text/html; charset=utf-8", true},
        CharsetCase{"NoMarkerAnywhere", 0, "charset=gbk", "text/html; charset=gbk", false}),
    CharsetCaseName);

TEST_F(FetchTest, HttpReadFileSendsAPlainGet)
{
    RawServer raw(1);
    RouteHostForTesting("www.ip138.com", raw.Port());

    EXPECT_EQ(HttpReadFile("http://www.ip138.com/ips/?ip=a.com&action=2"), "ok");
    const auto requests = raw.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Only what libcurl itself sends; no user agent.
    EXPECT_EQ(requests[0],
        (std::vector<std::string>{"GET /ips/?ip=a.com&action=2 HTTP/1.1", "Accept: */*", "Host: www.ip138.com"}));
}

TEST_F(FetchTest, HttpReadFileReturnsTheBytesAsReceived)
{
    server.Http().Get("/ips/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("\xd6\xd0 charset=utf-8", "text/html; charset=utf-8");
    });
    server.Start();
    server.Route("www.ip138.com");

    EXPECT_EQ(HttpReadFile("http://www.ip138.com/ips/?ip=a.com"), "\xd6\xd0 charset=utf-8");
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
    EXPECT_EQ(lines[0], "GET /s?wd=a%20b%D6%D0%D6%D0&pn=10%0D%0AX-Injected:%201 HTTP/1.1");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                  "Referer: http://www.baidu.com/s?wd=a%20b%D6%D0%D6%D0&pn=10%0D%0AX-Injected:%201"),
        lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("X-"); }), 0);
}

enum class Operation { PageText, PageBytes, ReadFile };

std::string FetchWith(Operation operation, const std::string& url)
{
    switch (operation) {
    case Operation::PageText:
        return FetchPageText(url);
    case Operation::PageBytes: {
        SharedCookieText cookies;
        return FetchPageBytes(url, 0, cookies);
    }
    case Operation::ReadFile:
        return HttpReadFile(url);
    }
    return {};
}

std::string OperationName(const testing::TestParamInfo<Operation>& info)
{
    switch (info.param) {
    case Operation::PageText:
        return "FetchPageText";
    case Operation::PageBytes:
        return "FetchPageBytes";
    case Operation::ReadFile:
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
    server.Http().Get("/older", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/new?x=1", 307);
    });
    server.Http().Get("/new", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("final page", "text/plain");
    });
    server.Start();
    server.Route("www.baidu.com");
    server.Route("www.ip138.com");

    int sends = 0;
    {
        const ScopedFetchSendNotice notice([&] { ++sends; });
        EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/old"), "final page");
    }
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
    server.Http().Get("/direct", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("direct", "text/plain");
    });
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
    const ScopedFetchSendNotice notice([&] { ++sends; });
    EXPECT_EQ(FetchWith(GetParam(), "http://www.baidu.com/s?wd=x"), "");
    EXPECT_EQ(FetchWith(GetParam(), "http://no-such-host.invalid/"), "");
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
        const ScopedFetchCancel scope(&stop);
        return FetchWith(GetParam(), "http://www.baidu.com/stalls");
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
    testing::Values(Operation::PageText, Operation::PageBytes, Operation::ReadFile), OperationName);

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
    const ScopedFetchSendNotice notice([&] { ++sends; });
    const ScopedFetchProxy through(proxy);
    const FetchResponse response = FetchPageTextResponse("http://www.baidu.com/s?wd=x");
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

    const FetchResponse response = HttpReadFileResponse("http://www.baidu.com/old");
    EXPECT_EQ(response.body, "final page");
    ASSERT_EQ(response.urls.size(), 2u);
    EXPECT_EQ(response.FinalUrl(), "http://alice:***@www.baidu.com/final");
}

}  // namespace
}  // namespace tarvelo
