#include "history/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "files/run_directory.h"
#include "history/history_prune.h"
#include "history/history_reader.h"
#include "history/history_schema.h"
#include "history/history_test_support.h"
#include "history/last_pass.h"
#include "history/sqlite_database.h"
#include "support/bounded_wait.h"
#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using test::Cell;
using test::FinishesWithin;
using test::FullDisk;
using test::Gbk;
using test::QueryNumber;
using test::UtcMilliseconds;

// Long enough that only Flush() commits, so a test decides when batches are written.
constexpr HistoryStoreOptions kCommitOnFlushOnly{std::chrono::hours(1)};

PassInfo SomePass(std::int64_t startedAtMs = 1'700'000'000'000)
{
    return {UtcMilliseconds(startedAtMs),
            100,
            {Lookup::kInclusionBacklinks, Lookup::kSnapshotDate, Lookup::kKeywordRanking}};
}

std::string QueryString(const std::filesystem::path& database, const char* sql)
{
    SqliteDatabase connection;
    EXPECT_EQ(connection.Open(database, SQLITE_OPEN_READONLY, 1000), SQLITE_OK);
    std::string value;
    EXPECT_EQ(connection.QueryText(sql, value), SQLITE_OK) << sql;
    return value;
}

class HistoryStoreTest : public testing::Test {
protected:
    std::filesystem::path Database() const { return directory_.Path() / "tarvelo.db"; }

    test::TemporaryDirectory directory_;
};

