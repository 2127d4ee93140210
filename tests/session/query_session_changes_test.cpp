// What the session finds a pass changed: two passes through the session against the
// fake services, the second compared with the first, and the alerts the settings ask for.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "history/history_test_support.h"
#include "query/fake_services.h"
#include "session/query_session.h"
#include "support/bounded_wait.h"
#include "support/case_name.h"
#include "support/fixture_server.h"
#include "support/gbk.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using test::Gbk;

// Long enough for any honest run here, short enough that a hung session fails fast.
constexpr auto kHangLimit = std::chrono::seconds(30);

class ChangesRecorder final : public SessionObserver {
public:
    void RowFinished(int, const RowSnapshot&) override {}
    void PassEnded(PassEnd end) override { ends.push_back(end); }
    void HistoryLine(const std::string&) override {}
    void ChangesFound(const PassChanges& found) override { changes.push_back(found); }
    void WebhookDone(const WebhookResult& result) override { webhooks.push_back(result); }

    std::vector<PassEnd> ends;
    std::vector<PassChanges> changes;
    std::vector<WebhookResult> webhooks;
};

// What the services answer for one site: `value` is the page's number or text, or
// "blocked" for a verification page instead, or "failed" for an error reply.
using Serve = void (*)(test::FakeServices& services, const std::string& domain, const std::string& value);

std::string CountPage(const std::string& html, const std::string& value)
{
    return test::SearchPage(value == "blocked" ? "<div>请输入验证码</div>" : html);
}

void ServeInclusion(test::FakeServices& services, const std::string& domain, const std::string& value)
{
    test::SiteAnswers answers;
    answers.sitePage = CountPage("<div class=\"nums\">找到相关结果数约" + value + "个</div>", value);
    answers.domainPage = test::SearchPage("<span class=\"nums_text\">百度为您找到相关结果约5个</span>");
    services.SetSite(domain, answers);
}

void ServeBacklinks(test::FakeServices& services, const std::string& domain, const std::string& value)
{
    test::SiteAnswers answers;
    answers.sitePage = test::SearchPage("<div class=\"nums\">找到相关结果数约5个</div>");
    answers.domainPage = CountPage("<span class=\"nums_text\">百度为您找到相关结果约" + value + "个</span>", value);
    services.SetSite(domain, answers);
}

void ServeWeight(test::FakeServices& services, const std::string& domain, const std::string& value)
{
    test::SiteAnswers answers;
    if (value != "failed")
        answers.rankPage = test::RankServicePage(
            "<div class=\"ip\"><ul><li>百度权重：<img src=\"http://static.aizhan.com/images/brs/" + value
            + ".gif\"></li>\n<li>预计百度来路:\n<span class=\"red\">40</span>\nIP</li></ul></div>");
    services.SetSite(domain, answers);
}

void ServeIp(test::FakeServices& services, const std::string& domain, const std::string& value)
{
    test::SiteAnswers answers;
    if (value != "failed")
        answers.ipPage = test::IpPage("<h1><font>" + domain + ">>" + value + "</font></h1></td>");
    services.SetSite(domain, answers);
}

// The site's keyword is "kw-" and its domain; `value` is its page, or "out" for none of
// the 10.
void ServeRank(test::FakeServices& services, const std::string& domain, const std::string& value)
{
    const std::string keyword = "kw-" + domain;
    if (value == "blocked")
        services.ListOn(keyword, 1, "<div>请输入验证码</div>");
    else if (value != "out")
        services.ListOn(keyword, std::stoi(value), "<span class=\"g\">  " + domain + "/</span>");
}

struct RuleCase {
    const char* name;
    Lookup lookup;
    Serve serve;
    AlertSettings rules;
    // Each pass's value for the site at the rule's bound and the one a step short of it.
    const char* atBefore;
    const char* atAfter;
    const char* shortBefore;
    const char* shortAfter;
    const char* rule;                                 // fired for the site at the bound; nullptr when nothing may fire
    std::optional<Outcome> unchecked = std::nullopt;  // how the site at the bound went unchecked
};

void PrintTo(const RuleCase& rule, std::ostream* out)
{
    *out << rule.name;
}

// The alerts as tarvelo-batch prints them, for a failure's message.
std::string Lines(const AlertReport& report)
{
    std::string lines;
    for (const Alert& alert : report.alerts)
        lines += AlertLine(alert) + " (" + std::string(alert.rule) + ")\n";
    return lines;
}

const std::string kAt = "at.example";
const std::string kShort = "short.example";

class SessionChangesTest : public testing::Test {
protected:
    void SetUp() override
    {
        store_.InsertRows(0, std::vector<SiteListEntry>{{kAt, "kw-" + kAt, ""}, {kShort, "kw-" + kShort, ""}});
    }
    void TearDown() override
    {
        session_.reset();
        services_.reset();
    }

