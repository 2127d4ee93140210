/*
 * Checks EvaluateAlerts, which compares each current row with the site's earlier answers under
 * AlertSettings. It returns the alerts that fired and the watched metrics left unchecked because
 * this run's look-up was blocked or failed. The parameterised cases each hold one site, with
 * earlier and current metric cells and keyword ranks, and expect at most one alert, named by its
 * rule key. Most of them sit at a rule's bound and one step below it. Separate tests cover a site
 * with no earlier answers, the order of alerts across sites and keywords, and AnyAlertRule's
 * treatment of a webhook.
 */
#include "changes/alerts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "change_test_rows.h"
#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;
using test::KeywordCell;
using test::MetricCell;

struct AlertCase {
    const char* name;
    AlertSettings rules;
    std::vector<MetricCell> earlier;
    std::vector<KeywordCell> earlierRanks;
    std::vector<MetricCell> now;
    std::vector<KeywordCell> nowRanks;
    // The expected unchecked entries are compared by metric and outcome only; their domain field
    // is not read, and the report's domain must be the row's.
    const char* rule;  // the one alert expected, by the key that fired; nullptr for none
    std::vector<UncheckedSite> unchecked = {};
};

void PrintTo(const AlertCase& alert, std::ostream* out)
{
    *out << alert.name;
}

// Each builder turns on one rule and leaves the rest at AlertSettings' defaults.
AlertSettings DropPages(int pages)
{
    AlertSettings rules;
    rules.rankDropPages = pages;
    return rules;
}
AlertSettings Lost()
{
    AlertSettings rules;
    rules.rankLost = true;
    return rules;
}
AlertSettings InclusionDrop(int percent)
{
    AlertSettings rules;
    rules.inclusionDropPercent = percent;
    return rules;
}
AlertSettings BacklinksDrop(int percent)
{
    AlertSettings rules;
    rules.backlinksDropPercent = percent;
    return rules;
}
AlertSettings WeightChange()
{
    AlertSettings rules;
    rules.weightChange = true;
    return rules;
}
AlertSettings IpChange()
{
    AlertSettings rules;
    rules.ipChange = true;
    return rules;
}
// Every rule at its lowest bound, so any drop or change fires.
AlertSettings Everything()
{
    return {.rankDropPages = 1,
            .rankLost = true,
            .inclusionDropPercent = 1,
            .backlinksDropPercent = 1,
            .weightChange = true,
            .ipChange = true,
            .webhook = {}};
}

class EvaluateAlertsTest : public testing::TestWithParam<AlertCase> {};

// The evaluation time is passed but nothing here depends on it.
TEST_P(EvaluateAlertsTest, FiresAtTheBoundAndNeverOnAFailure)
{
    const AlertCase& c = GetParam();
    const std::string domain = "a.example";
    EarlierAnswersBySite earlier;
    earlier.emplace(domain, test::AnswersOf(c.earlier, c.earlierRanks));
    const AlertReport report =
        EvaluateAlerts(c.rules, {test::RowOf(domain, c.now, c.nowRanks)}, earlier, std::chrono::system_clock::now());
    if (c.rule == nullptr) {
        // On failure the message shows the first alert's rule key.
        EXPECT_TRUE(report.alerts.empty()) << (report.alerts.empty() ? "" : report.alerts.front().rule);
    } else {
        ASSERT_EQ(report.alerts.size(), 1U);
        EXPECT_EQ(report.alerts[0].rule, c.rule);
        EXPECT_EQ(report.alerts[0].domain, domain);
    }
    // Unchecked entries are matched in order.
    ASSERT_EQ(report.unchecked.size(), c.unchecked.size());
    for (std::size_t i = 0; i < c.unchecked.size(); ++i) {
        EXPECT_EQ(report.unchecked[i].domain, domain);
        EXPECT_EQ(report.unchecked[i].metric, c.unchecked[i].metric);
        EXPECT_EQ(report.unchecked[i].outcome, c.unchecked[i].outcome);
    }
}