TEST_F(HistoryStoreTest, RowsComeBackAsRecordedNewestFirst)
{
    const RowSnapshot older = test::TypicalRow("www.example.cn");
    const RowSnapshot newer = test::MakeRow(
        "www.example.cn", "seo,优化",
        {Cell{"被拦截", Outcome::kBlocked, "被拦截：搜索引擎返回了安全验证页"},
         Cell{"", Outcome::kBlocked, "被拦截：搜索引擎返回了安全验证页（→ https://wappass.baidu.com/static/captcha/）"},
         Cell{"", Outcome::kFailed, "失败：连接超时（用时 15000 毫秒）"}, Cell{"无", Outcome::kAbsent},
         Cell{"", Outcome::kNotRun}, Cell{"", Outcome::kNotRun}, Cell{"203.0.113.27"},
         Cell{"seo【1】页 优化【失败】 ", Outcome::kFailed, "失败：无法解析主机名 www.baidu.com"}});
    {
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        const HistoryStore::PassId pass = store->BeginPass(SomePass());
        store->RecordRow(pass, older, UtcMilliseconds(1'700'000'001'000));
        store->RecordRow(pass, test::TypicalRow("other.example.cn"), UtcMilliseconds(1'700'000'001'500));
        store->RecordRow(pass, newer, UtcMilliseconds(1'700'000'002'000));
        store->EndPass(pass, UtcMilliseconds(1'700'000'003'000));
        // A re-run of one row outside any pass.
        store->RecordRow(HistoryStore::kNoPass, older, UtcMilliseconds(1'700'000'009'000));
        ASSERT_TRUE(store->Flush());
        EXPECT_EQ(store->TakeProblem(), std::nullopt);
    }

    const SiteHistory history = ReadSiteHistory(Database(), Gbk("www.example.cn"));
    ASSERT_EQ(history.problem, std::nullopt);
    ASSERT_EQ(history.results.size(), 3u);
    EXPECT_EQ(history.results[0].finishedAt, UtcMilliseconds(1'700'000'009'000));
    EXPECT_EQ(history.results[0].passId, 0);
    EXPECT_EQ(history.results[1].finishedAt, UtcMilliseconds(1'700'000'002'000));
    EXPECT_EQ(history.results[2].finishedAt, UtcMilliseconds(1'700'000'001'000));
    EXPECT_EQ(history.results[1].passId, history.results[2].passId);
    EXPECT_NE(history.results[1].passId, 0);
    for (const auto& [index, expected] : {std::pair{0, &older}, std::pair{1, &newer}, std::pair{2, &older}}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(history.results[index].row.cells, expected->cells);
        EXPECT_EQ(history.results[index].row.keywords, expected->keywords);
        for (int column = 1; column < kColumnCount; ++column)
            EXPECT_EQ(history.results[index].row.outcomes[column], expected->outcomes[column]) << column;
    }

    // The file holds UTF-8, readable by any SQLite tool.
    EXPECT_EQ(QueryString(Database(), "SELECT status FROM site_result WHERE outcomes & 7 = 3"), "被拦截");
    EXPECT_EQ(QueryString(Database(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(QueryNumber(Database(), "PRAGMA user_version"), kHistorySchemaVersion);
    EXPECT_EQ(QueryNumber(Database(), "SELECT started_at_ms FROM pass"), 1'700'000'000'000);
    EXPECT_EQ(QueryNumber(Database(), "SELECT ended_at_ms FROM pass"), 1'700'000'003'000);
    EXPECT_EQ(QueryNumber(Database(), "SELECT thread_limit FROM pass"), 100);
    EXPECT_EQ(QueryString(Database(), "SELECT lookups FROM pass"), "收录反链,快照,关键字排名");
    EXPECT_EQ(QueryNumber(Database(), "SELECT rows_finished FROM pass"), 3);
    EXPECT_EQ(QueryNumber(Database(), "SELECT rows_complete FROM pass"), 2);
    EXPECT_EQ(QueryNumber(Database(), "SELECT rows_blocked FROM pass"), 1);
    EXPECT_EQ(QueryNumber(Database(), "SELECT rows_failed FROM pass"), 0);
}

// A row keeps only what cannot be rebuilt, yet every reader gets back exactly the row
// that was recorded: texts, outcomes and details of answered, absent, blocked, failed
// and untouched cells, details with the domain, numbers, a leading zero, long digit
// runs and the very characters the compact form uses as its marks.
TEST_F(HistoryStoreTest, EveryReaderGetsBackTheRowAsRecorded)
{
    const std::string domain = "site21.example";
    const RowSnapshot row = test::MakeRow(
        domain, "优化21-1,优化21-2",
        {Cell{"部分失败", Outcome::kFailed,
              "快照：失败：连接超时（用时 15000 毫秒）\n网站ip：被拦截：服务拒绝了请求（HTTP 403）"},
         Cell{"约1,230", Outcome::kAnswered, "成功（用时 136 毫秒）\nhttp://www.baidu.com/s?wd=site:site21.example"},
         Cell{"", Outcome::kAbsent,
              "无结果：页面上没有反链数（用时 007 毫秒）\nhttp://www.baidu.com/s?wd=domain:site21.example"},
         Cell{"", Outcome::kFailed, "失败：连接超时（用时 15000 毫秒）\nhttp://www.baidu.com/s?wd=site21.example&pn=0"},
         Cell{"", Outcome::kNotRun}, Cell{"1,234", Outcome::kAnswered, "成功\x01\x02 site21.example 12345678901234"},
         Cell{"", Outcome::kBlocked,
              "被拦截：服务拒绝了请求（HTTP 403）（http://10.0.21.21:8080/ip?q=site21.example）"},
         Cell{"优化21-1【1】页 ", Outcome::kAnswered, "成功：已查完每个关键字"}});
    {
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        PassInfo info = SomePass();
        info.listFile = "/lists/配置.txt";
        info.listKey = "2:abc";
        const HistoryStore::PassId pass = store->BeginPass(info);
        store->RecordRow(pass, 0, row, UtcMilliseconds(1'700'000'001'000));
        store->RecordRow(pass, 1, test::TypicalRow("other.example.cn"), UtcMilliseconds(1'700'000'001'500));
        ASSERT_TRUE(store->Flush());
    }
    const auto expectSame = [&](const RowSnapshot& read) {
        EXPECT_EQ(read.cells, row.cells);
        EXPECT_EQ(read.keywords, row.keywords);
        for (int column = 1; column < kColumnCount; ++column)
            EXPECT_EQ(read.outcomes[column], row.outcomes[column]) << column;
    };
    const SiteHistory history = ReadSiteHistory(Database(), Gbk(domain));
    ASSERT_EQ(history.problem, std::nullopt);
    ASSERT_EQ(history.results.size(), 1u);
    expectSame(history.results[0].row);

    const LastPassRead last = ReadLastPass(Database(), "/lists/配置.txt");
    ASSERT_EQ(last.problem, std::nullopt);
    ASSERT_TRUE(last.pass.has_value());
    ASSERT_EQ(last.pass->rows.size(), 2u);
    EXPECT_EQ(last.pass->rows[0].listRow, 0);
    expectSame(last.pass->rows[0].row);
    EXPECT_EQ(last.pass->rows[1].row.cells, test::TypicalRow("other.example.cn").cells);
}

// Pruning keeps the passes younger than keep_days and drops older ones with all their
// rows (and rows of no pass as old); the file gives the space back.
TEST_F(HistoryStoreTest, PruningDropsOldPassesWithTheirRowsAndShrinksTheFile)
{
    constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;
    const std::int64_t now = 1'700'000'000'000;
    {
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        const HistoryStore::PassId old = store->BeginPass(SomePass(now - 100 * kDay));
        for (int row = 0; row < 3000; ++row)
            store->RecordRow(old, test::TypicalRow("old" + std::to_string(row) + ".example.cn"),
                             UtcMilliseconds(now - 100 * kDay + row));
        store->EndPass(old, UtcMilliseconds(now - 99 * kDay));
        store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("www.example.cn"), UtcMilliseconds(now - 50 * kDay));
        const HistoryStore::PassId recent = store->BeginPass(SomePass(now - 10 * kDay));
        store->RecordRow(recent, test::TypicalRow("www.example.cn"), UtcMilliseconds(now - 10 * kDay + 1));
        store->EndPass(recent, UtcMilliseconds(now - 10 * kDay + 2));
        ASSERT_TRUE(store->Flush());
    }
    EXPECT_EQ(QueryNumber(Database(), "PRAGMA auto_vacuum"), 2) << "incremental";

    PruneResult kept = PruneHistory(Database(), 0, UtcMilliseconds(now));
    EXPECT_EQ(kept.problem, std::nullopt);
    EXPECT_EQ(kept.passes, 0);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"), 3002) << "0 keeps all";
    kept = PruneHistory(Database(), 365, UtcMilliseconds(now));
    EXPECT_EQ(kept.passes, 0);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"), 3002);

    const std::int64_t pagesBefore = QueryNumber(Database(), "PRAGMA page_count");
    const PruneResult pruned = PruneHistory(Database(), 30, UtcMilliseconds(now));
    ASSERT_EQ(pruned.problem, std::nullopt);
    EXPECT_EQ(pruned.passes, 1);
    EXPECT_EQ(pruned.rows, 3001);
    EXPECT_NE(DescribePrune(pruned, 30).find("1 次查询，共 3001 行"), std::string::npos) << DescribePrune(pruned, 30);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM pass"), 1);
    EXPECT_EQ(QueryNumber(Database(), "SELECT started_at_ms FROM pass"), now - 10 * kDay);
    const SiteHistory history = ReadSiteHistory(Database(), Gbk("www.example.cn"));
    ASSERT_EQ(history.results.size(), 1u);
    EXPECT_EQ(history.results[0].finishedAt, UtcMilliseconds(now - 10 * kDay + 1));
    EXPECT_TRUE(ReadSiteHistory(Database(), Gbk("old7.example.cn")).results.empty());
    EXPECT_LT(QueryNumber(Database(), "PRAGMA page_count"), pagesBefore / 4);
}

TEST_F(HistoryStoreTest, AnotherRunAddsToTheSameFile)
{
    for (int run = 0; run < 2; ++run) {
        auto store = HistoryStore::Open(Database());
        const HistoryStore::PassId pass = store->BeginPass(SomePass());
        store->RecordRow(pass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000 + run));
        store->EndPass(pass, UtcMilliseconds(1'700'000'100'000));
    }
    // Everything was checkpointed into the file and its journal files went with the store.
    EXPECT_EQ(directory_.Entries(), std::vector<std::string>{"tarvelo.db"});
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(DISTINCT id) FROM pass"), 2);
    const SiteHistory history = ReadSiteHistory(Database(), Gbk("www.example.cn"));
    ASSERT_EQ(history.results.size(), 2u);
    EXPECT_NE(history.results[0].passId, history.results[1].passId);
}

// Rows from before libcurl's words were masked come back masked.
TEST_F(HistoryStoreTest, AnOldDetailWithAProxyPasswordReadsMasked)
{
    {
        auto store = HistoryStore::Open(Database());
        const HistoryStore::PassId pass = store->BeginPass(SomePass());
        RowSnapshot row = test::TypicalRow("www.example.cn");
        row.outcomes[kColumnInclusion] = {Outcome::kFailed,
                                          "失败：无法解析主机名 www.baidu.com\nlibcurl：Unsupported proxy syntax in "
                                          "'http://alice:S3cretPw@[1]:3128'"};
        store->RecordRow(pass, row, UtcMilliseconds(1'700'000'000'000));
        store->EndPass(pass, UtcMilliseconds(1'700'000'100'000));
    }
    const SiteHistory history = ReadSiteHistory(Database(), Gbk("www.example.cn"));
    ASSERT_EQ(history.results.size(), 1u);
    EXPECT_EQ(history.results[0].row.outcomes[kColumnInclusion].detail,
              "失败：无法解析主机名 www.baidu.com\nlibcurl：Unsupported proxy syntax in 'http://alice:***@[1]:3128'");
}

TEST_F(HistoryStoreTest, NothingRecordedReadsAsNoHistory)
{
    SiteHistory history = ReadSiteHistory(Database(), Gbk("www.example.cn"));
    EXPECT_TRUE(history.results.empty());
    EXPECT_EQ(history.problem, std::nullopt);
    EXPECT_TRUE(directory_.Entries().empty()) << "reading must not create the file";

    HistoryStore::Open(Database())->Flush();
    history = ReadSiteHistory(Database(), Gbk("www.example.cn"));
    EXPECT_TRUE(history.results.empty());
    EXPECT_EQ(history.problem, std::nullopt);
}

TEST_F(HistoryStoreTest, TheFileAppearsOnlyWhenSomethingIsRecorded)
{
    HistoryStore::Open(Database());
    EXPECT_TRUE(directory_.Entries().empty());
}

TEST(HistoryStore, WithoutAPathNothingIsRecordedAndTheUserIsTold)
{
    // What HistoryDatabasePath() gives when the program's own directory is unknown.
    auto store = HistoryStore::Open({});
    store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000));
    EXPECT_FALSE(store->Flush());
    const std::optional<std::string> problem = store->TakeProblem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("无法打开或创建"), std::string::npos) << *problem;
    EXPECT_EQ(store->Statistics().rowsNotRecorded, 1u);
}