    void MakeSession(bool history, Lookup lookup, const AlertSettings& rules)
    {
        session_ = std::make_unique<QuerySession>(
            store_,
            QuerySession::Options{directory_.Path() / "list.txt",
                                  history ? directory_.Path() / "tarvelo.db" : std::filesystem::path(), std::nullopt});
        session_->SetObserver(&observer_);
        std::array<bool, kLookupCount> ticked{};
        ticked[static_cast<std::size_t>(lookup)] = true;
        session_->SetLookups(ticked);
        Settings settings;
        // A verification page would otherwise pause the host for seconds.
        settings.backoff.enabled = false;
        settings.alerts = rules;
        session_->ApplySettings(settings);
    }

    // One pass with the services answering as `serve` makes them for each site's value,
    // up to its end, without waiting for what it changed.
    void RunPassToItsEnd(Serve serve, const std::string& atValue, const std::string& shortValue)
    {
        services_.reset();
        services_ = std::make_unique<test::FakeServices>();
        serve(*services_, kAt, atValue);
        serve(*services_, kShort, shortValue);
        services_->Start();
        session_->Start(RunKind::kQueryAll, 2);
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        bool over = false;
        while (!over && std::chrono::steady_clock::now() < deadline)
            over = session_->Pump(100ms);
        ASSERT_TRUE(over);
    }

    // The same, and what it changed told.
    void RunPass(Serve serve, const std::string& atValue, const std::string& shortValue)
    {
        ASSERT_NO_FATAL_FAILURE(RunPassToItsEnd(serve, atValue, shortValue));
        ASSERT_TRUE(session_->WaitForChanges(kHangLimit));
    }

    test::TemporaryDirectory directory_;
    RowStore store_;
    ChangesRecorder observer_;
    std::unique_ptr<test::FakeServices> services_;
    std::unique_ptr<QuerySession> session_;
};

class SessionRulesTest : public SessionChangesTest, public testing::WithParamInterface<RuleCase> {};

TEST_P(SessionRulesTest, FiresAtTheBoundAndNeverOnAPageThatWasNoAnswer)
{
    const RuleCase& c = GetParam();
    MakeSession(true, c.lookup, c.rules);
    ASSERT_NO_FATAL_FAILURE(RunPass(c.serve, c.atBefore, c.shortBefore));
    ASSERT_EQ(observer_.changes.size(), 1U);
    EXPECT_TRUE(observer_.changes[0].alerts.alerts.empty()) << "nothing earlier to compare with";

    ASSERT_NO_FATAL_FAILURE(RunPass(c.serve, c.atAfter, c.shortAfter));
    ASSERT_EQ(observer_.changes.size(), 2U);
    const PassChanges& second = observer_.changes[1];
    EXPECT_EQ(second.problem, std::nullopt);
    if (c.rule == nullptr) {
        EXPECT_TRUE(second.alerts.alerts.empty()) << Lines(second.alerts);
    } else {
        ASSERT_EQ(second.alerts.alerts.size(), 1U) << Lines(second.alerts);
        EXPECT_EQ(second.alerts.alerts[0].domain, kAt);
        EXPECT_EQ(second.alerts.alerts[0].rule, c.rule);
    }
    if (c.unchecked) {
        ASSERT_EQ(second.alerts.unchecked.size(), 1U);
        EXPECT_EQ(second.alerts.unchecked[0].domain, kAt);
        EXPECT_EQ(second.alerts.unchecked[0].outcome, *c.unchecked);
    } else {
        EXPECT_TRUE(second.alerts.unchecked.empty());
    }
    EXPECT_TRUE(observer_.webhooks.empty()) << "no webhook was set";
}

AlertSettings Rule(int AlertSettings::*field, int value)
{
    AlertSettings rules;
    rules.*field = value;
    return rules;
}
AlertSettings Switch(bool AlertSettings::*field)
{
    AlertSettings rules;
    rules.*field = true;
    return rules;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SessionRulesTest,
    testing::Values(RuleCase{"RankDropPages", Lookup::kKeywordRanking, ServeRank,
                             Rule(&AlertSettings::rankDropPages, 2), "1", "3", "1", "2", "rank_drop_pages"},
                    RuleCase{"RankLost", Lookup::kKeywordRanking, ServeRank, Switch(&AlertSettings::rankLost), "10",
                             "out", "9", "10", "rank_lost"},
                    RuleCase{"InclusionDrop", Lookup::kInclusionBacklinks, ServeInclusion,
                             Rule(&AlertSettings::inclusionDropPercent, 10), "1,000", "900", "1,000", "901",
                             "inclusion_drop_percent"},
                    RuleCase{"BacklinksDrop", Lookup::kInclusionBacklinks, ServeBacklinks,
                             Rule(&AlertSettings::backlinksDropPercent, 25), "4,000", "3,000", "4,000", "3,001",
                             "backlinks_drop_percent"},
                    RuleCase{"WeightChange", Lookup::kWeightTraffic, ServeWeight, Switch(&AlertSettings::weightChange),
                             "3", "4", "3", "3", "weight_change"},
                    RuleCase{"IpChange", Lookup::kSiteIp, ServeIp, Switch(&AlertSettings::ipChange), "203.0.113.7",
                             "203.0.113.8", "203.0.113.7", "203.0.113.7", "ip_change"},
                    // The reported fault: a verification page where the results should be read as a
                    // drop to nothing.
                    RuleCase{"KeywordVerificationPage", Lookup::kKeywordRanking, ServeRank,
                             Switch(&AlertSettings::rankLost), "1", "blocked", "1", "1", nullptr, Outcome::kBlocked},
                    RuleCase{"InclusionVerificationPage", Lookup::kInclusionBacklinks, ServeInclusion,
                             Rule(&AlertSettings::inclusionDropPercent, 1), "1,000", "blocked", "1,000", "1,000",
                             nullptr, Outcome::kBlocked},
                    RuleCase{"IpServiceDown", Lookup::kSiteIp, ServeIp, Switch(&AlertSettings::ipChange), "203.0.113.7",
                             "failed", "203.0.113.7", "203.0.113.7", nullptr, Outcome::kFailed},
                    RuleCase{"WeightPageDown", Lookup::kWeightTraffic, ServeWeight,
                             Switch(&AlertSettings::weightChange), "3", "failed", "3", "3", nullptr, Outcome::kFailed}),
    test::CaseName());

