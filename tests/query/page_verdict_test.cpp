#include "query/page_verdict.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "support/case_name.h"
#include "support/closed_port.h"
#include "support/fixture_server.h"
#include "support/gbk.h"
#include "web/fetch_limits.h"
#include "web/host_routing.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;

// What the fixture answers at /case/<name>.
struct Reply {
    int status = 200;
    std::string body;
    std::string location;
    std::chrono::milliseconds delay{0};
};

struct VerdictCase {
    const char* name;
    Service service;
    Reply reply;
    Outcome expected;
    std::string detailHolds;  // UTF-8
};

const std::string kResultPage =
    "<html><head><title>seo_百度搜索</title></head><body>找到相关结果数约1,230个</body></html>";
const std::string kVerifyPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title> 百度安全验证 </title></head>"
    "<body><div class=\"timeout-title\">网络不给力，请稍后重试</div></body></html>";
const std::string kCodePage = "<html><head><title>百度一下</title></head><body>请输入验证码以继续</body></html>";

std::vector<VerdictCase> Cases()
{
    return {
        {"SearchResultPage", Service::kSearchEngine, {200, kResultPage}, Outcome::kAnswered, ""},
        {"SearchVerificationTitle",
         Service::kSearchEngine,
         {200, kVerifyPage},
         Outcome::kBlocked,
         "被拦截：搜索引擎返回了安全验证页"},
        {"SearchAsksForCode", Service::kSearchEngine, {200, kCodePage}, Outcome::kBlocked, "要求输入验证码"},
        // Followed to a host the fixture cannot speak TLS for: the redirect alone decides.
        {"SearchRedirectToVerificationHost",
         Service::kSearchEngine,
         {302, "", "https://wappass.baidu.com/static/captcha/tuxing.html?ak=1&backurl=x"},
         Outcome::kBlocked,
         "https://wappass.baidu.com/static/captcha/tuxing.html"},
        {"SearchRedirectToAntispiderPath",
         Service::kSearchEngine,
         {302, "", "/antispider/check"},
         Outcome::kBlocked,
         "反爬虫"},
        {"Search403", Service::kSearchEngine, {403, "forbidden"}, Outcome::kBlocked, "HTTP 403"},
        {"Search429", Service::kSearchEngine, {429, "slow down"}, Outcome::kBlocked, "HTTP 429"},
        {"Search503", Service::kSearchEngine, {503, "busy"}, Outcome::kBlocked, "HTTP 503"},
        {"Search404", Service::kSearchEngine, {404, "missing"}, Outcome::kFailed, "失败：服务返回了错误（HTTP 404）"},
        {"SearchEmptyPage", Service::kSearchEngine, {200, ""}, Outcome::kFailed, "空页面"},
        {"SearchSlowPage", Service::kSearchEngine, {200, kResultPage, "", 3000ms}, Outcome::kFailed, "超时"},
        {"RankPage",
         Service::kRankService,
         {200, "<html><title>百度权重查询 - 爱站网</title></html>"},
         Outcome::kAnswered,
         ""},
        // The verification title is the search engine's; on the rank service it is page text.
        {"RankPageNamingTheEngineCheck", Service::kRankService, {200, kVerifyPage}, Outcome::kAnswered, ""},
        {"Rank403", Service::kRankService, {403, "no"}, Outcome::kBlocked, "HTTP 403"},
        {"Rank429", Service::kRankService, {429, "no"}, Outcome::kBlocked, "HTTP 429"},
        {"Rank503", Service::kRankService, {503, "no"}, Outcome::kBlocked, "HTTP 503"},
        {"RankRedirectToCaptcha", Service::kRankService, {302, "", "/captcha?from=baidu"}, Outcome::kBlocked, "验证码"},
        {"Rank500", Service::kRankService, {500, "oops"}, Outcome::kFailed, "HTTP 500"},
        {"IpPage", Service::kIpService, {200, "<h1><font>a.com>>1.2.3.4</font></h1></td>"}, Outcome::kAnswered, ""},
        {"Ip403", Service::kIpService, {403, "no"}, Outcome::kBlocked, "HTTP 403"},
        {"Ip429", Service::kIpService, {429, "no"}, Outcome::kBlocked, "HTTP 429"},
        {"Ip503", Service::kIpService, {503, "no"}, Outcome::kBlocked, "HTTP 503"},
        {"IpRedirectToVerify", Service::kIpService, {302, "", "/verify.html"}, Outcome::kBlocked, "验证页"},
        {"Ip502", Service::kIpService, {502, "bad gateway"}, Outcome::kFailed, "HTTP 502"},
    };
}

