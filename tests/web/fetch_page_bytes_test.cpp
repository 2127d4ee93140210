/*
 * Tests FetchPageBytes and HttpReadFile against loopback servers that RouteHostForTesting or
 * server.Route place behind the host names in the URLs. RawServer checks the exact header block.
 * The FixtureServer tests check how one SharedCookieText is sent with each fetch and merged with
 * each reply: across calls, across threads, through redirects and on failure. A parameterized
 * suite checks when a page's bytes are converted to GBK. The last tests show that HttpReadFile
 * sends a bare GET and returns the bytes untouched.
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
using test::HandlerGate;
using test::kPageBytesAgent;
using test::RawServer;

TEST_F(FetchTest, PageBytesSendsTheHeaderBlockAndAnEmptyPost)
{
    // Four slots, one per fetch, since every reply closes its connection.
    RawServer raw(4);
    RouteHostForTesting("baidurank.aizhan.com", raw.Port());

    SharedCookieText cookies;
    const std::string url = "http://baidurank.aizhan.com/baidu/a.com";
    // Of the modes 1, 0 and 2, only 1 sends a POST, as the expected requests below show.
    EXPECT_EQ(FetchPageBytes(url, 1, cookies), "ok");
    EXPECT_EQ(FetchPageBytes(url, 0, cookies), "ok");
    EXPECT_EQ(FetchPageBytes(url, 2, cookies), "ok");
    // Merged as if from a reply, so the next fetch sends both pairs in this order.
    cookies.MergeReply({"a=1", "b=2"});
    EXPECT_EQ(FetchPageBytes(url, 1, cookies), "ok");

    const std::vector<std::string> headers{
        "Accept: */*",
        "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded",
        "Host: baidurank.aizhan.com",
        "Referer: http://baidurank.aizhan.com/baidu/a.com",
        std::string("User-Agent: ") + kPageBytesAgent,
    };
    // Builds an expected request the way Serve files one: request line first, then the shared
    // headers plus `more`, sorted.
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
    // The POSTs declare a zero length and send no bytes, and the GETs carry no body.
    EXPECT_EQ(raw.Bodies(), (std::vector<std::string>{"", "", "", ""}));
}