TEST_F(SessionChangesTest, EachAnsweredValueComesBesideItsLastAnswer)
{
    MakeSession(true, Lookup::kInclusionBacklinks, {});
    const auto before = std::chrono::system_clock::now();
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeInclusion, "1,000", "blocked"));
    const auto between = std::chrono::system_clock::now();
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeInclusion, "1,200", "700"));
    ASSERT_EQ(observer_.changes.size(), 2U);
    EXPECT_TRUE(observer_.changes[0].rows.empty());

    const PassChanges& second = observer_.changes[1];
    ASSERT_EQ(second.rows.size(), 2U) << "both sites had an answered backlinks count before";
    const RowChanges& at = second.rows[0].row == 0 ? second.rows[0] : second.rows[1];
    const RowChanges& other = second.rows[0].row == 0 ? second.rows[1] : second.rows[0];
    EXPECT_EQ(other.row, 1);
    ASSERT_EQ(at.cells.size(), 2U);
    EXPECT_EQ(at.cells[0].metric, Metric::kInclusion);
    EXPECT_EQ(at.cells[0].before.text, Gbk("约1,000"));
    EXPECT_GE(at.cells[0].before.at, before - 1s);
    EXPECT_LE(at.cells[0].before.at, between + 1s);
    EXPECT_EQ(at.cells[0].after, Gbk("约1,200"));
    EXPECT_EQ(at.cells[0].direction, ChangeDirection::kBetter);
    EXPECT_EQ(at.cells[1].metric, Metric::kBacklinks);
    EXPECT_EQ(at.cells[1].direction, ChangeDirection::kSame);
    // The other site's inclusion was a verification page then: nothing to compare with.
    ASSERT_EQ(other.cells.size(), 1U);
    EXPECT_EQ(other.cells[0].metric, Metric::kBacklinks);
}

// A look-up unticked for the second pass leaves its cells as the first pass wrote them:
// no answer of the second pass, and never "unchanged".
TEST_F(SessionChangesTest, CellsOfALookupNotRunAreNotCompared)
{
    MakeSession(true, Lookup::kSiteIp, Switch(&AlertSettings::ipChange));
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeIp, "203.0.113.7", "203.0.113.7"));
    std::array<bool, kLookupCount> ticked{};
    ticked[static_cast<std::size_t>(Lookup::kWeightTraffic)] = true;
    session_->SetLookups(ticked);
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeWeight, "3", "3"));
    ASSERT_EQ(observer_.changes.size(), 2U);
    EXPECT_EQ(GbkToUtf8(store_.ReadCell(0, kColumnSiteIp)), "203.0.113.7") << "the cell still shows it";
    EXPECT_TRUE(observer_.changes[1].rows.empty());
}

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
    EXPECT_NE(bodies[0].find(R"("domain":"at.example","metric":"site_ip","before":"203.0.113.7",)"
                             R"("after":"203.0.113.8","rule":"ip_change")"),
              std::string::npos)
        << bodies[0];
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

TEST_F(SessionChangesTest, WithoutAHistoryNothingIsFound)
{
    MakeSession(false, Lookup::kSiteIp, Switch(&AlertSettings::ipChange));
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeIp, "203.0.113.7", "203.0.113.7"));
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeIp, "203.0.113.8", "203.0.113.7"));
    EXPECT_EQ(observer_.ends.size(), 2U);
    EXPECT_TRUE(observer_.changes.empty());
}

TEST_F(SessionChangesTest, ASingleRowRerunIsNoPass)
{
    MakeSession(true, Lookup::kSiteIp, Switch(&AlertSettings::ipChange));
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeIp, "203.0.113.7", "203.0.113.7"));
    ASSERT_EQ(observer_.changes.size(), 1U);
    services_.reset();
    services_ = std::make_unique<test::FakeServices>();
    ServeIp(*services_, kAt, "203.0.113.9");
    services_->Start();
    session_->RunRow(0);
    ASSERT_TRUE(session_->Pump(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit)));
    ASSERT_TRUE(session_->WaitForChanges(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit)));
    EXPECT_EQ(observer_.changes.size(), 1U);
}

}  // namespace
}  // namespace tarvelo
