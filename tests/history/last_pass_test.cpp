/*
 * Checks how the newest pass over a site list is found and carried on. Passes and rows are written
 * through HistoryStore and then read back from the file alone by ReadLastPass, which reports
 * whether that pass was cut short and, if so, returns its rows. ContinuePass then finishes it as
 * the same pass, with counts that include the earlier rows. A set of cases fixes which pass counts
 * as last. Further tests cover a missing file, a version-2 file that only a writer upgrades, and
 * HistoryRecorder with PlanContinuation and RestoreFinishedRows putting finished rows back into a
 * freshly loaded list.
 */
#include "history/last_pass.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "history/history_reader.h"
#include "history/history_recorder.h"
#include "history/history_schema.h"
#include "history/history_store.h"
#include "history/history_test_support.h"
#include "history/pass_continuation.h"
#include "history/sqlite_database.h"
#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Cell;
using test::UtcMilliseconds;

// Every store opened with this setting is flushed, and the flush checked, before the file is read,
// so what a reader sees is fixed at those points.
constexpr HistoryStoreOptions kCommitOnFlushOnly{std::chrono::hours(1)};
// A list path with non-ASCII text, so a pass is matched to its list on more than plain ASCII; the
// cases below also use other paths and an empty one.
const std::string kList = "/srv/lists/配置.txt";

// Builds a pass of 20 threads and two lookups over `listFile`. An empty name also leaves the key
// empty, the form the choice cases use for a pass that names no list. The key is a fixed text that
// the first test only compares back.
PassInfo PassOver(const std::string& listFile, std::int64_t startedAtMs = 1'700'000'000'000)
{
    PassInfo pass{UtcMilliseconds(startedAtMs), 20, {Lookup::kSnapshotDate, Lookup::kKeywordRanking}};
    pass.listFile = listFile;
    pass.listKey = listFile.empty() ? "" : "3:00c0ffee";
    return pass;
}

// A row that ran into trouble: its details are what the tooltips show.
RowSnapshot TroubledRow(std::string_view domain)
{
    // Three of the eight cells carry a failure or a block with its detail text, so a round trip
    // through the file is checked on outcomes and details as well as on texts.
    return test::MakeRow(domain, "seo,优化",
                         {Cell{"部分失败", Outcome::kFailed, "快照：连接超时"}, Cell{""}, Cell{""},
                          Cell{"", Outcome::kFailed, "连接超时（10 秒）"}, Cell{""}, Cell{""}, Cell{""},
                          Cell{"seo【2】页 优化 被拦截 ", Outcome::kBlocked, "优化：验证页"}});
}

// Opens the file read-only and reads one integer. A failed open or query is recorded as a test
// failure rather than stopping the test, and the caller then gets -1.
std::int64_t QueryNumber(const std::filesystem::path& database, const char* sql)
{
    SqliteDatabase connection;
    EXPECT_EQ(connection.Open(database, SQLITE_OPEN_READONLY, 1000), SQLITE_OK);
    std::int64_t value = -1;
    EXPECT_EQ(connection.QueryInt64(sql, value), SQLITE_OK) << sql;
    return value;
}

class LastPassTest : public testing::Test {
protected:
    // Each test has its own temporary directory, so the database starts absent; the test of a
    // missing file checks that the directory stays empty.
    std::filesystem::path Database() const { return directory_.Path() / "tarvelo.db"; }

    test::TemporaryDirectory directory_;
};

