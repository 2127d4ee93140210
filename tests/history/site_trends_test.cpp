/*
 * Checks how a site's history, given newest first, becomes trend series ordered oldest first:
 * inclusion and backlink counts, the points where page rules changed, and one rank series per
 * keyword. ResultAt wraps a row as the history would return it, parsing the ranking text into
 * row.ranking unless that cell was not run. TrendsOf turns a list of such results into SiteTrends.
 * StandingOf and PageMovesOf then read one keyword's series for its best, worst and last point and
 * for its moves between pages. Cells and keywords are GBK bytes, so UTF-8 literals pass through
 * Gbk before they are compared.
 */
#include "history/site_trends.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "history/history_test_support.h"
#include "history/ranking_text.h"
#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Cell;
using test::Gbk;
using test::UtcMilliseconds;

// A row as the history gives it back from a file that keeps cell 8 as text.
SiteResult ResultAt(std::int64_t milliseconds, RowSnapshot row)
{
    // A ranking cell that was not run is left unparsed, so row.ranking stays as MakeRow built it;
    // the NotRunGivesNoPoint case expects no point for any keyword from such a row.
    if (row.outcomes[kColumnKeywordRanking].outcome != Outcome::kNotRun)
        row.ranking = RankingOfText(row.keywords, row.cells[kColumnKeywordRanking]);
    return {UtcMilliseconds(milliseconds), 1, std::move(row)};
}

// The first cell is 完成, then the two counts, and the five cells after them, the ranking cell among
// them, are not run; with an empty keyword field only the counts can give points.
RowSnapshot CountsRow(Cell inclusion, Cell backlinks)
{
    return test::MakeRow("www.example.cn", "",
                         {Cell{"完成"}, inclusion, backlinks, Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kNotRun},
                          Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kNotRun}});
}

TEST(SiteTrends, CountsAreValuesOnlyWhenAnsweredAndSkippedWhenNotRun)
{
    // Each series keeps three points, ordered oldest first, because the 1000 row ran neither
    // count; its inclusion text "7" is ignored because that cell was not run. Inclusion reads 100,
    // a gap for the failure, then 300 from 约300. Backlinks reads 1000 from 约1,000, then gaps for
    // the block and for the absent 无.
    const std::vector<SiteResult> newestFirst = {
        ResultAt(4000, CountsRow(Cell{"约300"}, Cell{"无", Outcome::kAbsent})),
        ResultAt(3000, CountsRow(Cell{"", Outcome::kFailed, "失败"}, Cell{"", Outcome::kBlocked, "被拦截"})),
        ResultAt(2000, CountsRow(Cell{"100"}, Cell{"约1,000"})),
        ResultAt(1000, CountsRow(Cell{"7", Outcome::kNotRun}, Cell{"", Outcome::kNotRun})),
    };
    const SiteTrends trends = TrendsOf(newestFirst);

    ASSERT_EQ(trends.inclusion.size(), 3u);
    EXPECT_EQ(trends.inclusion[0].at, UtcMilliseconds(2000));
    EXPECT_EQ(trends.inclusion[0].value, 100);
    EXPECT_EQ(trends.inclusion[1].at, UtcMilliseconds(3000));
    EXPECT_EQ(trends.inclusion[1].value, std::nullopt);
    EXPECT_EQ(trends.inclusion[2].value, 300);

    ASSERT_EQ(trends.backlinks.size(), 3u);
    EXPECT_EQ(trends.backlinks[0].value, 1000);
    EXPECT_EQ(trends.backlinks[1].value, std::nullopt);
    EXPECT_EQ(trends.backlinks[2].value, std::nullopt) << "an absent count is a gap, not zero";
}

TEST(SiteTrends, MarkWhereThePageRulesChanged)
{
    // Every result gets the same counts, so only the rules differ from one result to the next.
    const auto read = [](std::int64_t at, const char* rules) {
        SiteResult result = ResultAt(at, CountsRow(Cell{"100"}, Cell{"200"}));
        result.rules = rules;
        return result;
    };
    // Newest first; a row of unknown rules (from before they were recorded) changes nothing.
    const SiteTrends trends = TrendsOf({read(6000, "默认"), read(5000, "2020"), read(4000, "2020"), read(3000, ""),
                                        read(2000, "默认"), read(1000, "")});
    // Read oldest first, the rules are unknown, 默认, unknown, 2020, 2020, 默认. The first known
    // value, 默认 at 2000, is not counted as a change, and the blank at 3000 is skipped, so changes
    // fall only at 4000 (to 2020) and at 6000 (back to 默认).
    ASSERT_EQ(trends.rulesChanges.size(), 2u);
    EXPECT_EQ(trends.rulesChanges[0].at, UtcMilliseconds(4000));
    EXPECT_EQ(trends.rulesChanges[0].rules, "2020");
    EXPECT_EQ(trends.rulesChanges[1].at, UtcMilliseconds(6000));
    EXPECT_EQ(trends.rulesChanges[1].rules, "默认");
}

