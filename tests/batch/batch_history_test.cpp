// tarvelo-batch when the history cannot take the rows: locked by another program, a
// failing disk, a read-only file. Every row a run finished ends up in the file or is
// counted in the closing summary, never neither, and a count makes the exit status 1.

#include <sqlite3.h>
#include <sys/stat.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "batch/batch_test_support.h"
#include "history/sqlite_database.h"

namespace tarvelo {
namespace {

using test::BatchRunTest;
using test::ChildProcess;
using test::ChildResult;
using test::Contains;
using test::kEventLimit;
using test::kRunLimit;
using test::RunChild;
using test::TestableBatch;

std::int64_t CountRows(const std::filesystem::path& database)
{
    SqliteDatabase connection;
    EXPECT_EQ(connection.Open(database, SQLITE_OPEN_READONLY, 1000), SQLITE_OK);
    std::int64_t rows = -1;
    EXPECT_EQ(connection.QueryInt64("SELECT count(*) FROM site_result", rows), SQLITE_OK);
    return rows;
}

// The rows the closing summary counts as not in the history; 0 when it names none.
int RowsCountedAsMissing(const std::string& err)
{
    std::smatch match;
    if (!std::regex_search(err, match, std::regex("([0-9]+) 行结果没有记入历史")))
        return 0;
    return std::stoi(match[1].str());
}

// Every row of the run, in the file or in the summary's count, and not both.
void ExpectEveryRowAccountedFor(const std::filesystem::path& database, std::int64_t rowsBefore, int rowsOfTheRun,
                                const ChildResult& result)
{
    const std::int64_t written = CountRows(database) - rowsBefore;
    EXPECT_EQ(written + RowsCountedAsMissing(result.err), rowsOfTheRun) << result.err;
}

class BatchHistoryTest : public BatchRunTest {
protected:
    void SetUp() override
    {
        BatchRunTest::SetUp();
        list_ = WriteList({"good.example|goodkw", "plain.example|"});
        // A history with one run in it, so the file is a database others can lock.
        const ChildResult first = RunBatch({"--list", list_.string(), "--db", Database().string()});
        ASSERT_EQ(first.exitCode, 0) << first.err;
        rowsBefore_ = CountRows(Database());
        ASSERT_EQ(rowsBefore_, 2);
    }

    std::filesystem::path Database() const { return Path("tarvelo.db"); }
    std::vector<std::string> Arguments() const
    {
        return {"--list", list_.string(), "--db", Database().string(), "--settings", QuietSettings().string()};
    }
    std::vector<std::string> EnvironmentWithPatience(int milliseconds)
    {
        std::vector<std::string> environment = Environment();
        environment.push_back("TARVELO_TEST_HISTORY_PATIENCE_MS=" + std::to_string(milliseconds));
        return environment;
    }
    // Another program's write lock on the history, held until Release().
    void Lock()
    {
        ASSERT_EQ(other_.Open(Database(), SQLITE_OPEN_READWRITE, 0), SQLITE_OK);
        ASSERT_EQ(other_.Execute("BEGIN EXCLUSIVE"), SQLITE_OK);
    }
    void Release() { ASSERT_EQ(other_.Execute("COMMIT"), SQLITE_OK); }

    std::filesystem::path list_;
    std::int64_t rowsBefore_ = 0;
    SqliteDatabase other_;
};

// [history] keep_days drops, after the run, the passes older than that, and keeps the
// run's own.
TEST_F(BatchHistoryTest, KeepDaysDropsOlderPassesAfterTheRun)
{
    {
        SqliteDatabase connection;
        ASSERT_EQ(connection.Open(Database(), SQLITE_OPEN_READWRITE, 1000), SQLITE_OK);
        ASSERT_EQ(connection.Execute("UPDATE pass SET started_at_ms = started_at_ms - 10 * 86400000"), SQLITE_OK);
    }
    const std::filesystem::path settings = Path("keep.toml");
    test::WriteBytes(settings, "[backoff]\nenabled = false\n[history]\nkeep_days = 5\n");
    const ChildResult result =
        RunBatch({"--list", list_.string(), "--db", Database().string(), "--settings", settings.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "删除了 5 天以前的 1 次查询，共 2 行结果")) << result.err;
    EXPECT_EQ(CountRows(Database()), 2) << "the run's own rows stay";
}

// --prune-history only prunes: nothing is looked up, no list is read, and the line says
// what was dropped (here nothing, the run being a moment old).
TEST_F(BatchHistoryTest, PruneHistoryOnlyPrunesAndSaysWhat)
{
    const ChildResult result =
        RunChild(TestableBatch(), {"--db", Database().string(), "--prune-history", "1"}, Environment(), kRunLimit);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "没有删除任何记录")) << result.err;
    EXPECT_EQ(CountRows(Database()), rowsBefore_);
}

