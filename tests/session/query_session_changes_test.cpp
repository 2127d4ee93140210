// What the session finds a pass changed: two passes through the session against the
// fake services, the second compared with the first, and the alerts the settings ask for.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "session/query_session.h"
#include "session/session_changes_fixture.h"
#include "support/case_name.h"
#include "support/gbk.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using changes_test::kAt;
using changes_test::kHangLimit;
using changes_test::Rule;
using changes_test::Serve;
using changes_test::ServeBacklinks;
using changes_test::ServeInclusion;
using changes_test::ServeIp;
using changes_test::ServeRank;
using changes_test::ServeWeight;
using changes_test::SessionChangesTest;
using changes_test::Switch;
using test::Gbk;

// One alert rule tried through two passes: the site at the bound goes from atBefore to atAfter,
// the other from shortBefore to shortAfter, one step short, so only the first may fire. Worked
// bounds: a 10% inclusion drop fires on 1,000 to 900 but not to 901 (9.9%); backlinks at 25% fire
// on 4,000 to 3,000; a 2-page rank drop fires on page 1 to 3, not 1 to 2.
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
    // Set only where the second answer for the site at the bound is a failure or verification
    // page; that site is then listed as unchecked and no rule fires.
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
    // Each alert carries the rule that raised it, so a failure message shows which rule fired.
    for (const Alert& alert : report.alerts)
        lines += AlertLine(alert) + " (" + std::string(alert.rule) + ")\n";
    return lines;
}

class SessionRulesTest : public SessionChangesTest, public testing::WithParamInterface<RuleCase> {};

TEST_P(SessionRulesTest, FiresAtTheBoundAndNeverOnAPageThatWasNoAnswer)
{
    const RuleCase& c = GetParam();
    // The first argument keeps a history; without one no changes are reported, as
    // WithoutAHistoryNothingIsFound shows.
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

// RankLost fires when page 10 drops out of the first ten pages, not when page 9 becomes 10; weight
// and IP rules fire on any change, and their short sites keep the same value.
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
    // The clock readings around the first pass bound the time stored with its answers, with a
    // second of slack either side.
    const auto before = std::chrono::system_clock::now();
    // The site at the bound answers inclusion while the other site gets a verification page; both
    // answer backlinks.
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeInclusion, "1,000", "blocked"));
    const auto between = std::chrono::system_clock::now();
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeInclusion, "1,200", "700"));
    ASSERT_EQ(observer_.changes.size(), 2U);
    EXPECT_TRUE(observer_.changes[0].rows.empty());

    const PassChanges& second = observer_.changes[1];
    ASSERT_EQ(second.rows.size(), 2U) << "both sites had an answered backlinks count before";
    // Rows are matched by row number, not by their order in the list.
    const RowChanges& at = second.rows[0].row == 0 ? second.rows[0] : second.rows[1];
    const RowChanges& other = second.rows[0].row == 0 ? second.rows[1] : second.rows[0];
    EXPECT_EQ(other.row, 1);
    ASSERT_EQ(at.cells.size(), 2U);
    EXPECT_EQ(at.cells[0].metric, Metric::kInclusion);
    // The before side keeps the stored GBK cell text with its "约", not a parsed number, beside
    // when it was read.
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
    // Only weight and traffic are ticked for the second pass, so the site IP look-up does not run.
    std::array<bool, kLookupCount> ticked{};
    ticked[static_cast<std::size_t>(Lookup::kWeightTraffic)] = true;
    session_->SetLookups(ticked);
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeWeight, "3", "3"));
    ASSERT_EQ(observer_.changes.size(), 2U);
    EXPECT_EQ(GbkToUtf8(store_.ReadCell(0, kColumnSiteIp)), "203.0.113.7") << "the cell still shows it";
    // No rows: IP cells that were not read again are not reported as unchanged.
    EXPECT_TRUE(observer_.changes[1].rows.empty());
}

TEST_F(SessionChangesTest, WithoutAHistoryNothingIsFound)
{
    // No history is kept for this session.
    MakeSession(false, Lookup::kSiteIp, Switch(&AlertSettings::ipChange));
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeIp, "203.0.113.7", "203.0.113.7"));
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeIp, "203.0.113.8", "203.0.113.7"));
    // Both passes still end; only the changes are missing.
    EXPECT_EQ(observer_.ends.size(), 2U);
    EXPECT_TRUE(observer_.changes.empty());
}

TEST_F(SessionChangesTest, ASingleRowRerunIsNoPass)
{
    MakeSession(true, Lookup::kSiteIp, Switch(&AlertSettings::ipChange));
    ASSERT_NO_FATAL_FAILURE(RunPass(ServeIp, "203.0.113.7", "203.0.113.7"));
    ASSERT_EQ(observer_.changes.size(), 1U);
    // A fresh fake replaces the first, serving a new IP for the site at the bound, and is started
    // before the row runs.
    services_.reset();
    services_ = std::make_unique<test::FakeServices>();
    ServeIp(*services_, kAt, "203.0.113.9");
    services_->Start();
    // Only the first row runs; both waits must finish within kHangLimit.
    session_->RunRow(0);
    ASSERT_TRUE(session_->Pump(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit)));
    ASSERT_TRUE(session_->WaitForChanges(std::chrono::duration_cast<std::chrono::milliseconds>(kHangLimit)));
    // Still one set of changes: a single-row rerun is not compared as a pass.
    EXPECT_EQ(observer_.changes.size(), 1U);
}

}  // namespace
}  // namespace tarvelo
