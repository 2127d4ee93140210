#include "web/webhook_post.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/bounded_wait.h"
#include "support/case_name.h"
#include "support/closed_port.h"
#include "support/fixture_server.h"
#include "web/curl_handles.h"
#include "web/fetch_cancel.h"
#include "web/fetch_fixture.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "t0psecret";
const std::string kUrl = std::string("http://hooks.example.com/send?token=") + kToken + "&room=7";
const std::string kShownUrl = "http://hooks.example.com/send?token=***&room=***";

// A body as the alerts make it, past the size at which libcurl would otherwise wait for
// a "100 Continue", with bytes outside ASCII.
std::string Body()
{
    return R"({"started_at":"2026-12-13T06:30:00+08:00","alerts":[{"domain":"example.com","metric":"ranking",)"
           R"("keyword":"关键字","before":"第2页","after":"第5页","rule":"rank_drop_pages"}],"pad":")"
           + std::string(3000, 'x') + "\"}";
}

class FlagCancel : public FetchCancel {
public:
    bool Cancelled() const override { return cancelled.load(); }
    std::atomic<bool> cancelled{false};
};

class WebhookServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        server.Route("hooks.example.com");
        server.Post("/send", [gate = gate_, answers = answers_, next = next_](const httplib::Request&,
                                                                              httplib::Response& response) {
            const std::size_t turn = (*next)++;
            const int status = answers->empty() ? 200 : (*answers)[std::min(turn, answers->size() - 1)];
            // 0: no answer until the test is over.
            if (status == 0)
                gate->PassWhenOpen();
            response.status = status == 0 ? 200 : status;
            response.set_content("{}", "application/json");
        });
    }

    void TearDown() override
    {
        gate_->Open();
        ReleaseIdleCurlHandles();
    }

    // The server answers these in turn (the last one from then on), once started here:
    // its threads read them without a lock.
    void Answer(std::vector<int> statuses)
    {
        *answers_ = std::move(statuses);
        server.Start();
    }

    // Shared with the handlers, which may still be running as a test ends.
    std::shared_ptr<test::HandlerGate> gate_ = std::make_shared<test::HandlerGate>();
    std::shared_ptr<std::vector<int>> answers_ = std::make_shared<std::vector<int>>();
    std::shared_ptr<std::atomic<std::size_t>> next_ = std::make_shared<std::atomic<std::size_t>>(0);
    test::FixtureServer server;
};

struct AnswerCase {
    const char* name;
    std::vector<int> statuses;  // the server's answers in turn; 0 holds the answer past the time-out
    bool delivered;
    int tries;
    std::string says;  // a part of the problem when not delivered
};

void PrintTo(const AnswerCase& c, std::ostream* out)
{
    *out << c.name;
}

class WebhookAnswerTest : public WebhookServerTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(WebhookAnswerTest, PostsTheBodyAsItIsAndRetriesOnce)
{
    const AnswerCase& c = GetParam();
    Answer(c.statuses);
    const std::string body = Body();
    const WebhookResult result = PostWebhook(kUrl, body, FetchContext{}, 500ms);

    EXPECT_EQ(result.delivered, c.delivered) << result.problem;
    EXPECT_EQ(result.tries, c.tries);
    const std::vector<test::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.tries));
    for (const test::RecordedRequest& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, std::string("/send?token=") + kToken + "&room=7");
        EXPECT_EQ(request.Header("Content-Type"), "application/json");
        EXPECT_EQ(request.headers.count("Content-Type"), 1u);
        EXPECT_EQ(request.body, body);
    }
    if (c.delivered) {
        EXPECT_EQ(result.problem, "");
        return;
    }
    EXPECT_NE(result.problem.find(kShownUrl), std::string::npos) << result.problem;
    EXPECT_NE(result.problem.find(c.says), std::string::npos) << result.problem;
    EXPECT_EQ(result.problem.find(kToken), std::string::npos) << result.problem;
}

INSTANTIATE_TEST_SUITE_P(Answers, WebhookAnswerTest,
                         testing::Values(AnswerCase{"Ok", {200}, true, 1, ""},
                                         AnswerCase{"NoContent", {204}, true, 1, ""},
                                         AnswerCase{"ServerErrorThenOk", {500, 200}, true, 2, ""},
                                         AnswerCase{"TwoServerErrors", {500, 503}, false, 2, "HTTP 503（试了 2 次）"},
                                         AnswerCase{"NotFound", {404}, false, 2, "HTTP 404"},
                                         // A redirected POST is not followed: it might arrive elsewhere as a GET.
                                         AnswerCase{"Redirect", {301}, false, 2, "HTTP 301"},
                                         AnswerCase{"SilentThenOk", {0, 200}, true, 2, ""},
                                         AnswerCase{"SilentTwice", {0, 0}, false, 2, "内没有完成"}),
                         test::CaseName());

