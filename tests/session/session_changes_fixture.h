#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "history/history_test_support.h"
#include "query/fake_services.h"
#include "session/query_session.h"

// What the suites on a pass's changes share: an observer that keeps what it is told,
// the services answering each look-up with a value a test picks, and a fixture that
// runs two sites through passes with a history.
namespace tarvelo::changes_test {

// Long enough for any honest run here, short enough that a hung session fails fast.
inline constexpr auto kHangLimit = std::chrono::seconds(30);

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

inline std::string CountPage(const std::string& html, const std::string& value)
{
    return test::SearchPage(value == "blocked" ? "<div>请输入验证码</div>" : html);
}

inline void ServeInclusion(test::FakeServices& services, const std::string& domain, const std::string& value)
{
    test::SiteAnswers answers;
    answers.sitePage = CountPage("<div class=\"nums\">找到相关结果数约" + value + "个</div>", value);
    answers.domainPage = test::SearchPage("<span class=\"nums_text\">百度为您找到相关结果约5个</span>");
    services.SetSite(domain, answers);
}

inline void ServeBacklinks(test::FakeServices& services, const std::string& domain, const std::string& value)
{
    test::SiteAnswers answers;
    answers.sitePage = test::SearchPage("<div class=\"nums\">找到相关结果数约5个</div>");
    answers.domainPage = CountPage("<span class=\"nums_text\">百度为您找到相关结果约" + value + "个</span>", value);
    services.SetSite(domain, answers);
}

inline void ServeWeight(test::FakeServices& services, const std::string& domain, const std::string& value)
{
    test::SiteAnswers answers;
    if (value != "failed")
        answers.rankPage = test::RankServicePage(
            "<div class=\"ip\"><ul><li>百度权重：<img src=\"http://static.aizhan.com/images/brs/" + value
            + ".gif\"></li>\n<li>预计百度来路:\n<span class=\"red\">40</span>\nIP</li></ul></div>");
    services.SetSite(domain, answers);
}

inline void ServeIp(test::FakeServices& services, const std::string& domain, const std::string& value)
{
    test::SiteAnswers answers;
    if (value != "failed")
        answers.ipPage = test::IpPage("<h1><font>" + domain + ">>" + value + "</font></h1></td>");
    services.SetSite(domain, answers);
}

// The site's keyword is "kw-" and its domain; `value` is its page, or "out" for none of
// the 10.
inline void ServeRank(test::FakeServices& services, const std::string& domain, const std::string& value)
{
    const std::string keyword = "kw-" + domain;
    if (value == "blocked")
        services.ListOn(keyword, 1, "<div>请输入验证码</div>");
    else if (value != "out")
        services.ListOn(keyword, std::stoi(value), "<span class=\"g\">  " + domain + "/</span>");
}

inline const std::string kAt = "at.example";
inline const std::string kShort = "short.example";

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
        using namespace std::chrono_literals;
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

inline AlertSettings Rule(int AlertSettings::*field, int value)
{
    AlertSettings rules;
    rules.*field = value;
    return rules;
}
inline AlertSettings Switch(bool AlertSettings::*field)
{
    AlertSettings rules;
    rules.*field = true;
    return rules;
}

}  // namespace tarvelo::changes_test