TEST_F(LastPassTest, ACutShortPassIsContinuedAsOnePassWithEveryRow)
{
    // Place 2 is recorded before place 0, both at the same moment; the loop below expects them
    // back in this same order, not sorted by place.
    const std::vector<PassRow> firstRows = {{2, TroubledRow("c.example.cn")}, {0, test::TypicalRow("a.example.cn")}};
    std::int64_t recorded = 0;
    {
        // The block closes the store after the flush, as the program's exit would, with no
        // EndPass.
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        const HistoryStore::PassId pass = store->BeginPass(PassOver(kList));
        for (const PassRow& row : firstRows)
            store->RecordRow(pass, row.listRow, row.row, UtcMilliseconds(1'700'000'001'000));
        // The program stops here: no end.
        ASSERT_TRUE(store->Flush());
    }

    // Read with only the file, as a restarted program would; the pass has no end, so it counts as
    // cut short and carries its rows.
    LastPassRead read = ReadLastPass(Database(), kList);
    ASSERT_EQ(read.problem, std::nullopt);
    ASSERT_TRUE(read.pass.has_value());
    EXPECT_TRUE(read.pass->cutShort);
    recorded = read.pass->id;
    EXPECT_EQ(read.pass->startedAt, UtcMilliseconds(1'700'000'000'000));
    EXPECT_EQ(read.pass->threadLimit, 20);
    EXPECT_EQ(read.pass->lookups, (std::vector<Lookup>{Lookup::kSnapshotDate, Lookup::kKeywordRanking}));
    EXPECT_EQ(read.pass->listKey, "3:00c0ffee");
    ASSERT_EQ(read.pass->rows.size(), firstRows.size());
    for (std::size_t i = 0; i < firstRows.size(); ++i) {
        EXPECT_EQ(read.pass->rows[i].listRow, firstRows[i].listRow);
        EXPECT_EQ(read.pass->rows[i].row.cells, firstRows[i].row.cells);
        EXPECT_EQ(read.pass->rows[i].row.outcomes, firstRows[i].row.outcomes);
        EXPECT_EQ(read.pass->rows[i].row.keywords, firstRows[i].row.keywords);
    }

    {
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        std::vector<RowSnapshot> finished;
        for (const PassRow& row : read.pass->rows)
            finished.push_back(row.row);
        // The finished rows come from the read rather than from firstRows, since a restarted
        // program has only the file; passing them is what lets the counts include the first part.
        const HistoryStore::PassId pass = store->ContinuePass(recorded, finished);
        // Place 1 is the row the first part never reached.
        store->RecordRow(pass, 1, test::TypicalRow("b.example.cn"), UtcMilliseconds(1'700'000'900'000));
        store->EndPass(pass, UtcMilliseconds(1'700'000'999'000));
        ASSERT_TRUE(store->Flush());
        EXPECT_EQ(store->TakeProblem(), std::nullopt);
    }

    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM pass"), 1);
    EXPECT_EQ(QueryNumber(Database(), "SELECT ended_at_ms FROM pass"), 1'700'000'999'000);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result WHERE pass_id = (SELECT id FROM pass)"), 3);
    // The counts take in the rows finished before the cut.
    EXPECT_EQ(QueryNumber(Database(),
                          "SELECT rows_finished * 1000 + rows_complete * 100 + rows_blocked * 10 + "
                          "rows_failed FROM pass"),
              3201);
    // Once ended, the same pass is still the last over the list, but it comes back with no rows,
    // as there is nothing left to continue.
    read = ReadLastPass(Database(), kList);
    ASSERT_TRUE(read.pass.has_value());
    EXPECT_FALSE(read.pass->cutShort);
    EXPECT_EQ(read.pass->id, recorded);
    EXPECT_TRUE(read.pass->rows.empty());
    // The row continued is in the site's history under the same pass.
    const SiteHistory site = ReadSiteHistory(Database(), test::Gbk("b.example.cn"));
    ASSERT_EQ(site.results.size(), 1u);
    EXPECT_EQ(site.results[0].passId, recorded);
}

// Which pass counts as the last one over the list.
struct LastPassCase {
    const char* name;
    // `record` writes the history; found, cutShort and startedAtMs are what ReadLastPass must
    // give, and the last two are not checked when nothing is found.
    std::function<void(HistoryStore& store)> record;
    bool found;
    bool cutShort;
    std::int64_t startedAtMs;
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const LastPassCase& lastPass, std::ostream* out)
{
    *out << lastPass.name;
}

// Begins a pass and records one row at place 0, but never ends it, so the pass stays cut short
// with that one row.
void CutShort(HistoryStore& store, const PassInfo& info)
{
    store.RecordRow(store.BeginPass(info), 0, test::TypicalRow("a.example.cn"), info.startedAt);
}

