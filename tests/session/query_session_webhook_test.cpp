// What the session posts to the alerts' webhook after a pass: the body once, a failure
// told with its token masked, and a POST that does not answer cancelled on closing.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "session/query_session.h"
#include "session/session_changes_fixture.h"
#include "support/bounded_wait.h"
#include "support/fixture_server.h"
#include "support/json_value.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using changes_test::kHangLimit;
using changes_test::ServeIp;
using changes_test::SessionChangesTest;
using changes_test::Switch;

// Where the webhook test's POSTs go: "/hook" answers `status`, and keeps each body.
class HookServer {
public:
    explicit HookServer(int status)
    {
        server_.Http().Post("/hook", [this, status](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            bodies_.push_back(request.body);
            response.status = status;
        });
        server_.Start();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/hook?token=s3cret"; }
    std::vector<test::RecordedRequest> Posts() const { return server_.Requests(); }
    std::vector<std::string> Bodies() const
    {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> bodies_;
    test::FixtureServer server_;  // last: it stops before what its handler uses goes
};

TEST_F(SessionChangesTest, ThePassAlertsArePostedOnceAsTheBodySays)
{
    const HookServer hook(200);
    AlertSettings rules = Switch(&AlertSettings::ipChange);
    rules.webhook = hook.Url();
    MakeSession(true, Lookup::kSiteIp, rules);
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeIp, "203.0.113.7", "203.0.113.7"));
    EXPECT_TRUE(hook.Posts().empty()) << "no alert, no POST";
    EXPECT_TRUE(observer_.webhooks.empty());

    ASSERT_NO_FATAL_FAILURE(RunPass(ServeIp, "203.0.113.8", "203.0.113.7"));
    ASSERT_EQ(observer_.changes.size(), 2U);
    ASSERT_EQ(observer_.changes[1].alerts.alerts.size(), 1U);
    ASSERT_EQ(observer_.webhooks.size(), 1U);
    EXPECT_TRUE(observer_.webhooks[0].delivered) << observer_.webhooks[0].problem;
    const std::vector<test::RecordedRequest> posts = hook.Posts();
    ASSERT_EQ(posts.size(), 1U);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].target, "/hook?token=s3cret");
    EXPECT_EQ(posts[0].Header("Content-Type"), "application/json");
    const std::vector<std::string> bodies = hook.Bodies();
    ASSERT_EQ(bodies.size(), 1U);
    EXPECT_EQ(bodies[0], WebhookBody(observer_.changes[1].alerts));
    // What the receiver reads: one document holding the pass's start and one alert with
    // exactly the members it keys on, no keyword outside rankings.
    const std::optional<test::JsonValue> body = test::ReadJson(bodies[0]);
    ASSERT_TRUE(body.has_value()) << "not JSON: " << bodies[0];
    ASSERT_NE(body->Members(), nullptr);
    EXPECT_EQ(body->Members()->size(), 2U) << bodies[0];
    const test::JsonValue* started = body->Member("started_at");
    ASSERT_TRUE(started != nullptr && started->String() != nullptr) << bodies[0];
    EXPECT_TRUE(std::regex_match(*started->String(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << *started->String();
    const test::JsonValue* alerts = body->Member("alerts");
    ASSERT_TRUE(alerts != nullptr && alerts->Items() != nullptr) << bodies[0];
    ASSERT_EQ(alerts->Items()->size(), 1U);
    const test::JsonValue::Object* alert = alerts->Items()->front().Members();
    ASSERT_NE(alert, nullptr) << bodies[0];
    std::map<std::string, std::string> members;
    for (const auto& [name, member] : *alert)
        members[name] = member.String() != nullptr ? *member.String() : "(not a string)";
    const std::map<std::string, std::string> expected{{"domain", "at.example"},
                                                      {"metric", "site_ip"},
                                                      {"before", "203.0.113.7"},
                                                      {"after", "203.0.113.8"},
                                                      {"rule", "ip_change"}};
    EXPECT_EQ(members, expected);
}

// A webhook that fails is told, and changes nothing of what the pass found.
TEST_F(SessionChangesTest, AFailedWebhookIsToldWithItsTokenMasked)
{
    const HookServer hook(500);
    AlertSettings rules = Switch(&AlertSettings::ipChange);
    rules.webhook = hook.Url();
    MakeSession(true, Lookup::kSiteIp, rules);
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeIp, "203.0.113.7", "203.0.113.7"));
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeIp, "203.0.113.8", "203.0.113.7"));
    ASSERT_EQ(observer_.changes.size(), 2U);
    EXPECT_EQ(observer_.changes[1].alerts.alerts.size(), 1U);
    ASSERT_EQ(observer_.webhooks.size(), 1U);
    EXPECT_FALSE(observer_.webhooks[0].delivered);
    EXPECT_EQ(observer_.webhooks[0].tries, 2);
    EXPECT_EQ(hook.Posts().size(), 2U) << "tried again once";
    EXPECT_EQ(observer_.webhooks[0].problem.find("s3cret"), std::string::npos) << observer_.webhooks[0].problem;
    EXPECT_EQ(GbkToUtf8(store_.ReadCell(0, kColumnSiteIp)), "203.0.113.8");
}

// Where a POST is held unanswered until the test lets it go (or 20 s pass), as an
// unreachable webhook holds it.
class StalledHook {
public:
    StalledHook()
    {
        server_.Http().Post("/hook", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            ++posts_;
            changed_.notify_all();
            changed_.wait_for(lock, 20s, [this] { return released_; });
            response.status = 200;
        });
        server_.Start();
    }
    ~StalledHook() { Release(); }
    StalledHook(const StalledHook&) = delete;
    StalledHook& operator=(const StalledHook&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/hook"; }
    bool WaitForPost(std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return posts_ > 0; });
    }
    void Release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int Posts() const
    {
        std::lock_guard lock(mutex_);
        return posts_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int posts_ = 0;
    bool released_ = false;
    test::FixtureServer server_;  // last: it stops before what its handler uses goes
};

// Closing (a window, the batch) while the webhook does not answer neither waits out its
// time-outs nor tries again: the POST under way is cancelled.
TEST_F(SessionChangesTest, ClosingCancelsAWebhookThatDoesNotAnswer)
{
    StalledHook hook;
    AlertSettings rules = Switch(&AlertSettings::ipChange);
    rules.webhook = hook.Url();
    MakeSession(true, Lookup::kSiteIp, rules);
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeIp, "203.0.113.7", "203.0.113.7"));
    ASSERT_NO_FATAL_FAILURE(RunPassToItsEnd(ServeIp, "203.0.113.8", "203.0.113.7"));
    ASSERT_TRUE(hook.WaitForPost(kHangLimit));

    test::FinishesWithin(
        kHangLimit, [this] { session_.reset(); }, "closing the session");
    hook.Release();
    EXPECT_EQ(hook.Posts(), 1) << "a cancelled POST is not tried again";
    EXPECT_TRUE(observer_.webhooks.empty()) << "nobody is left to be told";
}

}  // namespace
}  // namespace tarvelo