constexpr auto kPage = RankState::kPage;
// A keyword outside ten pages counts as page 11. So with DropPages(2), page 9 to out is 2 pages
// and fires, but page 10 to out is 1 and does not.
constexpr auto kOut = RankState::kNotRanked;

// DropPages(2) fires from page 1 to page 3, not from page 1 to page 2. Page 3 to out meets both
// ranking rules, but only rank_lost is reported. A keyword with no earlier rank fires nothing. Two
// blocked keywords yield one unchecked ranking entry. An inclusion drop from 1,000 to 900 is 10 %
// and fires; a drop to 901 does not. "1.2万" reads as 12,000, so 6,000 is a 50 % drop. Backlinks
// from 5,000 to 3,750 is 25 %. Default AlertSettings fire nothing and list nothing, even for a
// blocked value.
INSTANTIATE_TEST_SUITE_P(
    Rules, EvaluateAlertsTest,
    testing::Values(
        AlertCase{
            "DropPagesAtBound", DropPages(2), {}, {{"seo", kPage, 1}}, {}, {{"seo", kPage, 3}}, "rank_drop_pages"},
        AlertCase{"DropPagesOneBelow", DropPages(2), {}, {{"seo", kPage, 1}}, {}, {{"seo", kPage, 2}}, nullptr},
        AlertCase{"DropPagesRiseIsNoDrop", DropPages(1), {}, {{"seo", kPage, 3}}, {}, {{"seo", kPage, 1}}, nullptr},
        // Not in 10 pages counts as page 11.
        AlertCase{
            "DropPagesOutOfTenAtBound", DropPages(2), {}, {{"seo", kPage, 9}}, {}, {{"seo", kOut}}, "rank_drop_pages"},
        AlertCase{"DropPagesOutOfTenOneBelow", DropPages(2), {}, {{"seo", kPage, 10}}, {}, {{"seo", kOut}}, nullptr},
        AlertCase{"DropPagesStillOut", DropPages(1), {}, {{"seo", kOut}}, {}, {{"seo", kOut}}, nullptr},
        AlertCase{"LostFromPageTen", Lost(), {}, {{"seo", kPage, 10}}, {}, {{"seo", kOut}}, "rank_lost"},
        AlertCase{"LostNotWhileOnPageTen", Lost(), {}, {{"seo", kPage, 1}}, {}, {{"seo", kPage, 10}}, nullptr},
        AlertCase{"LostNotWhenNeverIn", Lost(), {}, {{"seo", kOut}}, {}, {{"seo", kOut}}, nullptr},
        AlertCase{"LostSaidOnceWhenBothHold", Everything(), {}, {{"seo", kPage, 3}}, {}, {{"seo", kOut}}, "rank_lost"},
        AlertCase{"KeywordNewIsNoDrop", Everything(), {}, {{"seo", kPage, 1}}, {}, {{"new", kOut}}, nullptr},
        // The reported fault: a verification page instead of results is not a drop.
        AlertCase{"BlockedKeywordIsUnchecked",
                  Everything(),
                  {},
                  {{"seo", kPage, 1}},
                  {},
                  {{"seo", RankState::kBlocked}, {"b", RankState::kBlocked}},
                  nullptr,
                  {{"", Metric::kRanking, Outcome::kBlocked}}},
        AlertCase{"FailedKeywordIsUnchecked",
                  Lost(),
                  {},
                  {{"seo", kPage, 1}},
                  {},
                  {{"seo", RankState::kFailed}},
                  nullptr,
                  {{"", Metric::kRanking, Outcome::kFailed}}},
        AlertCase{"InclusionAtBound",
                  InclusionDrop(10),
                  {{Metric::kInclusion, "约1,000"}},
                  {},
                  {{Metric::kInclusion, "约900"}},
                  {},
                  "inclusion_drop_percent"},
        AlertCase{"InclusionOneBelow",
                  InclusionDrop(10),
                  {{Metric::kInclusion, "约1,000"}},
                  {},
                  {{Metric::kInclusion, "约901"}},
                  {},
                  nullptr},
        // 29 of 100 is 29 % exactly, which (before - after) / before * 100 in floating
        // point reads as a hair less.
        AlertCase{"InclusionBoundNotLostToRounding",
                  InclusionDrop(29),
                  {{Metric::kInclusion, "100"}},
                  {},
                  {{Metric::kInclusion, "71"}},
                  {},
                  "inclusion_drop_percent"},
        AlertCase{"InclusionInTenThousands",
                  InclusionDrop(50),
                  {{Metric::kInclusion, "1.2万"}},
                  {},
                  {{Metric::kInclusion, "6,000"}},
                  {},
                  "inclusion_drop_percent"},
        AlertCase{"InclusionFromZero",
                  InclusionDrop(1),
                  {{Metric::kInclusion, "0"}},
                  {},
                  {{Metric::kInclusion, "0"}},
                  {},
                  nullptr},
        AlertCase{"InclusionBlockedIsUnchecked",
                  InclusionDrop(10),
                  {{Metric::kInclusion, "约1,000"}},
                  {},
                  {{Metric::kInclusion, "0", Outcome::kBlocked}},
                  {},
                  nullptr,
                  {{"", Metric::kInclusion, Outcome::kBlocked}}},
        AlertCase{"InclusionFailedIsUnchecked",
                  InclusionDrop(10),
                  {{Metric::kInclusion, "约1,000"}},
                  {},
                  {{Metric::kInclusion, "", Outcome::kFailed}},
                  {},
                  nullptr,
                  {{"", Metric::kInclusion, Outcome::kFailed}}},
        AlertCase{"InclusionAbsentIsNeitherAlertNorUnchecked",
                  InclusionDrop(10),
                  {{Metric::kInclusion, "约1,000"}},
                  {},
                  {{Metric::kInclusion, "", Outcome::kAbsent}},
                  {},
                  nullptr},
        AlertCase{"UnwatchedFailureIsNotListed",
                  WeightChange(),
                  {{Metric::kInclusion, "约1,000"}},
                  {},
                  {{Metric::kInclusion, "", Outcome::kFailed}},
                  {},
                  nullptr},
        // A count that is not written as one is text: its digits are no value to drop to.
        AlertCase{"InclusionDigitsAmongLettersIsNoDrop",
                  InclusionDrop(10),
                  {{Metric::kInclusion, "约99,999"}},
                  {},
                  {{Metric::kInclusion, "约x7y"}},
                  {},
                  nullptr},
        AlertCase{"InclusionDateIsNoValue",
                  InclusionDrop(10),
                  {{Metric::kInclusion, "约2013年1月"}},
                  {},
                  {{Metric::kInclusion, "约5"}},
                  {},
                  nullptr},
        AlertCase{"BacklinksBadlyGroupedIsNoDrop",
                  BacklinksDrop(25),
                  {{Metric::kBacklinks, "5,000"}},
                  {},
                  {{Metric::kBacklinks, "3,75"}},
                  {},
                  nullptr},
        AlertCase{"BacklinksAtBound",
                  BacklinksDrop(25),
                  {{Metric::kBacklinks, "5,000"}},
                  {},
                  {{Metric::kBacklinks, "3,750"}},
                  {},
                  "backlinks_drop_percent"},
        AlertCase{"BacklinksOneBelow",
                  BacklinksDrop(25),
                  {{Metric::kBacklinks, "5,000"}},
                  {},
                  {{Metric::kBacklinks, "3,751"}},
                  {},
                  nullptr},
        AlertCase{
            "WeightUp", WeightChange(), {{Metric::kWeight, "3"}}, {}, {{Metric::kWeight, "4"}}, {}, "weight_change"},
        AlertCase{
            "WeightDown", WeightChange(), {{Metric::kWeight, "3"}}, {}, {{Metric::kWeight, "2"}}, {}, "weight_change"},
        AlertCase{"WeightSame", WeightChange(), {{Metric::kWeight, "3"}}, {}, {{Metric::kWeight, "3"}}, {}, nullptr},
        AlertCase{"IpChanged",
                  IpChange(),
                  {{Metric::kSiteIp, "203.0.113.7"}},
                  {},
                  {{Metric::kSiteIp, "203.0.113.8"}},
                  {},
                  "ip_change"},
        AlertCase{"IpSame",
                  IpChange(),
                  {{Metric::kSiteIp, "203.0.113.7"}},
                  {},
                  {{Metric::kSiteIp, "203.0.113.7"}},
                  {},
                  nullptr},
        AlertCase{"RulesOff",
                  AlertSettings{},
                  {{Metric::kSiteIp, "203.0.113.7"}, {Metric::kInclusion, "1,000"}},
                  {{"seo", kPage, 1}},
                  {{Metric::kSiteIp, "203.0.113.8"}, {Metric::kInclusion, "0", Outcome::kBlocked}},
                  {{"seo", kOut}},
                  nullptr}),
    test::CaseName());