TEST_F(FetchTest, PageBytesCarriesTheCookieTextFromCallToCall)
{
    // One entry per call, taken in order by the handler; the last call sets nothing, so the final
    // text is what the fifth reply left.
    std::vector<std::vector<std::string>> replies{
        {"a=1; path=/"},          {"a=2; path=/"}, {"a=deleted; expires=Thu, 01-Jan-1970 00:00:01 GMT; path=/"},
        {"b=1", "c=2; HttpOnly"}, {"d=3", "b=9"},  {},
    };
    // Atomic because the server may run handlers on threads of its own.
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
    // The deleting reply drops the only pair, leaving nothing to send.
    EXPECT_FALSE(requests[3].HasHeader("Cookie")) << "a=deleted removes the pair";
    EXPECT_EQ(requests[4].Header("Cookie"), "b=1; c=2");
    // Merge traced: the text "b=1; c=2" meets a reply of d=3 and b=9. The reply's pairs go first
    // in reply order, b=9 replaces b=1, and c=2, which the reply did not name, follows.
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
    // Thirty fetches, each setting a cookie named after its thread and round, so a lost merge
    // shows up as one missing pair.
    constexpr int threadCount = 6;
    constexpr int fetchesEach = 5;
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &cookies] {
            for (int i = 0; i < fetchesEach; ++i) {
                FetchPageBytes(
                    "http://baidurank.aizhan.com/baidu/a.com?n=t" + std::to_string(t) + "n" + std::to_string(i), 1,
                    cookies);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    // Padding the text with a leading "; " and a trailing ";" makes each search match only a whole
    // pair, never part of another.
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
    // Shared with the handler, so the gate outlives any handler still waiting when the test ends.
    auto gate = std::make_shared<HandlerGate>();
    server.Http().Post("/baidu/a.com", [gate](const httplib::Request& req, httplib::Response& res) {
        gate->PassWhenOpen();
        res.set_header("Set-Cookie", req.get_param_value("n") + "=v");
        res.set_content("page", "text/html");
    });
    server.Start();
    server.Route("baidurank.aizhan.com");

    SharedCookieText cookies;
    // Both fetches start from this text, so each request must carry a=1 however the replies
    // interleave.
    cookies.MergeReply({"a=1"});
    {
        std::vector<std::jthread> fetches;
        // Destroyed before the threads are joined, so a failed assertion cannot leave
        // them waiting at the gate.
        const std::unique_ptr<HandlerGate, void (*)(HandlerGate*)> opener(gate.get(),
                                                                          [](HandlerGate* g) { g->Open(); });
        // Each thread captures its own copy of n.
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
    // Whichever reply is merged last puts its pair first, and the earlier reply's pair follows;
    // a=1, named by neither reply, stays last.
    EXPECT_TRUE(text == "second=v; first=v; a=1" || text == "first=v; second=v; a=1") << text;
}

TEST_F(FetchTest, PageBytesTakesCookiesFromRedirectsAndKeepsThemFromOtherSites)
{
    // A POST answered by a redirect that sets hop; the cookie must be merged before the next hop
    // is sent.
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
    // final=2 came in the last reply, so it leads.
    EXPECT_EQ(cookies.Snapshot(), "final=2; hop=1");
    // Mode 0 sends a GET, which follows the redirect to the other host.
    EXPECT_EQ(FetchPageBytes("http://baidurank.aizhan.com/away", 0, cookies), "landing");
    // foreign=1 came from a host other than the one fetched, so it is not merged.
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
    // Nothing listens on this port, so the fetch fails and returns an empty string.
    RouteHostForTesting("baidurank.aizhan.com", test::ClosedLocalPort());
    EXPECT_EQ(FetchPageBytes("http://baidurank.aizhan.com/baidu/a.com", 1, cookies), "");
    EXPECT_EQ(cookies.Snapshot(), "a=1");
}

// One conversion rule. The body is markerAt spaces, then marker, then UTF-8 text, and contentType
// is the reply header. converted says whether FetchPageBytes must return the whole body in GBK.
struct CharsetCase {
    const char* name;
    std::size_t markerAt;  // where "utf-8" or its variant starts in the body
    std::string marker;
    std::string contentType;
    bool converted;
};

// Puts each case's name into the test's full name.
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
    // Captures body and param by reference; the handler runs only inside the fetch below, while
    // both are alive.
    server.Http().Post("/baidu/a.com", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, param.contentType);
    });
    server.Start();
    server.Route("baidurank.aizhan.com");

    SharedCookieText cookies;
    const std::string page = FetchPageBytes("http://baidurank.aizhan.com/baidu/a.com", 1, cookies);
    // Conversion covers the whole body, spaces and marker included, not only the text after the
    // marker.
    if (param.converted) {
        EXPECT_EQ(page, test::Gbk(body));
        EXPECT_NE(page.find(test::Gbk("预计百度来路")), std::string::npos);
    } else {
        EXPECT_EQ(page, body);
    }
}

// In the body, only a lower-case utf-8 near the start counts, while the header's charset is
// matched in either case. A header naming another charset converts nothing.
INSTANTIATE_TEST_SUITE_P(
    Rules, PageBytesCharsetTest,
    testing::Values(CharsetCase{"BodyMarkerAtStart", 0, "charset=utf-8", "text/html", true},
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
    // One slot for the single GET.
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
        // Both the header and the body name utf-8, yet the bytes come back unconverted, unlike
        // with FetchPageBytes.
        res.set_content("\xd6\xd0 charset=utf-8", "text/html; charset=utf-8");
    });
    server.Start();
    server.Route("www.ip138.com");

    EXPECT_EQ(HttpReadFile("http://www.ip138.com/ips/?ip=a.com"), "\xd6\xd0 charset=utf-8");
}

}  // namespace
}  // namespace tarvelo
