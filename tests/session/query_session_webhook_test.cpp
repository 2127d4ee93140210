// What the session posts to the alerts' webhook after a pass: the body once, a failure
// told with its token masked, and a POST that does not answer cancelled on closing.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "history/recorded_passes.h"
#include "session/query_session.h"
#include "session/session_changes_fixture.h"
#include "support/bounded_wait.h"
#include "support/case_name.h"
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

// One site with ten keywords, all on page 1 in the first pass; in the second `lost` of
// them are in none of the 10 pages, `blocked` meet a verification page, and its IP moves.
struct SuspectCase {
    const char* name;
    int lost;
    int blocked;
    PassSuspicion expected;
};

void PrintTo(const SuspectCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr int kSuspectKeywords = 10;

class SuspectPassTest : public SessionChangesTest, public testing::WithParamInterface<SuspectCase> {
protected:
    void SetUp() override
    {
        std::string keywords;
        for (int i = 0; i < kSuspectKeywords; ++i)
            keywords += (i == 0 ? "" : ",") + Keyword(i);
        store_.InsertRows(0, std::vector<SiteListEntry>{{changes_test::kAt, keywords, ""}});
    }

    static std::string Keyword(int i) { return "kw" + std::to_string(i); }

    void RunSuspectPass(int lost, int blocked, const std::string& ip)
    {
        services_.reset();
        services_ = std::make_unique<test::FakeServices>();
        ServeIp(*services_, changes_test::kAt, ip);
        for (int i = lost; i < kSuspectKeywords; ++i) {
            services_->ListOn(Keyword(i), 1,
                              i < lost + blocked ? "<div>请输入验证码</div>"
                                                 : "<span class=\"g\">  " + changes_test::kAt + "/</span>");
        }
        services_->Start();
        session_->Start(RunKind::kQueryAll, 2);
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        bool over = false;
        while (!over && std::chrono::steady_clock::now() < deadline)
            over = session_->Pump(100ms);
        ASSERT_TRUE(over);
        ASSERT_TRUE(session_->WaitForChanges(kHangLimit));
    }
};

// More than half of the rankings found gone at once holds the ranking alerts: listed
// with the pass, never POSTed, while the IP's alert still goes. A verification page is
// no loss either way.
TEST_P(SuspectPassTest, HoldsTheRankingAlertsOfASuspectPassAndPostsTheRest)
{
    const SuspectCase& c = GetParam();
    const HookServer hook(200);
    AlertSettings rules = Switch(&AlertSettings::ipChange);
    rules.rankLost = true;
    rules.webhook = hook.Url();
    MakeSession(true, Lookup::kSiteIp, rules);
    std::array<bool, kLookupCount> ticked{};
    ticked[static_cast<std::size_t>(Lookup::kSiteIp)] = true;
    ticked[static_cast<std::size_t>(Lookup::kKeywordRanking)] = true;
    session_->SetLookups(ticked);
    ASSERT_NO_FATAL_FAILURE(RunSuspectPass(0, 0, "203.0.113.7"));
    ASSERT_NO_FATAL_FAILURE(RunSuspectPass(c.lost, c.blocked, "203.0.113.8"));

    ASSERT_EQ(observer_.changes.size(), 2U);
    EXPECT_FALSE(observer_.changes[0].alerts.suspicion.suspect);
    const AlertReport& report = observer_.changes[1].alerts;
    EXPECT_EQ(report.suspicion, c.expected);
    int rankAlerts = 0;
    for (const Alert& alert : report.alerts)
        rankAlerts += alert.rule == "rank_lost" ? 1 : 0;
    EXPECT_EQ(rankAlerts, c.expected.suspect ? 0 : c.lost);
    EXPECT_EQ(report.held.size(), c.expected.suspect ? static_cast<std::size_t>(c.lost) : 0U);
    ASSERT_EQ(report.alerts.size(), static_cast<std::size_t>(rankAlerts) + 1) << "the IP's alert goes either way";

    ASSERT_EQ(observer_.webhooks.size(), 1U);
    EXPECT_TRUE(observer_.webhooks[0].delivered) << observer_.webhooks[0].problem;
    const std::vector<std::string> bodies = hook.Bodies();
    ASSERT_EQ(bodies.size(), 1U);
    EXPECT_EQ(bodies[0], WebhookBody(report));
    EXPECT_EQ(bodies[0].find("rank_lost") == std::string::npos, c.expected.suspect) << bodies[0];
    EXPECT_NE(bodies[0].find("ip_change"), std::string::npos) << bodies[0];

    // The history keeps the mark with the pass, the first pass unmarked.
    ASSERT_TRUE(
        session_->History()->WaitUntilWritten(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit)));
    const PassListingRead listing = ReadPassListing(directory_.Path() / "tarvelo.db");
    ASSERT_EQ(listing.problem, std::nullopt);
    ASSERT_EQ(listing.passes.size(), 2U);
    EXPECT_EQ(listing.passes[0].suspect, c.expected.suspect);
    EXPECT_FALSE(listing.passes[1].suspect);
}

INSTANTIATE_TEST_SUITE_P(Bound, SuspectPassTest,
                         testing::Values(SuspectCase{"HalfGoneIsPosted", 5, 0, {10, 5, false}},
                                         SuspectCase{"MoreThanHalfGoneIsHeld", 6, 0, {10, 6, true}},
                                         SuspectCase{"VerificationPagesAreNoLoss", 4, 6, {4, 4, false}}),
                         test::CaseName());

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