TEST_F(HistoryStoreTest, AVersion1FileIsUpgradedAndKeepsItsRows)
{
    {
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
        ASSERT_EQ(old.Execute(sql.c_str()), SQLITE_OK) << old.ErrorMessage();
    }

    {
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        const HistoryStore::PassId pass = store->BeginPass(SomePass());
        store->RecordRow(pass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'001'000));
        store->EndPass(pass, UtcMilliseconds(1'700'000'002'000));
        ASSERT_TRUE(store->Flush());
        EXPECT_EQ(store->TakeProblem(), std::nullopt);
        // The front-ends are told the upgrade began, with the rows it has to move, and ended.
        const std::optional<std::string> began = store->TakeNotice();
        ASSERT_TRUE(began.has_value());
        EXPECT_NE(began->find("6 行"), std::string::npos) << *began;
        EXPECT_NE(began->find(Database().string()), std::string::npos) << *began;
        const std::optional<std::string> ended = store->TakeNotice();
        ASSERT_TRUE(ended.has_value());
        EXPECT_NE(ended->find("已升级"), std::string::npos) << *ended;
        EXPECT_EQ(store->TakeNotice(), std::nullopt);
        EXPECT_TRUE(store->Settled());
        EXPECT_FALSE(store->Upgrading());
    }

    EXPECT_EQ(QueryNumber(Database(), "PRAGMA user_version"), kHistorySchemaVersion);
    EXPECT_EQ(QueryString(Database(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(QueryNumber(Database(), "PRAGMA auto_vacuum"), 2) << "incremental, after the upgrade's VACUUM";
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM sqlite_schema WHERE name = 'site_result_by_domain'"), 1);
    // The old passes' counts were made from their own rows, each status in its column;
    // the row of no pass counts nowhere.
    EXPECT_EQ(QueryNumber(Database(),
                          "SELECT rows_finished * 1000 + rows_complete * 100 + rows_blocked * 10 + "
                          "rows_failed FROM pass WHERE id = 7"),
              3111);
    EXPECT_EQ(QueryNumber(Database(),
                          "SELECT rows_finished * 1000 + rows_complete * 100 + rows_blocked * 10 + "
                          "rows_failed FROM pass WHERE id = 9"),
              2101);
    const SiteHistory history = ReadSiteHistory(Database(), Gbk("www.example.cn"));
    ASSERT_EQ(history.results.size(), 2u);
    EXPECT_EQ(history.results[1].finishedAt, UtcMilliseconds(1'600'000'010'000));
    EXPECT_EQ(history.results[1].passId, 7);
    EXPECT_EQ(history.results[1].row.cells[kColumnInclusion], Gbk("约10"));
    EXPECT_EQ(history.results[0].row.cells, test::TypicalRow("www.example.cn").cells);
    const SiteHistory moved = ReadSiteHistory(Database(), Gbk("e.example.cn"));
    ASSERT_EQ(moved.results.size(), 1u);
    EXPECT_EQ(moved.results[0].passId, 9);
    EXPECT_EQ(moved.results[0].row.outcomes[kColumnSnapshot].outcome, Outcome::kFailed);
}

// The upgrade splits old details into shared forms as the recorder does: every detail
// reads back as it was (a proxy's password masked), and the file holds the same forms
// and entries as one whose rows were recorded in the current layout.
struct OldDetailCase {
    const char* name;
    const char* domain;
    const char* detail;
    const char* readBack;
};

TEST_F(HistoryStoreTest, AnUpgradeSplitsOldDetailsAsTheRecorderWould)
{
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
        table +=
            "); INSERT INTO pass VALUES (1, 1600000000000, 1600000060000, 20, '收录反链'); PRAGMA user_version = 1;";
        ASSERT_EQ(old.Execute(table.c_str()), SQLITE_OK) << old.ErrorMessage();
        SqliteStatement insert;
        // The detail in the inclusion cell and again in the ranking cell, where it shares the form.
        ASSERT_EQ(old.Prepare("INSERT INTO site_result VALUES (NULL, 1, 1600000010000, ?1, 'seo', "
                              "'部分失败', 'failed', '', '', 'failed', ?2, '', 'not_run', '', '', 'not_run', '', "
                              "'', 'not_run', '', '', 'not_run', '', '', 'not_run', '', '', 'failed', ?2)",
                              insert),
                  SQLITE_OK)
            << old.ErrorMessage();
        for (const OldDetailCase& oldCase : cases) {
            insert.Reset();
            insert.Bind(1, std::string_view(oldCase.domain));
            insert.Bind(2, std::string_view(oldCase.detail));
            ASSERT_EQ(insert.Step(), SQLITE_DONE) << old.ErrorMessage();
        }
    }
    const std::filesystem::path recorded = directory_.Path() / "recorded.db";
    {
        auto upgraded = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        ASSERT_TRUE(upgraded->Flush());
        EXPECT_EQ(upgraded->TakeProblem(), std::nullopt);
        auto store = HistoryStore::Open(recorded, kCommitOnFlushOnly);
        const HistoryStore::PassId pass = store->BeginPass(SomePass());
        for (const OldDetailCase& oldCase : cases) {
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
        EXPECT_EQ(row.outcomes[kColumnInclusion], (CellOutcome{Outcome::kFailed, oldCase.readBack}));
        EXPECT_EQ(row.outcomes[kColumnKeywordRanking], (CellOutcome{Outcome::kFailed, oldCase.readBack}));
        EXPECT_EQ(row.outcomes[kColumnSnapshot], (CellOutcome{Outcome::kNotRun, ""}));
    }
    const char* const kEntries =
        "SELECT group_concat(details, ' | ') FROM (SELECT details FROM site_result ORDER BY id)";
    const char* const kForms = "SELECT group_concat(form, ' | ') FROM (SELECT form FROM detail_form ORDER BY id)";
    EXPECT_EQ(QueryString(Database(), kEntries), QueryString(recorded, kEntries));
    EXPECT_EQ(QueryString(Database(), kForms), QueryString(recorded, kForms));
    // The first and last cases share one wording.
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM detail_form"), 5);
    // Nor does the old row's password stay anywhere in the file, a free page included.
    for (const char* suffix : {"", "-wal"}) {
        std::ifstream file(Database().string() + suffix, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find("S3cretPw"), std::string::npos) << "tarvelo.db" << suffix;
    }
}

TEST_F(HistoryStoreTest, ManyWorkersAtOnceLoseNoRowAndShareOneCommit)
{
    constexpr int kThreads = 8;
    constexpr int kRowsEach = 250;
    auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
    ASSERT_TRUE(store->Flush());  // the file is set up before the rows come
    const HistoryStore::PassId pass = store->BeginPass(SomePass());
    std::vector<std::thread> workers;
    workers.reserve(kThreads);
    for (int worker = 0; worker < kThreads; ++worker) {
        workers.emplace_back([&, worker] {
            for (int row = 0; row < kRowsEach; ++row) {
                store->RecordRow(pass, test::TypicalRow("w" + std::to_string(worker) + ".example.cn"),
                                 UtcMilliseconds(1'700'000'000'000 + row));
            }
        });
    }
    test::JoinWithin(workers, 20s, "the workers recording rows");
    store->EndPass(pass, UtcMilliseconds(1'700'000'100'000));
    ASSERT_TRUE(store->Flush());

    const HistoryStoreStatistics statistics = store->Statistics();
    EXPECT_EQ(statistics.rowsRecorded, static_cast<std::uint64_t>(kThreads * kRowsEach));
    EXPECT_EQ(statistics.rowsNotRecorded, 0u);
    EXPECT_EQ(statistics.commits, 1u);
    EXPECT_EQ(QueryNumber(Database(), "SELECT rows_finished FROM pass"), kThreads * kRowsEach);
    for (int worker = 0; worker < kThreads; ++worker) {
        const SiteHistory history = ReadSiteHistory(Database(), Gbk("w" + std::to_string(worker) + ".example.cn"));
        std::set<std::chrono::system_clock::time_point> times;
        for (const SiteResult& result : history.results)
            times.insert(result.finishedAt);
        EXPECT_EQ(times.size(), static_cast<std::size_t>(kRowsEach)) << "worker " << worker;
    }
}

TEST_F(HistoryStoreTest, RowsReachTheFileWithinTheIntervalWithoutFlush)
{
    auto store = HistoryStore::Open(Database(), {std::chrono::milliseconds(200)});
    store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000));
    // Another connection sees the row once the writer committed it on its own.
    bool seen = false;
    for (int poll = 0; poll < 200 && !seen; ++poll) {
        std::this_thread::sleep_for(50ms);
        seen = !ReadSiteHistory(Database(), Gbk("www.example.cn")).results.empty();
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(store->Statistics().commits, 1u);
}

TEST_F(HistoryStoreTest, ALockedFileHoldsRowsBackUntilItIsFree)
{
    HistoryStore::Open(Database())->Flush();
    SqliteDatabase other;
    ASSERT_EQ(other.Open(Database(), SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
    ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);

    auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
    HistoryStore::PassId pass = HistoryStore::kNoPass;
    FinishesWithin(
        20s,
        [&] {
            pass = store->BeginPass(SomePass());
            for (int row = 0; row < 200; ++row)
                store->RecordRow(pass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000 + row));
            store->EndPass(pass, UtcMilliseconds(1'700'000'100'000));
        },
        "recording while the file is locked");
    EXPECT_FALSE(store->Flush());
    const std::optional<std::string> problem = store->TakeProblem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("锁定"), std::string::npos) << *problem;
    EXPECT_NE(problem->find("200 行结果暂未写入"), std::string::npos) << *problem;
    EXPECT_EQ(store->TakeProblem(), std::nullopt) << "told once";

    ASSERT_EQ(other.Execute("COMMIT"), SQLITE_OK);
    EXPECT_TRUE(store->Flush());
    EXPECT_EQ(store->Statistics().rowsRecorded, 200u);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"), 200);
    EXPECT_EQ(QueryNumber(Database(), "SELECT rows_finished FROM pass"), 200);
    EXPECT_EQ(store->TakeProblem(), std::nullopt);
}

