/*
 * Checks the readers of recorded passes against files written through HistoryStore or built by
 * hand. ReadPassListing lists passes newest first with their counts and suspect mark. ReadPassRows
 * gives one row per site of a pass in list order, with the last result standing, and
 * ReadRowsOfPasses gives the rows of chosen passes for chosen sites. ReadEarlierAnswers finds, for
 * each site and metric, the newest answer finished before a given time, within an optional row
 * limit. Readers create no file when it is missing, report a problem on a file that is not a
 * database, and read a first-layout file without writing to it.
 */
#include "history/recorded_passes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "history/history_store.h"
#include "history/history_test_support.h"
#include "history/sqlite_database.h"
#include "results/row_status.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Cell;
using test::Gbk;
using test::UtcMilliseconds;

constexpr HistoryStoreOptions kCommitOnFlushOnly{std::chrono::hours(1)};
// One day in ms: 24 times 3600 times 1000 is 86,400,000.
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kFirstDay = 1'796'947'200'000;  // 2026-12-11 00:00 UTC

// A row of a.example whose inclusion, weight and keywords are as given (UTF-8); an
// empty text with kBlocked or kFailed is that outcome.
RowSnapshot SiteRow(std::string_view domain, Cell inclusion, Cell weight, Cell ranking)
{
    // Only the inclusion, weight and ranking cells vary; status, counts, date and address are
    // fixed, so the tests tell answers apart by those three.
    return test::MakeRow(domain, "seo,优化",
                         {Cell{"完成"}, inclusion, Cell{"5,670"}, Cell{"2026-12-01"}, weight, Cell{"1,200"},
                          Cell{"203.0.113.7"}, ranking});
}

class RecordedPassesTest : public testing::Test {
protected:
    std::filesystem::path Database() const { return directory_.Path() / "tarvelo.db"; }

