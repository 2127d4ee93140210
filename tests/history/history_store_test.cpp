/*
 * Checks what the history store writes and what the readers give back. The cases cover rows read
 * newest first with their pass and the pass's own columns, and one row read back identically by
 * ReadSiteHistory and by ReadLastPass. They also cover pruning by age, two runs sharing one file,
 * a masked proxy password, and when the file comes into being. Further tests cover an empty path,
 * several threads recording at once, and commits made by the writer's own interval. Most tests use
 * kCommitOnFlushOnly, so Flush alone decides when rows are committed.
 */
#include "history/history_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/run_directory.h"
#include "history/history_prune.h"
#include "history/history_reader.h"
#include "history/history_schema.h"
#include "history/history_store_fixture.h"
#include "history/history_test_support.h"
#include "history/last_pass.h"
#include "support/bounded_wait.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using history_test::HistoryStoreTest;
using history_test::kCommitOnFlushOnly;
using history_test::QueryString;
using history_test::SomePass;
using test::Cell;
using test::Gbk;
using test::QueryNumber;
using test::UtcMilliseconds;

TEST_F(HistoryStoreTest, RowsComeBackAsRecordedNewestFirst)
{
    // The second row's cells cover the blocked, failed, absent and not-run outcomes, with details
    // that carry URLs, times and host names.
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
    // other.example.cn is a different site, so three of the four rows come back. They are ordered
    // by finishedAt (…9'000, …2'000, …1'000), and the row outside any pass carries pass id 0.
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
    // The pass row keeps SomePass's start time, its thread limit of 100, the time given to
    // EndPass, and its lookups as text.
    EXPECT_EQ(QueryNumber(Database(), "PRAGMA user_version"), kHistorySchemaVersion);
    EXPECT_EQ(QueryNumber(Database(), "SELECT started_at_ms FROM pass"), 1'700'000'000'000);
    EXPECT_EQ(QueryNumber(Database(), "SELECT ended_at_ms FROM pass"), 1'700'000'003'000);
    EXPECT_EQ(QueryNumber(Database(), "SELECT thread_limit FROM pass"), 100);
    EXPECT_EQ(QueryString(Database(), "SELECT lookups FROM pass"), "收录反链,快照,关键字排名");
    // The counts cover only the three rows of the pass, not the re-run. The two typical rows count
    // as complete and newer as blocked, giving 3, 2, 1 and 0.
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
    // The details mix the domain, timings, a leading-zero 007, a 14-digit run and the bytes \x01
    // and \x02.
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
        // listFile and listKey tie the pass to a list file, and ReadLastPass later looks the pass
        // up by the same path.
        info.listFile = "/lists/配置.txt";
        info.listKey = "2:abc";
        const HistoryStore::PassId pass = store->BeginPass(info);
        // This overload also takes the row's index in the list, 0 and 1 here, which comes back as
        // listRow.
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

    // The last pass of the list file returns both rows, the one with listRow 0 first and identical
    // to what was recorded.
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
    // One day in milliseconds: 86,400,000.
    constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;
    const std::int64_t now = 1'700'000'000'000;
    {
        auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
        // 3000 rows in a pass 100 days old, one row of no pass 50 days old, and a 10-day-old pass
        // with one row: 3002 rows in all.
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

    // keep_days 0 keeps everything, and 365 days reaches back past every pass, so neither call
    // drops a pass.
    PruneResult kept = PruneHistory(Database(), 0, UtcMilliseconds(now));
    EXPECT_EQ(kept.problem, std::nullopt);
    EXPECT_EQ(kept.passes, 0);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"), 3002) << "0 keeps all";
    kept = PruneHistory(Database(), 365, UtcMilliseconds(now));
    EXPECT_EQ(kept.passes, 0);
    EXPECT_EQ(QueryNumber(Database(), "SELECT count(*) FROM site_result"), 3002);

    const std::int64_t pagesBefore = QueryNumber(Database(), "PRAGMA page_count");
    // With 30 days the old pass goes with its 3000 rows, and the 50-day-old row of no pass goes
    // too: 3001 rows. Only the 10-day-old pass and its row remain.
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
    // The page count falls below a quarter of its value before pruning, so the space of the
    // dropped rows has left the file.
    EXPECT_LT(QueryNumber(Database(), "PRAGMA page_count"), pagesBefore / 4);
}

TEST_F(HistoryStoreTest, AnotherRunAddsToTheSameFile)
{
    // Each iteration opens the file anew, records a one-row pass and destroys the store without
    // calling Flush. The rows still reach the file when the store goes away.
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
        // A detail with a user name and password in a proxy URL, phrased the way libcurl reports
        // it.
        RowSnapshot row = test::TypicalRow("www.example.cn");
        row.outcomes[kColumnInclusion] = {Outcome::kFailed,
                                          "失败：无法解析主机名 www.baidu.com\nlibcurl：Unsupported proxy syntax in "
                                          "'http://alice:S3cretPw@[1]:3128'"};
        store->RecordRow(pass, row, UtcMilliseconds(1'700'000'000'000));
        store->EndPass(pass, UtcMilliseconds(1'700'000'100'000));
    }
    const SiteHistory history = ReadSiteHistory(Database(), Gbk("www.example.cn"));
    ASSERT_EQ(history.results.size(), 1u);
    // Only the password becomes ***; the user name, host and port stay as they were.
    EXPECT_EQ(history.results[0].row.outcomes[kColumnInclusion].detail,
              "失败：无法解析主机名 www.baidu.com\nlibcurl：Unsupported proxy syntax in 'http://alice:***@[1]:3128'");
}