FetchResponse FetchFor(Service service, const std::string& path)
{
    static SharedCookieText cookies;
    switch (service) {
    case Service::kSearchEngine:
        return FetchPageTextResponse("http://www.baidu.com" + path, {});
    case Service::kRankService:
        return FetchPageBytesResponse("http://baidurank.aizhan.com" + path, HttpMethod::kPost, cookies, {});
    case Service::kIpService:
        return HttpReadFileResponse("http://www.ip138.com" + path, {});
    }
    return {};
}

class PageVerdictTest : public testing::TestWithParam<VerdictCase> {
protected:
    void SetUp() override
    {
        FetchLimits limits;
        limits.pageTextStallTimeout = 1s;
        limits.stallTimeout = 1s;
        limits.totalTimeout = 2s;
        SetFetchLimitsForTesting(limits);
        const auto handler = [](const httplib::Request& request, httplib::Response& response) {
            for (const VerdictCase& c : Cases()) {
                if (request.path != std::string("/case/") + c.name)
                    continue;
                std::this_thread::sleep_for(c.reply.delay);
                response.status = c.reply.status;
                if (!c.reply.location.empty())
                    response.set_header("Location", c.reply.location);
                response.set_content(c.reply.body, "text/html; charset=utf-8");
                return;
            }
            response.status = 200;
            response.set_content("<html>followed</html>", "text/html");
        };
        server_.Http().Get(".*", handler);
        server_.Http().Post(".*", handler);
        server_.Start();
        for (const char* host : {"www.baidu.com", "baidurank.aizhan.com", "www.ip138.com"})
            server_.Route(host);
        // Where verification redirects lead; the fixture speaks no TLS there.
        server_.Route("wappass.baidu.com");
    }
    void TearDown() override
    {
        ClearHostRoutesForTesting();
        ResetFetchLimitsForTesting();
    }

    test::FixtureServer server_;
};