// The rows' proxy is for the looked-up services; the webhook goes straight out.
TEST_F(WebhookServerTest, GoesDirectWhateverTheContextsProxy)
{
    Answer({200});
    FetchContext context;
    context.proxy = "http://user:pw@127.0.0.1:" + std::to_string(test::ClosedLocalPort());
    const WebhookResult result = PostWebhook(kUrl, Body(), context, 2s);
    EXPECT_TRUE(result.delivered) << result.problem;
    EXPECT_EQ(result.tries, 1);
}

TEST_F(WebhookServerTest, ACancelBeforeSendingSendsNothing)
{
    Answer({200});
    FlagCancel cancel;
    cancel.cancelled = true;
    FetchContext context;
    context.cancel = &cancel;
    const WebhookResult result = PostWebhook(kUrl, Body(), context, 2s);
    EXPECT_FALSE(result.delivered);
    EXPECT_EQ(result.tries, 0);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_NE(result.problem.find("已取消"), std::string::npos) << result.problem;
}

TEST_F(WebhookServerTest, ACancelDuringATryEndsItWithoutASecond)
{
    Answer({0});
    FlagCancel cancel;
    FetchContext context;
    context.cancel = &cancel;
    WebhookResult result;
    test::FinishesWithin(
        20s,
        [&] {
            std::thread canceller([&] {
                // Bounded: should the POST never arrive, the cancel comes anyway.
                static_cast<void>(gate_->WaitUntilWaiting(1, 10s));
                cancel.cancelled = true;
            });
            result = PostWebhook(kUrl, Body(), context, 30s);
            canceller.join();
        },
        "a cancelled webhook POST");
    EXPECT_FALSE(result.delivered);
    EXPECT_EQ(result.tries, 1);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(result.problem.find("已取消"), std::string::npos) << result.problem;
}

struct UnsentCase {
    const char* name;
    std::string url;  // "PORT" stands for a closed local port
    int tries;
    std::string says;
};

void PrintTo(const UnsentCase& c, std::ostream* out)
{
    *out << c.name;
}

class WebhookUnsentTest : public testing::TestWithParam<UnsentCase> {};

TEST_P(WebhookUnsentTest, SaysWhyWithTheUrlMasked)
{
    std::string url = GetParam().url;
    if (const std::size_t at = url.find("PORT"); at != std::string::npos)
        url.replace(at, 4, std::to_string(test::ClosedLocalPort()));
    const WebhookResult result = PostWebhook(url, Body(), FetchContext{}, 2s);
    EXPECT_FALSE(result.delivered);
    EXPECT_EQ(result.tries, GetParam().tries);
    EXPECT_NE(result.problem.find(GetParam().says), std::string::npos) << result.problem;
    EXPECT_NE(result.problem.find("提醒没有送到"), std::string::npos) << result.problem;
    EXPECT_EQ(result.problem.find(kToken), std::string::npos) << result.problem;
    EXPECT_EQ(result.problem.find("pw"), std::string::npos) << result.problem;
    ReleaseIdleCurlHandles();
}

INSTANTIATE_TEST_SUITE_P(Urls, WebhookUnsentTest,
                         testing::Values(UnsentCase{"Refused", "http://bot:pw@127.0.0.1:PORT/send?token=t0psecret", 2,
                                                    "无法连接（试了 2 次）"},
                                         UnsentCase{"NotHttp", "ftp://bot:pw@hooks.example.com/send?token=t0psecret", 0,
                                                    "http:// 或 https://"},
                                         UnsentCase{"Empty", "", 0, "没有设置网址"},
                                         UnsentCase{"Blank", "http://hooks.example.com/a b?token=t0psecret", 0,
                                                    "空格"}),
                         test::CaseName());

struct MaskCase {
    const char* name;
    std::string url;
    std::string shown;
};

class MaskWebhookUrlTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskWebhookUrlTest, HidesThePasswordAndTheQueryValues)
{
    EXPECT_EQ(MaskWebhookUrl(GetParam().url), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Urls, MaskWebhookUrlTest,
                         testing::Values(MaskCase{"Query", "https://oapi.example.com/robot/send?access_token=ab12",
                                                  "https://oapi.example.com/robot/send?access_token=***"},
                                         MaskCase{"PasswordAndQuery", "https://bot:pw@h.example:8443/x?key=1&sign=2",
                                                  "https://bot:***@h.example:8443/x?key=***&sign=***"},
                                         MaskCase{"Plain", "http://127.0.0.1:8080/hook", "http://127.0.0.1:8080/hook"}),
                         test::CaseName());

}  // namespace
}  // namespace tarvelo