TEST_F(HistoryStoreTest, RowsPastTheMemoryLimitAreCountedAndTold)
{
    HistoryStore::Open(Database())->Flush();
    SqliteDatabase other;
    ASSERT_EQ(other.Open(Database(), SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
    ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);

    auto store = HistoryStore::Open(Database(), {std::chrono::hours(1), std::size_t{16} * 1024});
    for (int row = 0; row < 300; ++row)
        store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("www.example.cn"),
                         UtcMilliseconds(1'700'000'000'000 + row));
    const HistoryStoreStatistics held = store->Statistics();
    EXPECT_GT(held.rowsNotRecorded, 0u);
    EXPECT_LT(held.rowsNotRecorded, 300u);

    ASSERT_EQ(other.Execute("COMMIT"), SQLITE_OK);
    EXPECT_FALSE(store->Flush()) << "some rows are lost for good";
    const HistoryStoreStatistics after = store->Statistics();
    EXPECT_EQ(after.rowsRecorded + after.rowsNotRecorded, 300u);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"),
              static_cast<std::int64_t>(after.rowsRecorded));
    const std::optional<std::string> problem = store->TakeProblem();
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find(std::to_string(after.rowsNotRecorded) + " 行结果没有记入历史"), std::string::npos)
        << *problem;
}