TEST_P(PageVerdictTest, JudgesTheResponse)
{
    const VerdictCase& c = GetParam();
    const FetchResponse response = FetchFor(c.service, std::string("/case/") + c.name);
    const PageVerdict verdict = JudgeResponse(c.service, response);
    EXPECT_EQ(verdict.outcome, c.expected) << verdict.detail;
    EXPECT_NE(verdict.detail.find(c.detailHolds), std::string::npos) << verdict.detail;
    if (!verdict.Readable()) {
        // Every problem names the URL asked for and the time it took.
        EXPECT_NE(verdict.detail.find(std::string("/case/") + c.name), std::string::npos) << verdict.detail;
        EXPECT_NE(verdict.detail.find("毫秒"), std::string::npos) << verdict.detail;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PageVerdictTest, testing::ValuesIn(Cases()), test::CaseName());

// A path rule judges where the service sent the request, never the URL asked for: a
// keyword or a domain may well hold "verify" or "captcha".
struct AskedUrlCase {
    const char* name;
    Service service;
    std::string asked;  // path and query on the service's host
    Outcome expected;
};

void PrintTo(const AskedUrlCase& c, std::ostream* out)
{
    *out << c.name;
}

class AskedUrlVerdictTest : public testing::TestWithParam<AskedUrlCase> {
protected:
    void SetUp() override
    {
        const auto handler = [](const httplib::Request& request, httplib::Response& response) {
            // /hop/<rest> and /verify/<rest> redirect to /<rest>; everything else is an
            // ordinary page.
            for (const std::string step : {"/hop/", "/verify/"}) {
                if (request.path.rfind(step, 0) == 0) {
                    response.status = 302;
                    response.set_header("Location", request.path.substr(step.size() - 1));
                    return;
                }
            }
            response.status = 200;
            response.set_content("<html><head><title>seo_百度搜索</title></head><body>百度权重 1.2.3.4</body></html>",
                                 "text/html; charset=utf-8");
        };
        server_.Http().Get(".*", handler);
        server_.Http().Post(".*", handler);
        server_.Start();
        for (const char* host : {"www.baidu.com", "baidurank.aizhan.com", "www.ip138.com"})
            server_.Route(host);
    }
    void TearDown() override { ClearHostRoutesForTesting(); }

    test::FixtureServer server_;
};

TEST_P(AskedUrlVerdictTest, JudgesWhereTheRequestWasSent)
{
    const AskedUrlCase& c = GetParam();
    const FetchResponse response = FetchFor(c.service, c.asked);
    ASSERT_TRUE(response.Arrived()) << response.error;
    const PageVerdict verdict = JudgeResponse(c.service, response);
    EXPECT_EQ(verdict.outcome, c.expected) << verdict.detail;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, AskedUrlVerdictTest,
    testing::Values(
        AskedUrlCase{"SearchForVerify", Service::kSearchEngine, "/s?wd=verify", Outcome::kAnswered},
        AskedUrlCase{"SearchForCaptcha", Service::kSearchEngine, "/s?wd=captcha+code", Outcome::kAnswered},
        AskedUrlCase{"SearchForAntispider", Service::kSearchEngine, "/s?wd=site%3Aantispider.example",
                     Outcome::kAnswered},
        AskedUrlCase{"RankOfAVerifyDomain", Service::kRankService, "/baidu/verify.example/", Outcome::kAnswered},
        AskedUrlCase{"IpOfACaptchaDomain", Service::kIpService, "/ips138.asp?ip=captcha.example", Outcome::kAnswered},
        // Asked with the keyword, sent on to an ordinary page.
        AskedUrlCase{"RedirectedAwayFromAVerifyKeyword", Service::kSearchEngine, "/hop/s?wd=verify",
                     Outcome::kAnswered},
        // Sent through a verification path, whatever the page it landed on.
        AskedUrlCase{"RedirectedThroughVerify", Service::kSearchEngine, "/hop/verify/s", Outcome::kBlocked},
        AskedUrlCase{"LandedOnCaptcha", Service::kIpService, "/hop/captcha/ips138.asp", Outcome::kBlocked}),
    test::CaseName());

TEST(PageVerdict, NoConnectionIsAFailureThatSaysWhy)
{
    RouteHostForTesting("www.baidu.com", test::ClosedLocalPort());
    const PageVerdict refused =
        JudgeResponse(Service::kSearchEngine, FetchPageTextResponse("http://www.baidu.com/s?wd=a", {}));
    ClearHostRoutesForTesting();
    EXPECT_EQ(refused.outcome, Outcome::kFailed);
    EXPECT_EQ(refused.detail.rfind("失败：无法连接到 www.baidu.com（用时 ", 0), 0u) << refused.detail;
    EXPECT_NE(refused.detail.find("http://www.baidu.com/s?wd=a"), std::string::npos);
    EXPECT_NE(refused.detail.find("libcurl："), std::string::npos);

    const PageVerdict unknown =
        JudgeResponse(Service::kIpService, HttpReadFileResponse("http://no-such-host.invalid/x", {}));
    EXPECT_EQ(unknown.outcome, Outcome::kFailed);
    EXPECT_EQ(unknown.detail.rfind("失败：无法解析主机名 no-such-host.invalid（用时 ", 0), 0u) << unknown.detail;
}

TEST(PageVerdict, EveryRuleIsTestedAbove)
{
    // A rule added without a fixture would pass unnoticed; each rule's value must appear
    // in a case above that expects a block.
    for (const BlockRule& rule : BlockRules()) {
        bool covered = false;
        for (const VerdictCase& c : Cases()) {
            const std::string text = c.reply.body + c.reply.location + std::to_string(c.reply.status);
            covered = covered || (c.expected == Outcome::kBlocked && text.find(rule.value) != std::string::npos);
        }
        EXPECT_TRUE(covered) << rule.value;
    }
}

}  // namespace
}  // namespace tarvelo