// Inclusion "0" and an out-of-range keyword have nothing earlier to compare with, so nothing
// fires. The failed IP look-up is still listed as the only unchecked entry.
TEST(EvaluateAlerts, ASiteWithoutEarlierAnswersFiresNothingButIsStillUnchecked)
{
    const AlertReport report =
        EvaluateAlerts(Everything(),
                       {test::RowOf("new.example", {{Metric::kInclusion, "0"}, {Metric::kSiteIp, "", Outcome::kFailed}},
                                    {{"seo", kOut}})},
                       {}, {});
    EXPECT_TRUE(report.alerts.empty());
    ASSERT_EQ(report.unchecked.size(), 1U);
    EXPECT_EQ(report.unchecked[0].metric, Metric::kSiteIp);
}

// Alerts follow the rows' list order (b before a), not the map of earlier answers. Within
// a.example, x falls from page 1 to 4, a drop of 3 pages, and y falls from page 2 to out, reported
// as rank_lost. The unchanged weight fires nothing. Rank texts come back as GBK page words.
TEST(EvaluateAlerts, ReportsEachSiteAndKeywordInListOrder)
{
    EarlierAnswersBySite earlier;
    earlier.emplace("a.example", test::AnswersOf({{Metric::kWeight, "3"}}, {{"x", kPage, 1}, {"y", kPage, 2}}));
    earlier.emplace("b.example", test::AnswersOf({{Metric::kWeight, "5"}}));
    const AlertReport report =
        EvaluateAlerts(Everything(),
                       {test::RowOf("b.example", {{Metric::kWeight, "4"}}),
                        test::RowOf("a.example", {{Metric::kWeight, "3"}}, {{"x", kPage, 4}, {"y", kOut}})},
                       earlier, {});
    ASSERT_EQ(report.alerts.size(), 3U);
    EXPECT_EQ(report.alerts[0].domain, "b.example");
    EXPECT_EQ(report.alerts[0].before, "5");
    EXPECT_EQ(report.alerts[0].after, "4");
    EXPECT_EQ(report.alerts[1].keyword, "x");
    EXPECT_EQ(report.alerts[1].before, Gbk("第1页"));
    EXPECT_EQ(report.alerts[1].after, Gbk("第4页"));
    EXPECT_EQ(report.alerts[1].rule, "rank_drop_pages");
    EXPECT_EQ(report.alerts[2].keyword, "y");
    EXPECT_EQ(report.alerts[2].rule, "rank_lost");
}

// Only a rule makes AnyAlertRule true; any single one is enough.
TEST(AnyAlertRule, AWebhookAloneIsNoRule)
{
    AlertSettings rules;
    rules.webhook = "http://127.0.0.1:9/hook";
    EXPECT_FALSE(AnyAlertRule(rules));
    EXPECT_TRUE(AnyAlertRule(DropPages(1)));
    EXPECT_TRUE(AnyAlertRule(IpChange()));
}

}  // namespace
}  // namespace tarvelo