// The page is compared only when the kind is kPage.
struct ExpectedRank {
    const char* keyword;  // UTF-8
    RankKind kind;
    int page = 0;
};

// One row that has this keyword field and this ranking cell, with every count cell not run.
struct RankCase {
    const char* name;
    const char* keywords;
    Cell ranking;
    std::vector<ExpectedRank> expected;  // empty: the row gives no point at all
};

// Lets gtest show each case by its name rather than by its bytes.
void PrintTo(const RankCase& rank, std::ostream* out)
{
    *out << rank.name;
}

class RankTrendTest : public testing::TestWithParam<RankCase> {};

TEST_P(RankTrendTest, EachKeywordGetsItsPageAMarkerOrAGap)
{
    const RankCase& rankCase = GetParam();
    // Only the ranking cell varies between cases; ResultAt parses it unless its outcome is not
    // run.
    RowSnapshot row = test::MakeRow(
        "www.example.cn", rankCase.keywords,
        {Cell{"完成"}, Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kNotRun},
         Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kNotRun}, rankCase.ranking});
    const SiteTrends trends = TrendsOf({ResultAt(5000, row)});

    // The check counts keywords that have a point rather than the size of trends.keywords, so a
    // keyword listed with no point still passes the empty case.
    std::vector<std::string> pointed;
    for (const KeywordTrend& trend : trends.keywords) {
        if (!trend.points.empty())
            pointed.push_back(trend.keyword);
    }
    if (rankCase.expected.empty()) {
        EXPECT_TRUE(pointed.empty());
        return;
    }
    // Keywords come in the order of the keyword field with spaces kept, which is why one case
    // expects " 优化" with its leading space.
    ASSERT_EQ(trends.keywords.size(), rankCase.expected.size());
    for (std::size_t index = 0; index < rankCase.expected.size(); ++index) {
        const ExpectedRank& expected = rankCase.expected[index];
        const KeywordTrend& trend = trends.keywords[index];
        SCOPED_TRACE(expected.keyword);
        // Keywords are held as GBK bytes, so the UTF-8 expectation is converted first.
        EXPECT_EQ(trend.keyword, Gbk(expected.keyword));
        ASSERT_EQ(trend.points.size(), 1u);
        EXPECT_EQ(trend.points[0].at, UtcMilliseconds(5000));
        EXPECT_EQ(trend.points[0].kind, expected.kind);
        if (expected.kind == RankKind::kPage) {
            EXPECT_EQ(trend.points[0].page, expected.page);
        }
    }
}

// A keyword left out of answered text counts as beyond ten pages, and so does every keyword when
// the cell is absent with 排名全部在10页以外. A keyword marked 【失败】 is a gap, and so is every keyword of
// an empty failed cell. Text that names only other keywords, or a page above 10, is not trusted
// and gives gaps. A blocked cell still turns a keyword it left out into beyond ten pages.
INSTANTIATE_TEST_SUITE_P(
    Trends, RankTrendTest,
    testing::Values(RankCase{"EveryKeywordFound",
                             "seo,优化",
                             Cell{"seo【1】页 优化【3】页 "},
                             {{"seo", RankKind::kPage, 1}, {"优化", RankKind::kPage, 3}}},
                    RankCase{"AKeywordLeftOutWasReadToPageTen",
                             "seo,优化",
                             Cell{"优化【7】页 "},
                             {{"seo", RankKind::kBeyondTenPages}, {"优化", RankKind::kPage, 7}}},
                    RankCase{"NoKeywordInTenPages",
                             "seo,优化",
                             Cell{"排名全部在10页以外", Outcome::kAbsent},
                             {{"seo", RankKind::kBeyondTenPages}, {"优化", RankKind::kBeyondTenPages}}},
                    RankCase{"AFailedKeywordIsAGap",
                             "seo,优化",
                             Cell{"seo【1】页 优化【失败】 ", Outcome::kFailed, "失败"},
                             {{"seo", RankKind::kPage, 1}, {"优化", RankKind::kGap}}},
                    RankCase{
                        "BlockedFirstThenFoundAndLeftOut",
                        "seo,优化,网站",
                        Cell{"seo【失败】 网站【10】页 ", Outcome::kBlocked, "被拦截"},
                        {{"seo", RankKind::kGap}, {"优化", RankKind::kBeyondTenPages}, {"网站", RankKind::kPage, 10}}},
                    RankCase{"AnEmptyCellKnowsNothing",
                             "seo,优化",
                             Cell{"", Outcome::kFailed, "失败"},
                             {{"seo", RankKind::kGap}, {"优化", RankKind::kGap}}},
                    RankCase{"AKeywordWithALeadingSpace",
                             "seo, 优化",
                             Cell{"seo【2】页  优化【4】页 "},
                             {{"seo", RankKind::kPage, 2}, {" 优化", RankKind::kPage, 4}}},
                    RankCase{"TextOfOtherKeywordsIsNotTrusted",
                             "seo,优化",
                             Cell{"旧词【1】页 "},
                             {{"seo", RankKind::kGap}, {"优化", RankKind::kGap}}},
                    RankCase{"APageBeyondTenIsNotTrusted", "seo", Cell{"seo【11】页 "}, {{"seo", RankKind::kGap}}},
                    RankCase{"NotRunGivesNoPoint", "seo,优化", Cell{"seo,优化", Outcome::kNotRun}, {}}),
    test::CaseName());