// A history that is not there is named, not reported as one with nothing old in it; an
// option pruning would not use is refused, not dropped.
TEST_F(BatchHistoryTest, PruneHistoryRefusesWhatItCannotTrim)
{
    const std::filesystem::path missing = Path("no/such/dir/x.db");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"NoSuchHistory", {"--db", missing.string(), "--prune-history", "5"}, "“" + missing.string() + "”：文件不存在"},
        {"NoSuchHistoryBesideAFolder", {"--db", Path("none.db").string(), "--prune-history", "5"}, "none.db"},
        {"AListBeside", {"--db", Database().string(), "--prune-history", "5", "--list", list_.string()}, "--list"},
        {"ACsvBeside", {"--db", Database().string(), "--prune-history", "5", "--csv", Path("x.csv").string()}, "--csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult result = RunChild(TestableBatch(), c.arguments, Environment(), kRunLimit);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_TRUE(Contains(result.err, c.says)) << result.err;
        EXPECT_FALSE(Contains(result.err, "没有删除任何记录")) << result.err;
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists(Path("none.db")));
    EXPECT_FALSE(std::filesystem::exists(Path("x.csv")));
    EXPECT_EQ(CountRows(Database()), rowsBefore_);
}

TEST_F(BatchHistoryTest, ALockThatOutlastsTheWaitCostsTheRowsAndTheExitStatus)
{
    Lock();
    const ChildResult result = RunChild(TestableBatch(), Arguments(), EnvironmentWithPatience(4000), kRunLimit);
    Release();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    // What it waits for, then what became of the rows, with one prefix.
    EXPECT_TRUE(Contains(result.err, "还有 2 行结果没有写入历史")) << result.err;
    EXPECT_TRUE(Contains(result.err, "历史数据库正被其他程序锁定")) << result.err;
    EXPECT_TRUE(Contains(result.err, "完成 2，部分失败 0，被拦截 0，未查完 0，2 行结果没有记入历史")) << result.err;
    EXPECT_FALSE(Contains(result.err, "程序会自动重试")) << result.err;
    EXPECT_FALSE(Contains(result.err, "历史记录：历史记录：")) << result.err;
    ExpectEveryRowAccountedFor(Database(), rowsBefore_, 2, result);
}

TEST_F(BatchHistoryTest, ALockLetGoDuringTheWaitLosesNothing)
{
    Lock();
    ChildProcess child(TestableBatch(), Arguments(), Environment());
    ASSERT_TRUE(child.WaitForError([](const std::string& err) { return Contains(err, "最多再等"); }, kEventLimit));
    Release();
    const ChildResult result = child.Finish(kRunLimit);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_FALSE(Contains(result.err, "没有记入历史")) << result.err;
    EXPECT_EQ(CountRows(Database()), rowsBefore_ + 2);
}

TEST_F(BatchHistoryTest, ASignalDuringTheWaitEndsItAndCountsWhatIsLeft)
{
    struct Case {
        const char* name;
        int signal;
        int status;
    };
    for (const Case& testCase : {Case{"SIGINT", SIGINT, 130}, Case{"SIGTERM", SIGTERM, 143}}) {
        SCOPED_TRACE(testCase.name);
        const std::int64_t rowsBefore = CountRows(Database());
        Lock();
        // The full half minute: only the signal can end the wait before the test's limit.
        ChildProcess child(TestableBatch(), Arguments(), Environment());
        ASSERT_TRUE(child.WaitForError([](const std::string& err) { return Contains(err, "最多再等"); }, kEventLimit));
        child.Signal(testCase.signal);
        const ChildResult result = child.Finish(kRunLimit);
        Release();
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, testCase.status) << result.err;
        EXPECT_TRUE(Contains(result.err, "不再等历史数据库")) << result.err;
        EXPECT_EQ(RowsCountedAsMissing(result.err), 2) << result.err;
        ExpectEveryRowAccountedFor(Database(), rowsBefore, 2, result);
    }
}

TEST_F(BatchHistoryTest, AReadOnlyHistoryIsLeftAsItWasAndItsRowsCounted)
{
    const std::string bytes = test::ReadBytes(Database());
    std::filesystem::permissions(Database(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    const ChildResult result = RunBatch(Arguments());
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(RowsCountedAsMissing(result.err), 2) << result.err;
    EXPECT_FALSE(Contains(result.err, "历史记录：历史记录：")) << result.err;
    EXPECT_EQ(test::ReadBytes(Database()), bytes);
    ExpectEveryRowAccountedFor(Database(), rowsBefore_, 2, result);
}

// A disk that takes no more bytes: the run's files may not grow past 4 KB, which the
// history's first write outgrows (SIGXFSZ ignored, so the write fails instead).
TEST_F(BatchHistoryTest, ADiskThatRefusesWritesCostsTheRowsAndTheExitStatus)
{
    std::vector<std::string> arguments = {"-c", R"(trap '' XFSZ; ulimit -f 8 && exec "$0" "$@")", TestableBatch()};
    const std::vector<std::string> own = Arguments();
    arguments.insert(arguments.end(), own.begin(), own.end());
    const ChildResult result = RunChild("/bin/sh", arguments, EnvironmentWithPatience(1500), kRunLimit);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(RowsCountedAsMissing(result.err), 2) << result.err;
    EXPECT_FALSE(Contains(result.err, "程序会自动重试")) << result.err;
    ExpectEveryRowAccountedFor(Database(), rowsBefore_, 2, result);
}

}  // namespace
}  // namespace tarvelo