TEST_F(HistoryStoreTest, NothingRecordedReadsAsNoHistory)
{
    // Reading a path that does not exist yields no rows and no problem.
    SiteHistory history = ReadSiteHistory(Database(), Gbk("www.example.cn"));
    EXPECT_TRUE(history.results.empty());
    EXPECT_EQ(history.problem, std::nullopt);
    EXPECT_TRUE(directory_.Entries().empty()) << "reading must not create the file";

    // After an Open and Flush with nothing recorded, the path still reads as no history and no
    // problem.
    HistoryStore::Open(Database())->Flush();
    history = ReadSiteHistory(Database(), Gbk("www.example.cn"));
    EXPECT_TRUE(history.results.empty());
    EXPECT_EQ(history.problem, std::nullopt);
}

TEST_F(HistoryStoreTest, TheFileAppearsOnlyWhenSomethingIsRecorded)
{
    // The store is a temporary, destroyed at the end of the statement, and nothing was recorded.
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

TEST_F(HistoryStoreTest, ManyWorkersAtOnceLoseNoRowAndShareOneCommit)
{
    constexpr int kThreads = 8;
    constexpr int kRowsEach = 250;
    auto store = HistoryStore::Open(Database(), kCommitOnFlushOnly);
    // This first Flush has nothing to commit, and the commit count checked later shows it was not
    // counted as a commit.
    ASSERT_TRUE(store->Flush());  // the file is set up before the rows come
    const HistoryStore::PassId pass = store->BeginPass(SomePass());
    std::vector<std::thread> workers;
    workers.reserve(kThreads);
    // Eight threads record 250 rows each into the same pass at once, 2000 in all, and all must
    // finish within 20 seconds.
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
    // All 2000 rows went in a single commit, made by the last Flush.
    EXPECT_EQ(statistics.commits, 1u);
    EXPECT_EQ(QueryNumber(Database(), "SELECT rows_finished FROM pass"), kThreads * kRowsEach);
    // Each worker stamped its rows with the base time plus 0 to 249 ms. 250 distinct times per
    // site show that none of that worker's rows was lost.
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
    // The commit interval is 200 ms and Flush is never called, so the writer must commit on its
    // own.
    auto store = HistoryStore::Open(Database(), {std::chrono::milliseconds(200)});
    store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000));
    // Another connection sees the row once the writer committed it on its own.
    bool seen = false;
    // Polls up to 200 times at 50 ms, about 10 seconds, reading through ReadSiteHistory rather
    // than through the store.
    for (int poll = 0; poll < 200 && !seen; ++poll) {
        std::this_thread::sleep_for(50ms);
        seen = !ReadSiteHistory(Database(), Gbk("www.example.cn")).results.empty();
    }
    EXPECT_TRUE(seen);
    // The single row took exactly one commit.
    EXPECT_EQ(store->Statistics().commits, 1u);
}

TEST(HistoryDatabasePath, SitsBesideTheSiteList)
{
    // The history file is tarvelo.db in the directory that holds the site list.
    EXPECT_EQ(HistoryDatabasePath(), SiteListPath().parent_path() / "tarvelo.db");
}

}  // namespace
}  // namespace tarvelo