TEST(SiteTrends, KeywordsFollowTheNewestFieldAndKeepOlderOnes)
{
    const Cell notRun{"", Outcome::kNotRun};
    // Every row runs only the ranking cell, so each point comes from the ranking text.
    const auto row = [&](const char* keywords, const char* ranking) {
        return test::MakeRow("www.example.cn", keywords,
                             {Cell{"完成"}, notRun, notRun, notRun, notRun, notRun, notRun, Cell{ranking}});
    };
    // The newest field, b,a, sets the order b then a, and c, which that field dropped, is kept
    // after them. Read oldest first, a is on pages 4, 3 and 1. c is beyond ten pages at 1000,
    // where its field listed it but the text left it out. It is on page 5 at 2000 and has no point
    // at 3000, because that field no longer lists it.
    const SiteTrends trends =
        TrendsOf({ResultAt(3000, row("b,a", "b【2】页 a【1】页 ")), ResultAt(2000, row("a,c", "a【3】页 c【5】页 ")),
                  ResultAt(1000, row("a,c", "a【4】页 "))});
    ASSERT_EQ(trends.keywords.size(), 3u);
    EXPECT_EQ(trends.keywords[0].keyword, "b");
    EXPECT_EQ(trends.keywords[1].keyword, "a");
    EXPECT_EQ(trends.keywords[2].keyword, "c");
    ASSERT_EQ(trends.keywords[1].points.size(), 3u);
    EXPECT_EQ(trends.keywords[1].points[0].page, 4);
    EXPECT_EQ(trends.keywords[1].points[2].page, 1);
    ASSERT_EQ(trends.keywords[2].points.size(), 2u);
    EXPECT_EQ(trends.keywords[2].points[0].kind, RankKind::kBeyondTenPages);
    EXPECT_EQ(trends.keywords[2].points[1].page, 5);
}

// A ranking kept as such needs no text: a block is a gap like a failure, and a keyword
// searched twice counts once.
TEST(SiteTrends, ARankingKeptAsSuchIsReadWithoutItsText)
{
    // The ranking cell is blocked and has empty text; the parsed ranking set below is what
    // TrendsOf reads.
    RowSnapshot row = test::MakeRow("www.example.cn", "seo,优化,seo,网站",
                                    {Cell{"完成"}, Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kNotRun},
                                     Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kNotRun},
                                     Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kBlocked, "被拦截"}});
    row.ranking = Ranking{{"seo", RankState::kPage, 2},
                          {Gbk("优化"), RankState::kBlocked, 0},
                          {"seo", RankState::kPage, 2},
                          {Gbk("网站"), RankState::kNotRanked, 0}};
    // The result is built directly, not through ResultAt, so RankingOfText never runs and
    // row.ranking stays as set. The repeated seo folds into one keyword, which leaves three: seo
    // on page 2, 优化 a gap from kBlocked, and 网站 beyond ten pages from kNotRanked.
    const SiteTrends trends = TrendsOf({{UtcMilliseconds(5000), 1, row}});
    ASSERT_EQ(trends.keywords.size(), 3u);
    ASSERT_EQ(trends.keywords[0].points.size(), 1u);
    EXPECT_EQ(trends.keywords[0].points[0].kind, RankKind::kPage);
    EXPECT_EQ(trends.keywords[0].points[0].page, 2);
    ASSERT_EQ(trends.keywords[1].points.size(), 1u);
    EXPECT_EQ(trends.keywords[1].points[0].kind, RankKind::kGap);
    ASSERT_EQ(trends.keywords[2].points.size(), 1u);
    EXPECT_EQ(trends.keywords[2].points[0].kind, RankKind::kBeyondTenPages);
}