TEST_F(HistoryStoreTest, ClosingWhileLockedGivesUpWithinSeconds)
{
    HistoryStore::Open(Database())->Flush();
    SqliteDatabase other;
    ASSERT_EQ(other.Open(Database(), SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
    ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);

    auto store = HistoryStore::Open(Database());
    store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000));
    FinishesWithin(
        20s, [&] { store.reset(); }, "closing the store");
    ASSERT_EQ(other.Execute("COMMIT"), SQLITE_OK);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"), 0);
}

// What stops the writer, and whether it passes while the caller waits.
enum class Fault { kLocked, kDiskFull, kReadOnly };

struct EndCase {
    const char* name;
    Fault fault;
    bool passesDuringTheWait;
    const char* reason;  // in the message about the rows, and HoldingReason() while held
};

class HistoryStoreEndTest : public testing::TestWithParam<EndCase> {
protected:
    std::filesystem::path Database() const { return directory_.Path() / "tarvelo.db"; }

    test::TemporaryDirectory directory_;
};

// Whatever the fault, every row handed over ends up in the file or in Close()'s count,
// never neither, and the last word on it says only what became of it.
TEST_P(HistoryStoreEndTest, EveryRowIsInTheFileOrCountedAsNotRecorded)
{
    const EndCase& testCase = GetParam();
    HistoryStore::Open(Database())->Flush();
    FullDisk fullDisk(Database());
    SqliteDatabase other;
    switch (testCase.fault) {
    case Fault::kLocked:
        ASSERT_EQ(other.Open(Database(), SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
        ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);
        break;
    case Fault::kDiskFull:
        FullDisk::Set(true);
        break;
    case Fault::kReadOnly:
        std::filesystem::permissions(Database(), std::filesystem::perms::owner_read);
        break;
    }
    const std::string bytesBefore = test::ReadBytes(Database());

    constexpr std::uint64_t kRows = 200;
    auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
    const HistoryStore::PassId pass = store->BeginPass(SomePass());
    for (std::uint64_t row = 0; row < kRows; ++row)
        store->RecordRow(pass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000));
    store->EndPass(pass, UtcMilliseconds(1'700'000'100'000));

    // Waits, in bounded slices, until the writer has met the fault (a lock takes the
    // database's own second of waiting to show).
    bool written = false;
    for (int slice = 0; slice < 200 && !written && !store->HoldingReason(); ++slice)
        written = store->WaitUntilWritten(100ms);
    if (testCase.fault == Fault::kReadOnly) {
        // Nothing to wait for: recording stopped, and the rows are counted already.
        EXPECT_TRUE(written);
        EXPECT_EQ(store->RowsHeld(), 0u);
    } else {
        EXPECT_FALSE(written);
        EXPECT_EQ(store->RowsHeld(), kRows);
        const std::optional<std::string> reason = store->HoldingReason();
        ASSERT_TRUE(reason.has_value());
        EXPECT_NE(reason->find(testCase.reason), std::string::npos) << *reason;
    }

    if (testCase.passesDuringTheWait) {
        if (testCase.fault == Fault::kLocked) {
            ASSERT_EQ(other.Execute("COMMIT"), SQLITE_OK);
        }
        FullDisk::Set(false);
        EXPECT_TRUE(store->WaitUntilWritten(20s));
        EXPECT_EQ(store->RowsHeld(), 0u);
    }
    std::uint64_t notRecorded = 0;
    FinishesWithin(
        20s, [&] { notRecorded = store->Close(); }, "closing the store");
    EXPECT_EQ(notRecorded, testCase.passesDuringTheWait ? 0u : kRows);
    EXPECT_EQ(store->Statistics().rowsNotRecorded, notRecorded);
    EXPECT_EQ(store->Close(), notRecorded) << "final";

    std::vector<std::string> messages;
    while (std::optional<std::string> message = store->TakeProblem())
        messages.push_back(*message);
    if (notRecorded > 0) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(testCase.reason), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find(std::to_string(notRecorded) + " 行结果没有记入历史。"), std::string::npos)
            << messages[0];
        // The store is closed: no retry, no later results.
        EXPECT_EQ(messages[0].find("重试"), std::string::npos) << messages[0];
        EXPECT_EQ(messages[0].find("之后"), std::string::npos) << messages[0];
        EXPECT_EQ(messages[0].rfind("历史记录：", 0), 0u) << messages[0];
        EXPECT_EQ(messages[0].find("历史记录：", 1), std::string::npos) << messages[0];
    }
    store.reset();

    if (testCase.fault == Fault::kLocked && !testCase.passesDuringTheWait) {
        ASSERT_EQ(other.Execute("COMMIT"), SQLITE_OK);
    }
    FullDisk::Set(false);
    const std::int64_t inTheFile = QueryNumber(Database(), "SELECT count(*) FROM site_result");
    EXPECT_EQ(static_cast<std::uint64_t>(inTheFile) + notRecorded, kRows);
    if (testCase.fault == Fault::kReadOnly) {
        EXPECT_EQ(test::ReadBytes(Database()), bytesBefore);
    }
}