// Like CutShort, with the same row, but the pass ends one second after it started.
void Ended(HistoryStore& store, const PassInfo& info)
{
    const HistoryStore::PassId pass = store.BeginPass(info);
    store.RecordRow(pass, 0, test::TypicalRow("a.example.cn"), info.startedAt);
    store.EndPass(pass, info.startedAt + std::chrono::seconds(1));
}

class LastPassChoiceTest : public LastPassTest, public testing::WithParamInterface<LastPassCase> {};

// Starts of 1 and 2 ms order the passes in each case; the expected start tells which of them was
// chosen.
TEST_P(LastPassChoiceTest, IsTheNewestPassOverTheWholeList)
{
    {
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        GetParam().record(*store);
        ASSERT_TRUE(store->Flush());
    }
    const LastPassRead read = ReadLastPass(Database(), kList);
    EXPECT_EQ(read.problem, std::nullopt);
    ASSERT_EQ(read.pass.has_value(), GetParam().found);
    if (!read.pass)
        return;
    EXPECT_EQ(read.pass->cutShort, GetParam().cutShort);
    EXPECT_EQ(read.pass->startedAt, UtcMilliseconds(GetParam().startedAtMs));
    // A cut-short pass brings back its one row; an ended one brings back none.
    EXPECT_EQ(read.pass->rows.size(), GetParam().cutShort ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    History, LastPassChoiceTest,
    testing::Values(
        LastPassCase{"NoPassYet",
                     [](HistoryStore& store) { store.RecordRow(HistoryStore::kNoPass, test::TypicalRow("a.cn"), {}); },
                     false, false, 0},
        LastPassCase{"CutShort", [](HistoryStore& store) { CutShort(store, PassOver(kList, 1)); }, true, true, 1},
        LastPassCase{"EndedAfterACutShortOne",
                     [](HistoryStore& store) {
                         CutShort(store, PassOver(kList, 1));
                         // The ended pass at 2 is newer, so it is the last, and it is not cut
                         // short.
                         Ended(store, PassOver(kList, 2));
                     },
                     true, false, 2},
        LastPassCase{"CutShortAfterAnEndedOne",
                     [](HistoryStore& store) {
                         Ended(store, PassOver(kList, 1));
                         // The order reversed: the newer cut-short pass is the last, though an
                         // ended one came before it.
                         CutShort(store, PassOver(kList, 2));
                     },
                     true, true, 2},
        LastPassCase{"ANewerPassOverAnotherListDoesNotCount",
                     [](HistoryStore& store) {
                         CutShort(store, PassOver(kList, 1));
                         // Newer and ended, but over another list, so the cut-short pass at 1
                         // stays the last over kList.
                         Ended(store, PassOver("/srv/lists/other.txt", 2));
                     },
                     true, true, 1},
        // A retry or a single row's re-run names no list.
        LastPassCase{"ANewerPassOverPartOfTheListDoesNotCount",
                     [](HistoryStore& store) {
                         CutShort(store, PassOver(kList, 1));
                         Ended(store, PassOver("", 2));
                     },
                     true, true, 1},
        LastPassCase{"OnlyPassesOverOtherLists", [](HistoryStore& store) { CutShort(store, PassOver("/x.txt", 1)); },
                     false, false, 0}),
    test::CaseName());

// Reading a file that is not there finds nothing, reports no problem and leaves the directory
// empty: the reader creates no file.
TEST_F(LastPassTest, NoFileMeansNoPassAndNoProblem)
{
    const LastPassRead read = ReadLastPass(Database(), kList);
    EXPECT_FALSE(read.pass.has_value());
    EXPECT_EQ(read.problem, std::nullopt);
    EXPECT_TRUE(directory_.Entries().empty());
}

TEST_F(LastPassTest, AVersion2FileHasNoPassToContinueUntilUpgraded)
{
    {
        SqliteDatabase old;
        ASSERT_EQ(old.Open(Database(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 1000), SQLITE_OK);
        // The version-2 layout: the pass table has counts but no list_file, and the rows table
        // from test::kShippedRowsTable has no list_row. It holds pass 4 with one result.
        const std::string sql = R"sql(
            CREATE TABLE pass (
                id INTEGER PRIMARY KEY,
                started_at_ms INTEGER NOT NULL,
                ended_at_ms INTEGER,
                thread_limit INTEGER NOT NULL,
                lookups TEXT NOT NULL,
                rows_finished INTEGER NOT NULL DEFAULT 0,
                rows_complete INTEGER NOT NULL DEFAULT 0,
                rows_blocked INTEGER NOT NULL DEFAULT 0,
                rows_failed INTEGER NOT NULL DEFAULT 0
            );
)sql" + std::string(test::kShippedRowsTable)
                                + R"sql(
            CREATE INDEX site_result_by_domain ON site_result (domain, finished_at_ms);
            INSERT INTO pass (id, started_at_ms, thread_limit, lookups) VALUES (4, 1600000000000, 5, '快照');
            INSERT INTO site_result VALUES
                (1, 4, 1600000010000, 'www.example.cn', 'seo', '完成', 'answered', '',
                 '', 'not_run', '', '', 'not_run', '', '2020-01-01', 'answered', '', '', 'not_run', '',
                 '', 'not_run', '', '', 'not_run', '', 'seo', 'not_run', '');
            PRAGMA user_version = 2;
        )sql";
        ASSERT_EQ(old.Execute(sql.c_str()), SQLITE_OK) << old.ErrorMessage();
    }
    // The bytes are read before the reader runs, so the comparison after it shows that a read
    // neither upgrades the file nor writes to it in any other way.
    const std::string before = test::ReadBytes(Database());
    LastPassRead read = ReadLastPass(Database(), kList);
    EXPECT_EQ(read.problem, std::nullopt);
    EXPECT_FALSE(read.pass.has_value());
    EXPECT_EQ(test::ReadBytes(Database()), before);

    {
        // Opening a store to write is what brings the file to kHistorySchemaVersion; the pass
        // recorded after that is the first one that names kList.
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        CutShort(*store, PassOver(kList, 1'700'000'000'000));
        ASSERT_TRUE(store->Flush());
    }
    EXPECT_EQ(QueryNumber(Database(), "PRAGMA user_version"), kHistorySchemaVersion);
    // After the upgrade the old pass and its row have no list file or list place, so pass 4 can
    // never be taken as the last pass over kList.
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM pass WHERE list_file IS NULL AND id = 4"), 1);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result WHERE list_row IS NULL"), 1);
    read = ReadLastPass(Database(), kList);
    ASSERT_TRUE(read.pass.has_value());
    EXPECT_TRUE(read.pass->cutShort);
    EXPECT_NE(read.pass->id, 4);
    const SiteHistory site = ReadSiteHistory(Database(), test::Gbk("www.example.cn"));
    ASSERT_EQ(site.results.size(), 1u);
    EXPECT_EQ(site.results[0].passId, 4);
    // The old row stays readable under pass 4, with its snapshot text.
    EXPECT_EQ(site.results[0].row.cells[kColumnSnapshot], test::Gbk("2020-01-01"));
}

