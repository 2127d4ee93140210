/*
 * Checks the pass-level suspicion check and how a suspect pass holds back ranking alerts.
 * JudgePass counts, over all sites together, keywords that were on a page in the site's earlier
 * answers and are answered now (found), and those of them now out of the ten pages (lost). The
 * pass is suspect when lost exceeds share percent of found and at least five keywords count. Sites
 * are given as lists of before/now states, which PassOf turns into rows and earlier answers.
 * HoldRankingAlerts moves a suspect pass's ranking alerts to a held list the webhook body leaves
 * out.
 */
#include "changes/suspect_pass.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "change_test_rows.h"
#include "changes/alerts.h"
#include "support/case_name.h"

namespace tarvelo {
namespace {

// Short names keep each case in the table below readable on one line.
constexpr auto kPage = RankState::kPage;
constexpr auto kOut = RankState::kNotRanked;
constexpr auto kFailed = RankState::kFailed;
constexpr auto kBlocked = RankState::kBlocked;

// A keyword's answer in the site's last answered pass and now.
struct Keyword {
    RankState before;
    RankState now;
};
using Site = std::vector<Keyword>;

// Builds a site of count identical keywords; operator+ joins such runs into a mixed site.
Site Times(int count, RankState before, RankState now)
{
    return Site(static_cast<std::size_t>(count), Keyword{before, now});
}

// Takes left by value so it can be extended and returned without touching the caller's Site.
Site operator+(Site left, const Site& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

struct SuspectCase {
    const char* name;
    int share;
    std::vector<Site> sites;
    PassSuspicion expected;
};

void PrintTo(const SuspectCase& c, std::ostream* out)
{
    *out << c.name;
}

// k0, k1, ...: a keyword is named by its place in its site's field.
const std::vector<std::string> kKeywords = [] {
    // 24 names cap each test site at 24 keywords; PassOf reads them with at(), which throws past
    // that.
    constexpr int kCount = 24;
    std::vector<std::string> names;
    names.reserve(kCount);
    for (int i = 0; i < kCount; ++i)
        names.push_back("k" + std::to_string(i));
    return names;
}();

// The pass's rows and their sites' earlier answers, "a.example", "b.example", ... with
// keywords k0, k1, ... each.
struct Pass {
    std::vector<RowSnapshot> rows;
    EarlierAnswersBySite earlier;
};

Pass PassOf(const std::vector<Site>& sites)
{
    Pass pass;
    for (std::size_t s = 0; s < sites.size(); ++s) {
        // Site 0 is a.example, site 1 is b.example, and so on.
        const std::string domain = std::string(1, static_cast<char>('a' + s)) + ".example";
        std::vector<test::KeywordCell> before;
        std::vector<test::KeywordCell> now;
        for (std::size_t k = 0; k < sites[s].size(); ++k) {
            const Keyword& keyword = sites[s][k];
            // A page answer gets page 3 before and page 4 now, so every found keyword has also
            // moved; any other state gets page 0.
            before.push_back({kKeywords.at(k), keyword.before, keyword.before == kPage ? 3 : 0});
            now.push_back({kKeywords.at(k), keyword.now, keyword.now == kPage ? 4 : 0});
        }
        pass.rows.push_back(test::RowOf(domain, {}, now));
        // The history holds keyword answers only, and the row has no metric cells.
        pass.earlier.emplace(domain, test::AnswersOf({}, before));
    }
    return pass;
}

class JudgePassTest : public testing::TestWithParam<SuspectCase> {};

// Worked bounds at share 50: 5 lost of 10 is exactly half and not suspect, while 6 of 10 is
// suspect. At share 30, 6 of 20 equals the share and 7 of 20 exceeds it. Share 0 leaves both
// counts at 0, and share 100 can never be exceeded.
TEST_P(JudgePassTest, CountsOnlyAnsweredRankingsAndMarksMoreThanTheShare)
{
    const SuspectCase& c = GetParam();
    const Pass pass = PassOf(c.sites);
    // Expected values read {found, lost, suspect}.
    const PassSuspicion judged = JudgePass(c.share, pass.rows, pass.earlier);
    EXPECT_EQ(judged.found, c.expected.found);
    EXPECT_EQ(judged.lost, c.expected.lost);
    EXPECT_EQ(judged.suspect, c.expected.suspect);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Bounds, JudgePassTest,
    testing::Values(
        SuspectCase{"HalfIsNotMoreThanHalf", 50, {Times(5, kPage, kOut) + Times(5, kPage, kPage)}, {10, 5, false}},
        SuspectCase{"OneMoreThanHalfIsSuspect", 50, {Times(6, kPage, kOut) + Times(4, kPage, kPage)}, {10, 6, true}},
        SuspectCase{"AllOfFourIsBelowTheMinimum", 50, {Times(4, kPage, kOut)}, {4, 4, false}},
        SuspectCase{"AllOfFiveIsAtTheMinimum", 50, {Times(5, kPage, kOut)}, {5, 5, true}},
        SuspectCase{"ShareZeroIsOff", 0, {Times(10, kPage, kOut)}, {0, 0, false}},
        SuspectCase{"ShareAllIsNeverExceeded", 100, {Times(10, kPage, kOut)}, {10, 10, false}},
        SuspectCase{"ALowerShareAtItsBound", 30, {Times(6, kPage, kOut) + Times(14, kPage, kPage)}, {20, 6, false}},
        SuspectCase{"ALowerShareOneAbove", 30, {Times(7, kPage, kOut) + Times(13, kPage, kPage)}, {20, 7, true}},
        // A page that did not come, or came as a refusal, says nothing of the site: were
        // these four counted as found, 5 of 10 would not be suspect; as lost, 4 of 4 would.
        SuspectCase{"FailedAndBlockedCountNeitherWay", 50,
                    {Times(5, kPage, kOut) + Times(1, kPage, kPage) + Times(2, kPage, kFailed) + Times(2, kPage, kBlocked)},
                    {6, 5, true}},
        SuspectCase{"FailedAreNeverLost", 50, {Times(4, kPage, kOut) + Times(6, kPage, kFailed)}, {4, 4, false}},
        SuspectCase{"NotFoundBeforeIsNoLoss", 50, {Times(10, kOut, kOut)}, {0, 0, false}},
        SuspectCase{"MovedPagesAreStillFound", 50, {Times(10, kPage, kPage)}, {10, 0, false}},
        // Decided over the whole pass: no site loses five, together they lose six.
        SuspectCase{"SitesTogether", 50, {Times(3, kPage, kOut), Times(3, kPage, kOut) + Times(4, kPage, kPage)},
                    {10, 6, true}},
        SuspectCase{"SitesTogetherHalf", 50, {Times(3, kPage, kOut) + Times(1, kPage, kPage),
                                              Times(2, kPage, kOut) + Times(4, kPage, kPage)},
                    {10, 5, false}}),
    test::CaseName());
// clang-format on

TEST(JudgePass, AKeywordTwiceInTheFieldAndASiteNeverAnsweredCountOnceAndNotAtAll)
{
    // Starts from one site losing all five of its keywords, which alone is suspect.
    Pass pass = PassOf({Times(5, kPage, kOut)});
    // The field holds k0 once more, lost again; a site the history never answered
    // loses nothing.
    pass.rows[0].ranking->push_back({"k0", kOut, 0});
    // new.example has no entry in pass.earlier, so its two out-of-range keywords count neither
    // way.
    pass.rows.push_back(test::RowOf("new.example", {}, {{"k0", kOut}, {"k1", kOut}}));
    const PassSuspicion judged = JudgePass(50, pass.rows, pass.earlier);
    // Counting the duplicate k0 would give {6, 6, true}; the expected {5, 5} shows it counts once.
    EXPECT_EQ(judged, (PassSuspicion{5, 5, true}));
}

TEST(SuspectPassText, SaysHowManyOfHowManyFellOut)
{
    // The text carries the suspicion's found and lost counts.
    EXPECT_EQ(SuspectPassText({10, 6, true}), "本次查询可疑：上次在前 10 页的 10 个关键字有 6 个这次不在前 10 页");
}

Alert AlertOf(std::string_view rule, Metric metric = Metric::kRanking)
{
    // Only ranking alerts carry a keyword; the others leave it empty.
    return {"a.example", metric, metric == Metric::kRanking ? "k0" : "", "before", "after", rule};
}

std::vector<std::string_view> Rules(const std::vector<Alert>& alerts)
{
    std::vector<std::string_view> rules;
    rules.reserve(alerts.size());
    for (const Alert& alert : alerts)
        rules.push_back(alert.rule);
    return rules;
}

// A suspect pass keeps its ranking alerts from the list that is POSTed; the others go
// as before, in their order.
TEST(HoldRankingAlerts, HoldsOnlyTheRankingRulesOfASuspectPass)
{
    const std::vector<Alert> fired{AlertOf("rank_lost"), AlertOf("ip_change", Metric::kSiteIp),
                                   AlertOf("rank_drop_pages"), AlertOf("inclusion_drop_percent", Metric::kInclusion)};
    // The same alerts go through a pass that is not suspect and one that is, so only the suspicion
    // differs.
    for (const bool suspect : {false, true}) {
        SCOPED_TRACE(suspect ? "suspect" : "not suspect");
        AlertReport report;
        report.alerts = fired;
        // 5 of 10 and 6 of 10 match the share-50 bounds above, keeping the flag consistent with
        // the counts.
        const PassSuspicion suspicion{10, suspect ? 6 : 5, suspect};
        HoldRankingAlerts(report, suspicion);
        EXPECT_EQ(report.suspicion, suspicion);
        if (!suspect) {
            EXPECT_EQ(Rules(report.alerts), Rules(fired));
            EXPECT_TRUE(report.held.empty());
            continue;
        }
        // Both lists keep the alerts' relative order from the fired list.
        EXPECT_EQ(Rules(report.alerts), (std::vector<std::string_view>{"ip_change", "inclusion_drop_percent"}));
        EXPECT_EQ(Rules(report.held), (std::vector<std::string_view>{"rank_lost", "rank_drop_pages"}));
        const std::string body = WebhookBody(report);
        // The body is searched for any 'rank_' rule text, so neither held alert may appear in it.
        EXPECT_EQ(body.find("rank_"), std::string::npos) << body;
        // A held alert still gets a readable line with domain, caption, keyword and both values.
        EXPECT_EQ(HeldAlertLine(report.held[0]), "暂缓提醒：a.example 关键字排名 k0：before → after");
    }
}

}  // namespace
}  // namespace tarvelo