const EndCase kEndCases[] = {
    {"LockedThroughout", Fault::kLocked, false, "锁定"},
    {"LockLetGo", Fault::kLocked, true, "锁定"},
    {"DiskFullThroughout", Fault::kDiskFull, false, "磁盘已满"},
    {"DiskGetsRoom", Fault::kDiskFull, true, "磁盘已满"},
    {"ReadOnly", Fault::kReadOnly, false, "只读"},
};
INSTANTIATE_TEST_SUITE_P(Faults, HistoryStoreEndTest, testing::ValuesIn(kEndCases), test::CaseName());

TEST_F(HistoryStoreTest, RowsTurnedAwayByAFullQueueAreInTheCountToo)
{
    HistoryStore::Open(Database())->Flush();
    SqliteDatabase other;
    ASSERT_EQ(other.Open(Database(), SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
    ASSERT_EQ(other.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);
    auto store = HistoryStore::Open(Database(), {std::chrono::hours(1), std::size_t{16} * 1024});
    constexpr std::uint64_t kRows = 300;
    for (std::uint64_t row = 0; row < kRows; ++row)
        store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000));
    const std::size_t held = store->RowsHeld();
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, kRows);
    ASSERT_EQ(other.Execute("COMMIT"), SQLITE_OK);
    EXPECT_TRUE(store->WaitUntilWritten(20s));
    const std::uint64_t notRecorded = store->Close();
    EXPECT_EQ(notRecorded, kRows - held);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"), static_cast<std::int64_t>(held));
}

TEST_F(HistoryStoreTest, RowsAfterCloseAreCountedAndTheFileHasTheRest)
{
    auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
    store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000));
    EXPECT_TRUE(store->WaitUntilWritten(20s));
    EXPECT_EQ(store->Close(), 0u);
    // A worker that finishes after the end: it is not recorded, and that is counted.
    store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("late.example.cn"), UtcMilliseconds(1'700'000'000'000));
    EXPECT_EQ(store->Statistics().rowsNotRecorded, 1u);
    store.reset();
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"), 1);
}

TEST(HistoryDatabasePath, SitsBesideTheSiteList)
{
    EXPECT_EQ(HistoryDatabasePath(), SiteListPath().parent_path() / "tarvelo.db");
}

}  // namespace
}  // namespace tarvelo
