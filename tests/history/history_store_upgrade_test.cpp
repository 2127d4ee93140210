/*
 * Checks that opening a history file written in an older layout brings it to kHistorySchemaVersion
 * and keeps its rows. Each test first builds the old file by hand through SqliteDatabase, either
 * from literal CREATE and INSERT statements or by dropping columns from a freshly recorded file
 * and lowering user_version, and closes that connection before HistoryStore::Open sees the file.
 * The store is then used and flushed, and the result is checked from outside with separate queries
 * and ReadSiteHistory, so each check reads what reached the disk. The detail test also records the
 * same rows into a second file in the current layout and compares the two files' detail entries
 * and forms.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "history/history_reader.h"
#include "history/history_schema.h"
#include "history/history_store.h"
#include "history/history_store_fixture.h"
#include "history/history_test_support.h"
#include "history/sqlite_database.h"
#include "support/gbk.h"

// Files an older program made are brought to the current layout on opening.

namespace tarvelo {
namespace {

using history_test::HistoryStoreTest;
using history_test::kCommitOnFlushOnly;
using history_test::QueryString;
using history_test::SomePass;
using test::Cell;
using test::Gbk;
using test::QueryNumber;
using test::UtcMilliseconds;

// A layout-1 file with two passes and six rows, one of them tied to no pass, is upgraded when the
// store opens it, and a pass recorded afterwards lands beside the old rows.
TEST_F(HistoryStoreTest, AVersion1FileIsUpgradedAndKeepsItsRows)
{
    {
        // Scoped so this connection is closed before HistoryStore::Open touches the same file.
        SqliteDatabase old;
        ASSERT_EQ(old.Open(Database(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 1000), SQLITE_OK);
        // The first layout as it was shipped: no counts per pass, no index by domain,
        // and the rollback journal an older SQLite setting may have left.
        const std::string sql = R"sql(
            CREATE TABLE pass (
                id INTEGER PRIMARY KEY,
                started_at_ms INTEGER NOT NULL,
                ended_at_ms INTEGER,
                thread_limit INTEGER NOT NULL,
                lookups TEXT NOT NULL
            );
)sql" + std::string(test::kShippedRowsTable)
                                + R"sql(
            INSERT INTO pass VALUES (7, 1600000000000, 1600000060000, 20, '收录反链');
            INSERT INTO pass VALUES (9, 1600000000500, 1600000070000, 5, '快照');
            INSERT INTO site_result VALUES
                (1, 7, 1600000010000, 'www.example.cn', 'seo', '完成', 'answered', '',
                 '约10', 'answered', '', '20', 'answered', '', '', 'not_run', '', '', 'not_run', '',
                 '', 'not_run', '', '', 'not_run', '', 'seo', 'not_run', ''),
                (2, 7, 1600000020000, 'b.example.cn', 'seo', '被拦截', 'blocked', '验证页',
                 '', 'blocked', '验证页', '', 'blocked', '验证页', '', 'not_run', '', '', 'not_run', '',
                 '', 'not_run', '', '', 'not_run', '', 'seo', 'not_run', ''),
                (3, 7, 1600000030000, 'c.example.cn', 'seo', '部分失败', 'failed', '超时',
                 '', 'failed', '超时', '', 'failed', '超时', '', 'not_run', '', '', 'not_run', '',
                 '', 'not_run', '', '', 'not_run', '', 'seo', 'not_run', ''),
                (4, 9, 1600000015000, 'd.example.cn', 'seo', '完成', 'answered', '',
                 '', 'not_run', '', '', 'not_run', '', '2020-09-13', 'answered', '', '', 'not_run', '',
                 '', 'not_run', '', '', 'not_run', '', 'seo', 'not_run', ''),
                (5, NULL, 1600000016000, 'd.example.cn', 'seo', '完成', 'answered', '',
                 '', 'not_run', '', '', 'not_run', '', '2020-09-13', 'answered', '', '', 'not_run', '',
                 '', 'not_run', '', '', 'not_run', '', 'seo', 'not_run', ''),
                (6, 9, 1600000025000, 'e.example.cn', 'seo', '部分失败', 'failed', '超时',
                 '', 'not_run', '', '', 'not_run', '', '', 'failed', '超时', '', 'not_run', '',
                 '', 'not_run', '', '', 'not_run', '', 'seo', 'not_run', '');
            PRAGMA user_version = 1;
        )sql";
        // The script ends by setting user_version to 1, the number the upgrade has to start from.
        ASSERT_EQ(old.Execute(sql.c_str()), SQLITE_OK) << old.ErrorMessage();
    }

    {
        // Opening the file runs the upgrade; with kCommitOnFlushOnly the new pass reaches the file
        // only at Flush.
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        const HistoryStore::PassId pass = store->BeginPass(SomePass());
        store->RecordRow(pass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'001'000));
        store->EndPass(pass, UtcMilliseconds(1'700'000'002'000));
        ASSERT_TRUE(store->Flush());
        EXPECT_EQ(store->TakeProblem(), std::nullopt);
        // The front-ends are told the upgrade began, with the rows it has to move, and ended.
        const std::optional<std::string> began = store->TakeNotice();
        ASSERT_TRUE(began.has_value());
        // The count covers all six site_result rows, the one with a NULL pass included.
        EXPECT_NE(began->find("6 行"), std::string::npos) << *began;
        // The notice names the file by the same path string Database() returns.
        EXPECT_NE(began->find(Database().string()), std::string::npos) << *began;
        const std::optional<std::string> ended = store->TakeNotice();
        ASSERT_TRUE(ended.has_value());
        EXPECT_NE(ended->find("已升级"), std::string::npos) << *ended;
        // One upgrade gives exactly two notices; a third take finds none.
        EXPECT_EQ(store->TakeNotice(), std::nullopt);
        // Once Flush has returned, the store reports no upgrade still under way.
        EXPECT_TRUE(store->Settled());
        EXPECT_FALSE(store->Upgrading());
    }

    EXPECT_EQ(QueryNumber(Database(), "PRAGMA user_version"), kHistorySchemaVersion);
    // The file written with a rollback journal is left in WAL mode.
    EXPECT_EQ(QueryString(Database(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(QueryNumber(Database(), "PRAGMA auto_vacuum"), 2) << "incremental, after the upgrade's VACUUM";
    // The by-domain index the first layout lacked now exists, exactly once.
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM sqlite_schema WHERE name = 'site_result_by_domain'"), 1);
    // The old passes' counts were made from their own rows, each status in its column;
    // the row of no pass counts nowhere.
    EXPECT_EQ(QueryNumber(Database(),
                          "SELECT rows_finished * 1000 + rows_complete * 100 + rows_blocked * 10 + "
                          "rows_failed FROM pass WHERE id = 7"),
              3111);
    // Each count is one decimal digit of the packed number. Pass 7 owns rows 1 to 3 (完成, 被拦截,
    // 部分失败): 3 finished, 1 complete, 1 blocked and 1 failed make 3111. Pass 9 owns rows 4 and 6
    // (完成, 部分失败), giving 2101. Row 5 adds to neither.
    EXPECT_EQ(QueryNumber(Database(),
                          "SELECT rows_finished * 1000 + rows_complete * 100 + rows_blocked * 10 + "
                          "rows_failed FROM pass WHERE id = 9"),
              2101);
    // Results come newest first: index 0 is the row this test recorded, index 1 the layout-1 row
    // from pass 7.
    const SiteHistory history = ReadSiteHistory(Database(), Gbk("www.example.cn"));
    ASSERT_EQ(history.results.size(), 2u);
    EXPECT_EQ(history.results[1].finishedAt, UtcMilliseconds(1'600'000'010'000));
    EXPECT_EQ(history.results[1].passId, 7);
    // The old cell text reads back as the GBK form of what was stored.
    EXPECT_EQ(history.results[1].row.cells[kColumnInclusion], Gbk("约10"));
    // The row recorded after the upgrade reads back with exactly the cells it was given.
    EXPECT_EQ(history.results[0].row.cells, test::TypicalRow("www.example.cn").cells);
    // Row 6 keeps its pass and its per-cell outcome: the failed outcome in its third cell group is
    // read back as the snapshot cell's.
    const SiteHistory moved = ReadSiteHistory(Database(), Gbk("e.example.cn"));
    ASSERT_EQ(moved.results.size(), 1u);
    EXPECT_EQ(moved.results[0].passId, 9);
    EXPECT_EQ(moved.results[0].row.outcomes[kColumnSnapshot].outcome, Outcome::kFailed);
}

// The upgrade splits old details into shared forms as the recorder does: every detail
// reads back as it was (a proxy's password masked), and the file holds the same forms
// and entries as one whose rows were recorded in the current layout.
struct OldDetailCase {
    // Label shown by SCOPED_TRACE when a case fails.
    const char* name;
    const char* domain;
    // Detail text as the old layout stored it, unmasked.
    const char* detail;
    // What the upgraded file must give back; it is also what the reference file is recorded with.
    const char* readBack;
};

// Old rows whose details are stored in full are upgraded, and the result must match, entry for
// entry and form for form, a file recorded directly in the current layout.
TEST_F(HistoryStoreTest, AnUpgradeSplitsOldDetailsAsTheRecorderWould)
{
    // The cases cover numbers of several lengths and leading zeros, the domain inside and beside
    // other digits, control bytes, a proxy URL carrying a password, an empty detail, and the first
    // wording again with other numbers.
    const std::vector<OldDetailCase> cases = {
        {"TimeAndDomain", "s1.example.cn", "成功（用时 136 毫秒）\nhttp://www.baidu.com/s?wd=site:s1.example.cn",
         "成功（用时 136 毫秒）\nhttp://www.baidu.com/s?wd=site:s1.example.cn"},
        {"LeadingZeroAndLongRun", "s2.example.cn", "用时 007 毫秒，编号 12345678901234，第 0 页",
         "用时 007 毫秒，编号 12345678901234，第 0 页"},
        {"DomainAfterAndInsideDigits", "12.cn", "端口 8812.cn 与 12.cn:80 及 x12.cn12.cn",
         "端口 8812.cn 与 12.cn:80 及 x12.cn12.cn"},
        {"MarkersKeptWhole", "s4.example.cn", "成功\x01\x02 s4.example.cn 5", "成功\x01\x02 s4.example.cn 5"},
        {"ProxyPassword", "s5.example.cn", "libcurl：Unsupported proxy syntax in 'http://alice:S3cretPw@[1]:3128'",
         "libcurl：Unsupported proxy syntax in 'http://alice:***@[1]:3128'"},
        {"NoDetail", "s6.example.cn", "", ""},
        {"SameWordingOtherNumbers", "s7.example.cn",
         "成功（用时 52 毫秒）\nhttp://www.baidu.com/s?wd=site:s7.example.cn",
         "成功（用时 52 毫秒）\nhttp://www.baidu.com/s?wd=site:s7.example.cn"},
    };
    {
        SqliteDatabase old;
        ASSERT_EQ(old.Open(Database(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 1000), SQLITE_OK);
        // The old table is built from kHistoryCellColumns, three columns per cell (text, _outcome,
        // _detail). Cell 0, the domain, is written out by hand ahead of the loop.
        std::string table =
            "CREATE TABLE pass (id INTEGER PRIMARY KEY, started_at_ms INTEGER NOT NULL, ended_at_ms INTEGER, "
            "thread_limit INTEGER NOT NULL, lookups TEXT NOT NULL);"
            "CREATE TABLE site_result (id INTEGER PRIMARY KEY, pass_id INTEGER REFERENCES pass (id), "
            "finished_at_ms INTEGER NOT NULL, domain TEXT NOT NULL, keywords TEXT NOT NULL";
        for (int cell = 1; cell < kColumnCount; ++cell) {
            const std::string name(kHistoryCellColumns[cell]);
            table.append(", ")
                .append(name)
                .append(" TEXT NOT NULL, ")
                .append(name)
                .append("_outcome TEXT NOT NULL, ")
                .append(name)
                .append("_detail TEXT NOT NULL");
        }
        // One pass, id 1, for every inserted row to refer to, and user_version 1 so the store sees
        // layout 1.
        table +=
            "); INSERT INTO pass VALUES (1, 1600000000000, 1600000060000, 20, '收录反链'); PRAGMA user_version = 1;";
        ASSERT_EQ(old.Execute(table.c_str()), SQLITE_OK) << old.ErrorMessage();
        // One statement serves every case: ?1 binds the domain and ?2 the detail, which appears
        // twice in the VALUES list.
        SqliteStatement insert;
        // The detail in the inclusion cell and again in the ranking cell, where it shares the form.
        ASSERT_EQ(old.Prepare("INSERT INTO site_result VALUES (NULL, 1, 1600000010000, ?1, 'seo', "
                              "'部分失败', 'failed', '', '', 'failed', ?2, '', 'not_run', '', '', 'not_run', '', "
                              "'', 'not_run', '', '', 'not_run', '', '', 'not_run', '', '', 'failed', ?2)",
                              insert),
                  SQLITE_OK)
            << old.ErrorMessage();
        for (const OldDetailCase& oldCase : cases) {
            // Reset lets the statement, already stepped for the previous case, run again with new
            // bindings.
            insert.Reset();
            insert.Bind(1, std::string_view(oldCase.domain));
            insert.Bind(2, std::string_view(oldCase.detail));
            // A plain INSERT yields no rows, so a successful step ends in SQLITE_DONE.
            ASSERT_EQ(insert.Step(), SQLITE_DONE) << old.ErrorMessage();
        }
    }
    // Reference file, filled by the current recorder with the same rows in the same order.
    const std::filesystem::path recorded = directory_.Path() / "recorded.db";
    {
        // Opening upgrades the file; Flush with no pass begun commits the upgrade on its own.
        auto upgraded = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        ASSERT_TRUE(upgraded->Flush());
        EXPECT_EQ(upgraded->TakeProblem(), std::nullopt);
        auto store = HistoryStore::Open(recorded, kCommitOnFlushOnly);
        const HistoryStore::PassId pass = store->BeginPass(SomePass());
        for (const OldDetailCase& oldCase : cases) {
            // Cells follow MakeRow's order: status first, inclusion second and ranking last, the
            // same places the old row held the detail. readBack is passed instead of detail, so
            // the reference file never holds the unmasked password.
            const RowSnapshot row = test::MakeRow(
                oldCase.domain, "seo",
                {Cell{"部分失败", Outcome::kFailed}, Cell{"", Outcome::kFailed, oldCase.readBack},
                 Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kNotRun},
                 Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kFailed, oldCase.readBack}});
            store->RecordRow(pass, row, UtcMilliseconds(1'700'000'001'000));
        }
        ASSERT_TRUE(store->Flush());
    }
    ASSERT_EQ(QueryNumber(Database(), "PRAGMA user_version"), kHistorySchemaVersion);
    for (const OldDetailCase& oldCase : cases) {
        SCOPED_TRACE(oldCase.name);
        const SiteHistory history = ReadSiteHistory(Database(), Gbk(oldCase.domain));
        ASSERT_EQ(history.problem, std::nullopt);
        ASSERT_EQ(history.results.size(), 1u);
        const RowSnapshot& row = history.results[0].row;
        // Both cells that carried the detail must read back the same text, even though they now
        // share one form.
        EXPECT_EQ(row.outcomes[kColumnInclusion], (CellOutcome{Outcome::kFailed, oldCase.readBack}));
        EXPECT_EQ(row.outcomes[kColumnKeywordRanking], (CellOutcome{Outcome::kFailed, oldCase.readBack}));
        // A cell that did not run reads back with an empty detail.
        EXPECT_EQ(row.outcomes[kColumnSnapshot], (CellOutcome{Outcome::kNotRun, ""}));
    }
    // Joined in id order, so the two files must agree on each row's details value and on the order
    // of the rows.
    const char* const kEntries =
        "SELECT group_concat(details, ' | ') FROM (SELECT details FROM site_result ORDER BY id)";
    // Forms are also compared in id order, so the upgrade must create them in the same order the
    // recorder does.
    const char* const kForms = "SELECT group_concat(form, ' | ') FROM (SELECT form FROM detail_form ORDER BY id)";
    EXPECT_EQ(QueryString(Database(), kEntries), QueryString(recorded, kEntries));
    EXPECT_EQ(QueryString(Database(), kForms), QueryString(recorded, kForms));
    // The first and last cases share one wording.
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM detail_form"), 5);
    // Nor does the old row's password stay anywhere in the file, a free page included.
    for (const char* suffix : {"", "-wal"}) {
        // The raw bytes of the main file and of its WAL are searched; a WAL that is not there
        // reads as empty.
        std::ifstream file(Database().string() + suffix, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("S3cretPw"), std::string::npos) << "tarvelo.db" << suffix;
    }
}

}  // namespace
}  // namespace tarvelo

namespace tarvelo {
namespace {

using history_test::HistoryStoreTest;
using history_test::kCommitOnFlushOnly;
using history_test::SomePass;
using test::QueryNumber;
using test::UtcMilliseconds;

// Layout 5 had no page rules per row, no suspect mark and no carried-on mark per pass.
TEST_F(HistoryStoreTest, ALayout5FileGainsTheRulesAndPassMarksAndKeepsItsRows)
{
    {
        // A row is first recorded in the current layout, so the file has a real pass and row
        // before being cut back.
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        const HistoryStore::PassId pass = store->BeginPass(SomePass());
        store->RecordRow(pass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'001'000));
        store->EndPass(pass, UtcMilliseconds(1'700'000'002'000));
        ASSERT_TRUE(store->Flush());
    }
    {
        SqliteDatabase old;
        // Opened without SQLITE_OPEN_CREATE: the file recorded above must already exist.
        ASSERT_EQ(old.Open(Database(), SQLITE_OPEN_READWRITE, 1000), SQLITE_OK);
        // Dropping the newer columns and setting user_version to 5 makes the file look the way
        // layout 5 left it.
        ASSERT_EQ(
            old.Execute("ALTER TABLE site_result DROP COLUMN rules; ALTER TABLE pass DROP COLUMN suspect; "
                        "ALTER TABLE pass DROP COLUMN carried_by_pid; ALTER TABLE pass DROP COLUMN carried_at_ms; "
                        "PRAGMA user_version = 5"),
            SQLITE_OK);
    }
    {
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        // The rules name is set before the row is recorded, so only the new row carries it.
        store->SetRulesName("2020");
        // This pass is never ended; Flush still commits it, so the checks below see both passes.
        const HistoryStore::PassId pass = store->BeginPass(SomePass(1'700'000'100'000));
        store->RecordRow(pass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'101'000));
        ASSERT_TRUE(store->Flush());
        EXPECT_EQ(store->TakeProblem(), std::nullopt);
    }
    EXPECT_EQ(QueryNumber(Database(), "PRAGMA user_version"), kHistorySchemaVersion);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"), 2) << "the older row is kept";
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result WHERE rules IS NULL"), 1)
        << "a row from before says nothing of its rules";
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result WHERE rules = '2020'"), 1);
    // No pass, old or new, comes out of the upgrade marked suspect.
    EXPECT_EQ(QueryNumber(Database(), "SELECT sum(suspect) FROM pass"), 0);
    // Neither pass has a carried-on process recorded.
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(carried_by_pid) FROM pass"), 0);
}

}  // namespace
}  // namespace tarvelo