// One keyword series and what StandingOf and PageMovesOf should read from it; an optional left
// empty expects no value.
struct StandingCase {
    const char* name;
    std::vector<RankPoint> points;  // oldest first, a second apart
    std::optional<int> best;
    std::optional<int> worst;
    std::optional<RankKind> lastKind;
    std::vector<std::pair<int, int>> moves;  // before, after
    std::vector<std::int64_t> moveTimes;     // milliseconds
};

void PrintTo(const StandingCase& standing, std::ostream* out)
{
    *out << standing.name;
}

class KeywordStandingTest : public testing::TestWithParam<StandingCase> {};

// Each helper builds a point at the given time; Beyond and Gap carry page 0.
RankPoint Page(std::int64_t milliseconds, int page)
{
    return {UtcMilliseconds(milliseconds), RankKind::kPage, page};
}

RankPoint Beyond(std::int64_t milliseconds)
{
    return {UtcMilliseconds(milliseconds), RankKind::kBeyondTenPages, 0};
}

RankPoint Gap(std::int64_t milliseconds)
{
    return {UtcMilliseconds(milliseconds), RankKind::kGap, 0};
}

// Best, worst and moves read answered searches only: a failed or blocked search is
// never a page, so it can neither be the worst nor make a move.
TEST_P(KeywordStandingTest, ReadsAnsweredPagesOnly)
{
    const StandingCase& standingCase = GetParam();
    const KeywordTrend trend{"seo", standingCase.points};
    const KeywordStanding standing = StandingOf(trend);
    EXPECT_EQ(standing.best, standingCase.best);
    EXPECT_EQ(standing.worst, standingCase.worst);
    // last must exist exactly when a kind is expected, and it is then the final point of the
    // series, failed or not.
    EXPECT_EQ(standing.last.has_value(), standingCase.lastKind.has_value());
    if (standing.last && standingCase.lastKind) {
        EXPECT_EQ(standing.last->kind, *standingCase.lastKind);
        EXPECT_EQ(standing.last->at, standingCase.points.back().at);
    }
    // A move records the pages before and after, timed at the later answered point; gaps in
    // between are stepped over, and equal pages on both sides make no move.
    const std::vector<PageMove> moves = PageMovesOf(trend);
    ASSERT_EQ(moves.size(), standingCase.moves.size());
    ASSERT_EQ(standingCase.moveTimes.size(), standingCase.moves.size());
    for (std::size_t index = 0; index < moves.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(moves[index].before, standingCase.moves[index].first);
        EXPECT_EQ(moves[index].after, standingCase.moves[index].second);
        EXPECT_EQ(moves[index].at, UtcMilliseconds(standingCase.moveTimes[index]));
    }
}

// Beyond ten pages counts as page kBeyondTenPagesPage, which is 11 in these moves. The series 10,
// beyond, 2 gives a move from 10 to 11 at 2000 and one from 11 to 2 at 3000, and the beyond point
// is the worst of the three. A gap at the end is the last point but leaves worst at 4, taken from
// pages 2 and 4.
INSTANTIATE_TEST_SUITE_P(
    Trends, KeywordStandingTest,
    testing::Values(StandingCase{"AFailureBetweenEqualPagesIsNoMove",
                                 {Page(1000, 3), Gap(2000), Page(3000, 3)},
                                 3,
                                 3,
                                 RankKind::kPage,
                                 {},
                                 {}},
                    StandingCase{"NotInTenPagesIsElevenBelowPageTen",
                                 {Page(1000, 10), Beyond(2000), Page(3000, 2)},
                                 2,
                                 kBeyondTenPagesPage,
                                 RankKind::kPage,
                                 {{10, 11}, {11, 2}},
                                 {2000, 3000}},
                    StandingCase{"AMoveStepsOverFailures",
                                 {Page(1000, 5), Gap(2000), Gap(3000), Page(4000, 1)},
                                 1,
                                 5,
                                 RankKind::kPage,
                                 {{5, 1}},
                                 {4000}},
                    StandingCase{"ALastSearchThatFailedIsTheLastButNotTheWorst",
                                 {Page(1000, 2), Page(2000, 4), Gap(3000)},
                                 2,
                                 4,
                                 RankKind::kGap,
                                 {{2, 4}},
                                 {2000}},
                    StandingCase{
                        "NeverAnsweredHasNoBestOrWorst", {Gap(1000), Gap(2000)}, {}, {}, RankKind::kGap, {}, {}},
                    StandingCase{"NeverSearchedHasNothing", {}, {}, {}, {}, {}, {}}),
    test::CaseName());

}  // namespace
}  // namespace tarvelo