    // Records a pass that started at `startedMs` with its rows (place in the list, row,
    // finished at) and, unless cut short, its end.
    HistoryStore::PassId Record(std::int64_t startedMs,
                                const std::vector<std::tuple<int, RowSnapshot, std::int64_t>>& rows,
                                bool cutShort = false)
    {
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        PassInfo info{UtcMilliseconds(startedMs), 4, {Lookup::kInclusionBacklinks, Lookup::kKeywordRanking}};
        const HistoryStore::PassId pass = store->BeginPass(info);
        for (const auto& [place, row, finishedMs] : rows)
            store->RecordRow(pass, place, row, UtcMilliseconds(finishedMs));
        if (!cutShort)
            store->EndPass(pass, UtcMilliseconds(startedMs + 60'000));
        EXPECT_TRUE(store->Flush());
        EXPECT_EQ(store->TakeProblem(), std::nullopt);
        return pass;
    }

    test::TemporaryDirectory directory_;
};

TEST_F(RecordedPassesTest, ListsPassesNewestFirstWithTheirCounts)
{
    // Both the status and the status cell text say blocked, so the counts put the row in
    // rowsBlocked.
    RowSnapshot blocked = SiteRow("b.example", Cell{"", Outcome::kBlocked}, Cell{"3"}, Cell{""});
    blocked.status = RowStatus::kBlocked;
    blocked.cells[kColumnStatus] = StatusCellOf(RowStatus::kBlocked).text;
    Record(kFirstDay, {{0, test::TypicalRow("a.example"), kFirstDay + 1000}});
    // Cut short: its counts come from its rows, as it never got them at an end.
    Record(kFirstDay + kDay,
           {{0, test::TypicalRow("a.example"), kFirstDay + kDay + 1000}, {1, blocked, kFirstDay + kDay + 2000}}, true);

    // Newest first: passes[0] is the cut-short second-day pass, counted from its two rows as 2
    // finished, 1 complete, 1 blocked and 0 failed.
    const PassListingRead read = ReadPassListing(Database());
    ASSERT_EQ(read.problem, std::nullopt);
    ASSERT_EQ(read.passes.size(), 2U);
    EXPECT_EQ(read.passes[0].startedAt, UtcMilliseconds(kFirstDay + kDay));
    EXPECT_EQ(read.passes[0].endedAt, std::nullopt);
    EXPECT_EQ(read.passes[0].rowsFinished, 2);
    EXPECT_EQ(read.passes[0].rowsComplete, 1);
    EXPECT_EQ(read.passes[0].rowsBlocked, 1);
    EXPECT_EQ(read.passes[0].rowsFailed, 0);
    EXPECT_EQ(read.passes[1].startedAt, UtcMilliseconds(kFirstDay));
    EXPECT_EQ(read.passes[1].endedAt, UtcMilliseconds(kFirstDay + 60'000));
    EXPECT_EQ(read.passes[1].rowsFinished, 1);
}

// The mark comes once the pass is compared, after its end and often after its rows are
// in the file; a pass cut short may be marked too. Only the passes marked say so.
TEST_F(RecordedPassesTest, APassMarkedSuspectIsListedSoWhenEverItWasMarked)
{
    auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
    const auto begin = [&](std::int64_t startedMs) {
        return store->BeginPass({UtcMilliseconds(startedMs), 4, {Lookup::kKeywordRanking}});
    };
    // `plain` ends with no rows and is never marked.
    const HistoryStore::PassId plain = begin(kFirstDay);
    store->EndPass(plain, UtcMilliseconds(kFirstDay + 60'000));
    const HistoryStore::PassId committed = begin(kFirstDay + kDay);
    store->RecordRow(committed, 0, test::TypicalRow("a.example"), UtcMilliseconds(kFirstDay + kDay + 1000));
    store->EndPass(committed, UtcMilliseconds(kFirstDay + kDay + 60'000));
    ASSERT_TRUE(store->Flush());
    // Marked after the flush, so the mark goes onto a pass whose row is already in the file.
    store->MarkPassSuspect(committed);
    const HistoryStore::PassId cutShort = begin(kFirstDay + 2 * kDay);
    // Marked in the same batch that began it, and no end is ever recorded for it.
    store->MarkPassSuspect(cutShort);
    store->MarkPassSuspect(cutShort + 100);  // no such pass: nothing to mark, no problem
    ASSERT_TRUE(store->Flush());
    EXPECT_EQ(store->TakeProblem(), std::nullopt);

    const PassListingRead read = ReadPassListing(Database());
    ASSERT_EQ(read.problem, std::nullopt);
    // Newest first: cutShort, then committed, then plain.
    ASSERT_EQ(read.passes.size(), 3U);
    EXPECT_TRUE(read.passes[0].suspect) << "cut short, marked in the batch that began it";
    EXPECT_EQ(read.passes[0].endedAt, std::nullopt);
    EXPECT_TRUE(read.passes[1].suspect) << "marked after its rows were in the file";
    EXPECT_FALSE(read.passes[2].suspect);
}

TEST_F(RecordedPassesTest, NoFileIsNoProblemAndAForeignFileIsOne)
{
    // With no file, each reader reports no problem and returns nothing.
    EXPECT_EQ(ReadPassListing(Database()).problem, std::nullopt);
    EXPECT_TRUE(ReadPassListing(Database()).passes.empty());
    EXPECT_EQ(ReadEarlierAnswers(Database(), {"a.example"}, UtcMilliseconds(kFirstDay)).problem, std::nullopt);
    EXPECT_EQ(ReadRowsOfPasses(Database(), {1}, {}).problem, std::nullopt);
    // Nothing may be created by a reader.
    EXPECT_FALSE(std::filesystem::exists(Database()));

    // A text file in its place: every reader reports a problem, and the bytes stay as written.
    test::WriteBytes(Database(), "not a database, but the user's own notes\n");
    EXPECT_NE(ReadPassListing(Database()).problem, std::nullopt);
    EXPECT_NE(ReadPassRows(Database(), 1).problem, std::nullopt);
    EXPECT_NE(ReadEarlierAnswers(Database(), {"a.example"}, UtcMilliseconds(kFirstDay)).problem, std::nullopt);
    EXPECT_NE(ReadRowsOfPasses(Database(), {1}, {}).problem, std::nullopt);
    EXPECT_EQ(test::ReadBytes(Database()), "not a database, but the user's own notes\n");
}

TEST_F(RecordedPassesTest, APassGivesOneRowPerSiteInListOrder)
{
    // Recorded at places 2, 0, 1 and then 0 again; the read sorts by place and keeps a's second
    // result, answered, over its failed first one.
    const HistoryStore::PassId pass =
        Record(kFirstDay, {{2, SiteRow("c.example", Cell{"约10"}, Cell{"1"}, Cell{"seo【1】页 "}), kFirstDay + 1000},
                           {0, SiteRow("a.example", Cell{"", Outcome::kFailed}, Cell{"1"}, Cell{""}), kFirstDay + 2000},
                           {1, SiteRow("b.example", Cell{"约30"}, Cell{"2"}, Cell{""}), kFirstDay + 3000},
                           // Run again in the same pass: the last result stands.
                           {0, SiteRow("a.example", Cell{"约20"}, Cell{"1"}, Cell{""}), kFirstDay + 4000}});
    // A row of another pass, which must not show up in this one.
    Record(kFirstDay + kDay, {{0, SiteRow("z.example", Cell{"1"}, Cell{"1"}, Cell{""}), kFirstDay + kDay + 1}});

    const PassRowsRead read = ReadPassRows(Database(), pass);
    ASSERT_EQ(read.problem, std::nullopt);
    ASSERT_EQ(read.rows.size(), 3U);
    EXPECT_EQ(read.rows[0].cells[kColumnSite], "a.example");
    EXPECT_EQ(read.rows[0].cells[kColumnInclusion], Gbk("约20"));
    EXPECT_EQ(read.rows[0].outcomes[kColumnInclusion].outcome, Outcome::kAnswered);
    EXPECT_EQ(read.rows[1].cells[kColumnSite], "b.example");
    EXPECT_EQ(read.rows[2].cells[kColumnSite], "c.example");
    ASSERT_TRUE(read.rows[2].ranking.has_value());
    // The text names only seo, on page 1; 优化, the row's other keyword, is not in it and comes back
    // as kNotRanked.
    ASSERT_EQ(read.rows[2].ranking->size(), 2U);
    EXPECT_EQ((*read.rows[2].ranking)[0], (KeywordRank{"seo", RankState::kPage, 1}));
    EXPECT_EQ((*read.rows[2].ranking)[1].state, RankState::kNotRanked);
    // An id with no pass gives no rows.
    EXPECT_TRUE(ReadPassRows(Database(), pass + 100).rows.empty());
}

TEST_F(RecordedPassesTest, EachMetricComesFromTheNewestRowThatAnsweredIt)
{
    // Day one answers everything: inclusion 约1,000, weight 3, seo on page 2 and 优化 on page 5.
    Record(kFirstDay,
           {{0, SiteRow("a.example", Cell{"约1,000"}, Cell{"3"}, Cell{"seo【2】页 优化【5】页 "}), kFirstDay + 1000}});
    // The day after: a verification page for the counts and one keyword.
    Record(kFirstDay + kDay, {{0,
                               SiteRow("a.example", Cell{"", Outcome::kBlocked}, Cell{"4"},
                                       Cell{"seo【失败】 优化【4】页 ", Outcome::kBlocked}),
                               kFirstDay + kDay + 1000}});
    // The pass being compared: its own rows are never its earlier answers.
    const std::int64_t now = kFirstDay + 2 * kDay;
    // This row finished after `now`, so none of its values may appear below.
    Record(now, {{0, SiteRow("a.example", Cell{"0"}, Cell{"9"}, Cell{"seo【9】页 "}), now + 1000}});

    // Traced: inclusion was blocked on day two, so day one's 约1,000 stands; weight 4 and 优化 on
    // page 4 come from day two; seo failed on day two, so its page 2 comes from day one.
    const EarlierAnswersRead read = ReadEarlierAnswers(Database(), {"a.example", "new.example"}, UtcMilliseconds(now));
    ASSERT_EQ(read.problem, std::nullopt);
    // A site with no history is left out of the map.
    EXPECT_FALSE(read.sites.contains("new.example"));
    ASSERT_TRUE(read.sites.contains("a.example"));
    const EarlierAnswers& answers = read.sites.at("a.example");
    const auto& inclusion = answers.cells[static_cast<std::size_t>(Metric::kInclusion)];
    ASSERT_TRUE(inclusion.has_value());
    EXPECT_EQ(inclusion->text, Gbk("约1,000"));
    EXPECT_EQ(inclusion->at, UtcMilliseconds(kFirstDay + 1000));
    const auto& weight = answers.cells[static_cast<std::size_t>(Metric::kWeight)];
    ASSERT_TRUE(weight.has_value());
    EXPECT_EQ(weight->text, "4");
    EXPECT_EQ(weight->at, UtcMilliseconds(kFirstDay + kDay + 1000));
    ASSERT_EQ(answers.ranks.size(), 2U);
    EXPECT_EQ(answers.ranks[0].rank, (KeywordRank{Gbk("优化"), RankState::kPage, 4}));
    EXPECT_EQ(answers.ranks[1].rank, (KeywordRank{"seo", RankState::kPage, 2}));
    EXPECT_EQ(answers.ranks[1].at, UtcMilliseconds(kFirstDay + 1000));
}

// A pass carried on keeps the start of its first part: the rows it finishes now must not
// answer for themselves, while those of its first part are earlier answers.
TEST_F(RecordedPassesTest, ACarriedOnPassAnswersOnlyWithRowsFinishedBeforeTheCarryOn)
{
    const std::int64_t carriedOn = kFirstDay + kDay;
    // One pass holds both rows; reading at carriedOn keeps the row finished before it, 约1,000, and
    // drops the one after it, 约2, though both share a pass and its start.
    Record(kFirstDay, {{0, SiteRow("a.example", Cell{"约1,000"}, Cell{"3"}, Cell{""}), kFirstDay + 1000},
                       {0, SiteRow("a.example", Cell{"约2"}, Cell{"2"}, Cell{""}), carriedOn + 1000}});
    const EarlierAnswersRead read = ReadEarlierAnswers(Database(), {"a.example"}, UtcMilliseconds(carriedOn));
    ASSERT_EQ(read.problem, std::nullopt);
    ASSERT_TRUE(read.sites.contains("a.example"));
    const auto& inclusion = read.sites.at("a.example").cells[static_cast<std::size_t>(Metric::kInclusion)];
    ASSERT_TRUE(inclusion.has_value());
    EXPECT_EQ(inclusion->text, Gbk("约1,000"));
}

TEST_F(RecordedPassesTest, TheRowLimitBoundsTheScan)
{
    Record(kFirstDay, {{0, SiteRow("a.example", Cell{"约1,000"}, Cell{"3"}, Cell{""}), kFirstDay + 1000}});
    Record(kFirstDay + kDay,
           {{0, SiteRow("b.example", Cell{"7"}, Cell{"3"}, Cell{""}), kFirstDay + kDay + 1000},
            {1, SiteRow("a.example", Cell{"", Outcome::kFailed}, Cell{"", Outcome::kFailed}, Cell{""}),
             kFirstDay + kDay + 2000}});
    const auto now = UtcMilliseconds(kFirstDay + 2 * kDay);
    // With a limit of 2 the scan takes the two second-day rows, b's and a's failed one, and never
    // reaches a's first-day answer; without a limit it does.
    const EarlierAnswersRead bounded = ReadEarlierAnswers(Database(), {"a.example"}, now, 2);
    ASSERT_EQ(bounded.problem, std::nullopt);
    // Written as "not both present and answered", so it holds whether a site with no answer is
    // left out or kept empty.
    EXPECT_FALSE(bounded.sites.contains("a.example")
                 && bounded.sites.at("a.example").cells[static_cast<std::size_t>(Metric::kInclusion)].has_value());
    const EarlierAnswersRead whole = ReadEarlierAnswers(Database(), {"a.example"}, now);
    ASSERT_TRUE(whole.sites.contains("a.example"));
    EXPECT_TRUE(whole.sites.at("a.example").cells[static_cast<std::size_t>(Metric::kInclusion)].has_value());
}

// A file an older program left, not yet brought up to date by a writer: the readers read
// it as it is, and change nothing in it.
TEST_F(RecordedPassesTest, AFileOfTheFirstLayoutIsReadAsItStands)
{
    {
        SqliteDatabase old;
        ASSERT_EQ(old.Open(Database(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 1000), SQLITE_OK);
        // The first layout: the pass table has five columns and no counts, and the file is at
        // user_version 1. Pass 7 holds b, blocked, and then a, complete.
        const std::string sql = R"sql(
            CREATE TABLE pass (id INTEGER PRIMARY KEY, started_at_ms INTEGER NOT NULL, ended_at_ms INTEGER,
                               thread_limit INTEGER NOT NULL, lookups TEXT NOT NULL);
)sql" + std::string(test::kShippedRowsTable)
                                + R"sql(
            INSERT INTO pass VALUES (7, 1600000000000, 1600000060000, 20, '收录反链,关键字排名');
            INSERT INTO site_result VALUES
                (1, 7, 1600000010000, 'b.example.cn', 'seo', '被拦截', 'blocked', '验证页',
                 '', 'blocked', '验证页', '', 'blocked', '验证页', '', 'not_run', '', '', 'not_run', '',
                 '', 'not_run', '', '', 'not_run', '', 'seo【失败】 ', 'blocked', '验证页'),
                (2, 7, 1600000020000, 'a.example.cn', 'seo,优化', '完成', 'answered', '',
                 '约1,230', 'answered', '', '5,670', 'answered', '', '', 'not_run', '', '', 'not_run', '',
                 '', 'not_run', '', '', 'not_run', '', '优化【2】页 ', 'answered', '');
            PRAGMA user_version = 1;
        )sql";
        ASSERT_EQ(old.Execute(sql.c_str()), SQLITE_OK) << old.ErrorMessage();
    }
    const std::string bytes = test::ReadBytes(Database());

    const PassListingRead listing = ReadPassListing(Database());
    ASSERT_EQ(listing.problem, std::nullopt);
    ASSERT_EQ(listing.passes.size(), 1U);
    EXPECT_EQ(listing.passes[0].id, 7);
    // The layout has no count columns, so the counts come from the two rows: 2 finished, 1
    // complete and 1 blocked.
    EXPECT_EQ(listing.passes[0].rowsFinished, 2);
    EXPECT_EQ(listing.passes[0].rowsComplete, 1);
    EXPECT_EQ(listing.passes[0].rowsBlocked, 1);
    EXPECT_FALSE(listing.passes[0].suspect) << "a layout before the mark";

    const PassRowsRead rows = ReadPassRows(Database(), 7);
    ASSERT_EQ(rows.problem, std::nullopt);
    ASSERT_EQ(rows.rows.size(), 2U);
    // This layout has no list places; b, recorded first, comes back first.
    EXPECT_EQ(rows.rows[0].cells[kColumnSite], "b.example.cn");
    // Restricted to a.example.cn, pass 7 gives only a's row.
    const PassesRowsRead many = ReadRowsOfPasses(Database(), {7}, {"a.example.cn"});
    ASSERT_EQ(many.problem, std::nullopt);
    ASSERT_EQ(many.rowsByPass.size(), 1U);
    ASSERT_EQ(many.rowsByPass.at(7).size(), 1U);
    EXPECT_EQ(many.rowsByPass.at(7)[0].cells[kColumnInclusion], Gbk("约1,230"));

    // The time is after both rows, so both count as earlier answers.
    const EarlierAnswersRead earlier =
        ReadEarlierAnswers(Database(), {"a.example.cn", "b.example.cn"}, UtcMilliseconds(1'700'000'000'000));
    ASSERT_EQ(earlier.problem, std::nullopt);
    // b's inclusion was blocked, so it gives no answer.
    EXPECT_FALSE(earlier.sites.contains("b.example.cn")
                 && earlier.sites.at("b.example.cn").cells[static_cast<std::size_t>(Metric::kInclusion)]);
    ASSERT_TRUE(earlier.sites.contains("a.example.cn"));
    const EarlierAnswers& a = earlier.sites.at("a.example.cn");
    ASSERT_TRUE(a.cells[static_cast<std::size_t>(Metric::kInclusion)].has_value());
    EXPECT_EQ(a.cells[static_cast<std::size_t>(Metric::kInclusion)]->text, Gbk("约1,230"));
    EXPECT_EQ(a.ranks.size(), 2U) << "优化 on page 2, seo not in 10 pages";

    // No reader upgraded or wrote to the file.
    EXPECT_EQ(test::ReadBytes(Database()), bytes);
}

}  // namespace
}  // namespace tarvelo
