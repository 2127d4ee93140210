/*
 * Tests how a keyword ranking is kept in the ranks column of site_result: each keyword becomes one
 * character that EncodeRanks writes and DecodeRanks reads back against the row's GBK keywords. The
 * parameterised cases pin the exact text for every rank state, and a plain test lists rankings and
 * column texts that must give nothing. Three store tests write or build files and reopen them with
 * HistoryStore. A file of layout 4 or of the first layout is brought to kHistorySchemaVersion with
 * the column filled from the ranking text, and a freshly recorded ranking, a block included, reads
 * back unchanged through ReadSiteHistory.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <string>

#include "history/history_reader.h"
#include "history/history_rows.h"
#include "history/history_schema.h"
#include "history/history_store.h"
#include "history/history_test_support.h"
#include "history/ranking_text.h"
#include "history/site_trends.h"
#include "history/sqlite_database.h"
#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Cell;
using test::Gbk;
using test::UtcMilliseconds;

// One round trip: the keywords as typed, the ranking the engine made for them and the exact column
// text expected.
struct RanksCase {
    const char* name;
    std::string keywords;  // UTF-8
    // Unlike keywords, the ranking's keywords are already GBK, so UTF-8 literals here are wrapped
    // in Gbk().
    Ranking ranking;       // GBK keywords
    std::string encoded;
};

class RanksColumnTest : public testing::TestWithParam<RanksCase> {};

TEST_P(RanksColumnTest, KeepsOneCharacterPerKeywordAndReadsItBack)
{
    const RanksCase& c = GetParam();
    RowSnapshot row;
    // EncodeRanks matches the ranking against the row's own keywords, so those must be in the same
    // GBK form as the ranking's.
    row.keywords = Gbk(c.keywords);
    row.ranking = c.ranking;
    const std::optional<std::string> encoded = EncodeRanks(row);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, c.encoded);
    // Decoding needs the same keyword list, since the text carries no keywords, only one character
    // for each.
    EXPECT_EQ(DecodeRanks(*encoded, row.keywords), c.ranking);
}

// In EveryState, a page 1 gives 1, page 10 gives A, not ranked gives n, failed gives f and blocked
// gives b. In the last case the keywords repeat a, but the ranking names each keyword once; that
// form encodes as u9n, where 9 and n match a's page 9 and b's not ranked.
INSTANTIATE_TEST_SUITE_P(Cases, RanksColumnTest,
                         testing::Values(RanksCase{"NoKeywords", "", {}, ""},
                                         RanksCase{"EveryState",
                                                   "a,优化,c,d,e",
                                                   {{"a", RankState::kPage, 1},
                                                    {Gbk("优化"), RankState::kPage, 10},
                                                    {"c", RankState::kNotRanked, 0},
                                                    {"d", RankState::kFailed, 0},
                                                    {"e", RankState::kBlocked, 0}},
                                                   "1Anfb"},
                                         RanksCase{"AKeywordTwiceAsSearched",
                                                   "a,a",
                                                   {{"a", RankState::kPage, 2}, {"a", RankState::kPage, 2}},
                                                   "22"},
                                         RanksCase{"EachKeywordOnceAsAnOlderTextGivesIt",
                                                   "a,b,a",
                                                   {{"a", RankState::kPage, 9}, {"b", RankState::kNotRanked, 0}},
                                                   "u9n"}),
                         test::CaseName());

// Encoding refuses a ranking it could not read back unchanged, and decoding refuses text whose
// length or characters do not match the keywords.
TEST(RanksColumn, SaysNothingItCannotKeepAndReadsNothingThatDoesNotFit)
{
    RowSnapshot row;
    row.keywords = "a,b";
    // A row whose ranking was never set has nothing to encode, even though it has keywords.
    EXPECT_EQ(EncodeRanks(row), std::nullopt) << "no ranking as such";
    row.ranking = Ranking{{"b", RankState::kPage, 1}, {"a", RankState::kPage, 1}};
    // Same keywords in another order: the ranking has to follow the keyword field position by
    // position.
    EXPECT_EQ(EncodeRanks(row), std::nullopt) << "keywords of another field";
    row.ranking = Ranking{{"a", RankState::kPage, 11}, {"b", RankState::kPage, 1}};
    // Pages run from 1 to 10, with 10 written as A, so 11 has no character.
    EXPECT_EQ(EncodeRanks(row), std::nullopt) << "a page past ten";

    // One character for two keywords is too short, and three are too long.
    EXPECT_EQ(DecodeRanks("1", "a,b"), std::nullopt);
    EXPECT_EQ(DecodeRanks("1nn", "a,b"), std::nullopt);
    // x is not among the state characters, and 0 is not a page.
    EXPECT_EQ(DecodeRanks("1x", "a,b"), std::nullopt);
    EXPECT_EQ(DecodeRanks("10", "a,b"), std::nullopt);
}

// Builds a row whose first cell is finished and the next six did not run, with the given ranking
// cell last of the eight.
RowSnapshot RankedRow(const char* keywords, Cell ranking)
{
    const Cell notRun{"", Outcome::kNotRun};
    return test::MakeRow("www.example.cn", keywords,
                         {Cell{"完成"}, notRun, notRun, notRun, notRun, notRun, notRun, ranking});
}

// A file of layout 4 kept its rankings only as text: the upgrade reads them into the
// column, and the site's trends read the same before and after it.
TEST(RanksColumn, AnUpgradeFromLayout4KeepsTheTrendsAsTheyRead)
{
    test::TemporaryDirectory directory;
    const std::filesystem::path database = directory.Path() / "tarvelo.db";
    const RowSnapshot rows[] = {
        RankedRow("seo,优化", Cell{"seo【1】页 优化【3】页 "}),
        RankedRow("seo,优化,网站", Cell{"seo【失败】 网站【10】页 ", Outcome::kBlocked, "被拦截"}),
        RankedRow("seo,优化", Cell{"排名全部在10页以外", Outcome::kAbsent}),
        RankedRow("seo,seo", Cell{"seo【2】页 "}),
        RankedRow("seo", Cell{"旧词【1】页 "}),
        RankedRow("seo,优化", Cell{"seo,优化", Outcome::kNotRun}),
    };
    {
        auto store = HistoryStore::Open(database, HistoryStoreOptions{std::chrono::hours(1)});
        // A pass started at 1 s with a thread limit of 1 and only the keyword ranking lookup.
        const HistoryStore::PassId pass = store->BeginPass({UtcMilliseconds(1000), 1, {Lookup::kKeywordRanking}});
        std::int64_t at = 2000;
        for (const RowSnapshot& row : rows)
            store->RecordRow(pass, row, UtcMilliseconds(at += 1000));
        ASSERT_TRUE(store->Flush());
    }
    // Made a file of layout 4 again, as that program left it.
    {
        SqliteDatabase connection;
        ASSERT_EQ(connection.Open(database, SQLITE_OPEN_READWRITE, 1000), SQLITE_OK);
        // Dropping the column and stamping version 4 leaves the file as layout 4 had it, so the
        // next open has to upgrade it.
        ASSERT_EQ(connection.Execute("ALTER TABLE site_result DROP COLUMN ranks; PRAGMA user_version = 4"), SQLITE_OK);
    }
    // Read while the file is still layout 4, so rankings here come from the cell text alone.
    const SiteHistory before = ReadSiteHistory(database, "www.example.cn");
    ASSERT_EQ(before.results.size(), std::size(rows));

    {
        auto store = HistoryStore::Open(database, HistoryStoreOptions{std::chrono::hours(1)});
        // Opening the store and flushing a pass brings the file up to kHistorySchemaVersion, as
        // checked below, and must report no problem doing so.
        store->BeginPass({UtcMilliseconds(9000), 1, {Lookup::kKeywordRanking}});
        ASSERT_TRUE(store->Flush());
        EXPECT_EQ(store->TakeProblem(), std::nullopt);
    }
    EXPECT_EQ(test::QueryNumber(database, "PRAGMA user_version"), kHistorySchemaVersion);
    // Only the rankings that ran and read as such have a value.
    EXPECT_EQ(test::QueryNumber(database, "SELECT count(ranks) FROM site_result"), 4);

    const SiteHistory after = ReadSiteHistory(database, "www.example.cn");
    ASSERT_EQ(after.results.size(), before.results.size());
    for (std::size_t index = 0; index < after.results.size(); ++index) {
        SCOPED_TRACE(index);
        // Results come back in the same order both times, so rows can be compared by index.
        EXPECT_EQ(after.results[index].row.cells, before.results[index].row.cells);
        EXPECT_EQ(after.results[index].row.ranking, before.results[index].row.ranking);
    }
    // The trends are built from the results alone, so equal trends show the column reads exactly
    // as the text did.
    const SiteTrends trendsBefore = TrendsOf(before.results);
    const SiteTrends trendsAfter = TrendsOf(after.results);
    ASSERT_EQ(trendsAfter.keywords.size(), trendsBefore.keywords.size());
    for (std::size_t index = 0; index < trendsAfter.keywords.size(); ++index) {
        const KeywordTrend& was = trendsBefore.keywords[index];
        const KeywordTrend& is = trendsAfter.keywords[index];
        SCOPED_TRACE(was.keyword);
        EXPECT_EQ(is.keyword, was.keyword);
        ASSERT_EQ(is.points.size(), was.points.size());
        for (std::size_t point = 0; point < is.points.size(); ++point) {
            EXPECT_EQ(is.points[point].kind, was.points[point].kind) << point;
            EXPECT_EQ(is.points[point].page, was.points[point].page) << point;
        }
    }
}

// A row recorded now keeps its ranking as the engine made it, a block apart from a
// failure, which its text cannot tell.
TEST(RanksColumn, ARecordedRankingComesBackAsSuch)
{
    test::TemporaryDirectory directory;
    const std::filesystem::path database = directory.Path() / "tarvelo.db";
    RowSnapshot row = RankedRow("seo,优化", Cell{"seo【失败】 优化【失败】 ", Outcome::kBlocked, "被拦截"});
    // The text says failed for both keywords, while the ranking tells the second one apart as
    // blocked; only the column can keep that.
    row.ranking = Ranking{{"seo", RankState::kFailed, 0}, {Gbk("优化"), RankState::kBlocked, 0}};
    {
        auto store = HistoryStore::Open(database, HistoryStoreOptions{std::chrono::hours(1)});
        const HistoryStore::PassId pass = store->BeginPass({UtcMilliseconds(1000), 1, {Lookup::kKeywordRanking}});
        store->RecordRow(pass, row, UtcMilliseconds(2000));
        ASSERT_TRUE(store->Flush());
    }
    const SiteHistory history = ReadSiteHistory(database, "www.example.cn");
    ASSERT_EQ(history.results.size(), 1u);
    EXPECT_EQ(history.results[0].row.ranking, row.ranking);
    // The ranking cell's text is still stored and read as it was given.
    EXPECT_EQ(history.results[0].row.cells[kColumnKeywordRanking], row.cells[kColumnKeywordRanking]);
}

// Rows of a first-layout file get their ranks as they move to the compact table.
TEST(RanksColumn, AnUpgradeFromTheFirstLayoutFillsTheColumnAsItCopies)
{
    test::TemporaryDirectory directory;
    const std::filesystem::path database = directory.Path() / "tarvelo.db";
    {
        SqliteDatabase old;
        ASSERT_EQ(old.Open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 1000), SQLITE_OK);
        // Builds a version 1 file by hand from the shipped rows table: one pass and three rows
        // whose ranking cells are answered, blocked and not run.
        const std::string sql = R"sql(
            CREATE TABLE pass (id INTEGER PRIMARY KEY, started_at_ms INTEGER NOT NULL, ended_at_ms INTEGER,
                               thread_limit INTEGER NOT NULL, lookups TEXT NOT NULL);
)sql" + std::string(test::kShippedRowsTable)
                                + R"sql(
            INSERT INTO pass VALUES (7, 1600000000000, 1600000060000, 20, '关键字排名');
            INSERT INTO site_result VALUES
                (1, 7, 1600000010000, 'a.example.cn', 'seo,优化', '完成', 'answered', '',
                 '', 'not_run', '', '', 'not_run', '', '', 'not_run', '', '', 'not_run', '',
                 '', 'not_run', '', '', 'not_run', '', '优化【2】页 ', 'answered', ''),
                (2, 7, 1600000020000, 'b.example.cn', 'seo', '被拦截', 'blocked', '验证页',
                 '', 'not_run', '', '', 'not_run', '', '', 'not_run', '', '', 'not_run', '',
                 '', 'not_run', '', '', 'not_run', '', 'seo【失败】 ', 'blocked', '验证页'),
                (3, 7, 1600000030000, 'c.example.cn', 'seo', '完成', 'answered', '',
                 '', 'not_run', '', '', 'not_run', '', '', 'not_run', '', '', 'not_run', '',
                 '', 'not_run', '', '', 'not_run', '', 'seo', 'not_run', '');
            PRAGMA user_version = 1;
        )sql";
        ASSERT_EQ(old.Execute(sql.c_str()), SQLITE_OK) << old.ErrorMessage();
    }
    {
        auto store = HistoryStore::Open(database, HistoryStoreOptions{std::chrono::hours(1)});
        store->BeginPass({UtcMilliseconds(9000), 1, {Lookup::kKeywordRanking}});
        ASSERT_TRUE(store->Flush());
        EXPECT_EQ(store->TakeProblem(), std::nullopt);
    }
    EXPECT_EQ(test::QueryNumber(database, "PRAGMA user_version"), kHistorySchemaVersion);
    // seo is absent from the answered text and 优化 is on page 2, so the column gets n then 2.
    EXPECT_EQ(test::QueryNumber(database, "SELECT count(*) FROM site_result WHERE id = 1 AND ranks = 'n2'"), 1);
    // A blocked row's text shows only a failure, so the upgrade stores f, not b.
    EXPECT_EQ(test::QueryNumber(database, "SELECT count(*) FROM site_result WHERE id = 2 AND ranks = 'f'"), 1);
    // A ranking that never ran gets no ranks at all.
    EXPECT_EQ(test::QueryNumber(database, "SELECT count(*) FROM site_result WHERE id = 3 AND ranks IS NULL"), 1);
    const SiteHistory site = ReadSiteHistory(database, "a.example.cn");
    ASSERT_EQ(site.results.size(), 1u);
    EXPECT_EQ(site.results[0].row.ranking,
              (Ranking{{"seo", RankState::kNotRanked, 0}, {Gbk("优化"), RankState::kPage, 2}}));
}

}  // namespace
}  // namespace tarvelo