// The recorder names the list of a whole-list pass; the plan matches what that pass
// finished to the list as loaded now, and puts it back.
TEST_F(LastPassTest, APassRecordedOverAListIsPlannedAndRestoredRowForRow)
{
    const std::filesystem::path listFile = directory_.Path() / "list.txt";
    // The list as loaded, three rows; the recorder is told of it, and the plan is later checked
    // against copies of it.
    RowStore list;
    list.InsertRows(0, std::vector<SiteListEntry>{{test::Gbk("a.example.cn"), test::Gbk("seo,网站优化,关键词排名")},
                                                  {test::Gbk("b.example.cn"), test::Gbk("k")},
                                                  {test::Gbk("c.example.cn"), test::Gbk("seo,优化")}});
    // c's ranking did not run: cell 8 still shows its keywords.
    RowSnapshot notRanked = TroubledRow("c.example.cn");
    // A ranking that did not run: the cell still holds the keywords text and its outcome is left
    // empty.
    notRanked.cells[kColumnKeywordRanking] = notRanked.keywords;
    notRanked.outcomes[kColumnKeywordRanking] = {};
    {
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        LookupSwitches switches;
        HistoryRecorder recorder(*store, switches);
        // The list is set before the pass starts, so the recorder has the list file to name in the
        // whole-list pass.
        recorder.SetSiteList(PassListFile(listFile), list);
        // Pass 1 covers all three rows; places 2 and 0 finish, place 1 never does, and pass 1 gets
        // no PassEnded, so it stays cut short.
        recorder.PassStarted(1, PassKind::kAllRows, 3);
        recorder.RowFinished(1, 2, notRanked);
        recorder.RowFinished(1, 0, test::TypicalRow("a.example.cn"));
        // A retry names no list, and does not hide the pass before it.
        recorder.PassStarted(2, PassKind::kFailedRows, 3);
        recorder.PassEnded(2);
        ASSERT_TRUE(store->Flush());
    }

    struct Case {
        const char* name;
        std::function<void(RowStore&)> change;
        Continuation::Verdict verdict;
    };
    // Each case starts from its own copy of the list and then changes it: a row added, or row 1's
    // site rewritten.
    for (const Case& testCase :
         {Case{"SameList", [](RowStore&) {}, Continuation::Verdict::kContinue},
          Case{"RowAdded", [](RowStore& rows) { rows.InsertRow(3); }, Continuation::Verdict::kListChanged},
          Case{"DomainChanged", [](RowStore& rows) { rows.WriteCell(1, kColumnSite, "x.example.cn"); },
               Continuation::Verdict::kListChanged}}) {
        SCOPED_TRACE(testCase.name);
        RowStore rows;
        // The copy is rebuilt row by row from the site and keywords, so it holds none of the
        // list's other cells.
        for (int row = 0; row < list.RowCount(); ++row)
            rows.InsertRows(row, std::vector<SiteListEntry>{{list.ReadCell(row, kColumnSite), list.ReadKeywords(row)}});
        testCase.change(rows);
        const Continuation plan = PlanContinuation(Database(), listFile, rows);
        EXPECT_EQ(plan.verdict, testCase.verdict) << plan.problem;
        // Even when the list changed, the plan names the pass it compared against.
        EXPECT_NE(plan.recordedPass, 0);
        if (plan.verdict != Continuation::Verdict::kContinue)
            continue;
        // Places 0 and 2 were finished in pass 1; place 1 was not.
        EXPECT_EQ(plan.FinishedRows(), (std::vector<bool>{true, false, true}));
        // Writes the recorded cells and outcomes of places 0 and 2 back into the rows.
        ASSERT_TRUE(RestoreFinishedRows(rows, plan));
        for (const auto& [place, expected] :
             {std::pair{0, test::TypicalRow("a.example.cn")}, std::pair{2, notRanked}}) {
            const RowSnapshot restored = rows.Snapshot(place);
            EXPECT_EQ(restored.cells, expected.cells) << place;
            EXPECT_EQ(restored.outcomes, expected.outcomes) << place;
        }
        // Row 1 was not finished, so it is left as loaded.
        EXPECT_EQ(rows.Snapshot(1).cells, list.Snapshot(1).cells);
        // What the texts say comes back as such: the row counts as done, its ranking
        // words to the same text, and a ranking that did not run leaves none.
        const RowSnapshot typical = rows.Snapshot(0);
        EXPECT_EQ(typical.status, RowStatus::kDone);
        ASSERT_TRUE(typical.ranking.has_value());
        // The ranking is read back from the restored ranking text: a keyword found gives its page,
        // and one not found gives kNotRanked with 0.
        EXPECT_EQ(*typical.ranking, (Ranking{{"seo", RankState::kPage, 1},
                                             {test::Gbk("网站优化"), RankState::kPage, 3},
                                             {test::Gbk("关键词排名"), RankState::kNotRanked, 0}}));
        // Row 2 takes its status from the status text TroubledRow sets and, with its ranking not
        // run, has no ranking at all.
        EXPECT_EQ(rows.Snapshot(2).status, RowStatus::kPartlyFailed);
        EXPECT_FALSE(rows.Snapshot(2).ranking.has_value());
    }
}

}  // namespace
}  // namespace tarvelo
