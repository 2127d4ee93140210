// tarvelo-batch --resume: a pass cut short by a signal is carried on where it stopped.

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "batch/batch_test_support.h"
#include "history/history_reader.h"
#include "history/last_pass.h"
#include "history/pass_continuation.h"
#include "history/sqlite_database.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::BatchRunTest;
using test::ChildProcess;
using test::ChildResult;
using test::Contains;
using test::kRunLimit;
using test::Lines;
using test::PassRecord;
using test::RecordedPasses;
using test::TestableBatch;

class BatchResumeTest : public BatchRunTest {
protected:
    // Runs `list` over the IP look-up alone, one row at a time, and stops it with
    // SIGTERM while the IP look-up of two.example is held: the rows before it are done.
    void CutShort(const std::filesystem::path& list)
    {
        held_.HoldIpLookupOf("two.example");
        ChildProcess child(TestableBatch(),
                           {"--list", list.string(), "--only", "网站ip", "--threads", "1", "--db", Database().string(),
                            "--settings", QuietSettings().string()},
                           Environment());
        ASSERT_TRUE(held_.WaitUntilHeld());
        child.Signal(SIGTERM);
        const ChildResult result = child.Finish(kRunLimit);
        held_.Release();
        ASSERT_FALSE(result.timedOut);
        ASSERT_EQ(result.exitCode, 143) << result.err;
    }

    // The subjects of the requests the services saw after the first `skip`.
    std::vector<std::string> SubjectsAfter(std::size_t skip) const
    {
        std::vector<std::string> subjects;
        const std::vector<test::ServiceRequest> requests = services_.Described();
        for (std::size_t i = skip; i < requests.size(); ++i)
            subjects.push_back(requests[i].subject);
        return subjects;
    }

    std::filesystem::path Database() const { return Path("h.db"); }
};

// A carried-on pass cut short again is carried on again, with what both runs finished.
TEST_F(BatchResumeTest, APassCutTwiceIsCarriedOnWithWhatEachRunFinished)
{
    const std::filesystem::path list = WriteList({"three.example|", "two.example|", "one.example|"});
    CutShort(list);

    held_.HoldIpLookupOf("three.example");
    ChildProcess child(TestableBatch(),
                       {"--list", list.string(), "--resume", "--threads", "1", "--db", Database().string(),
                        "--settings", QuietSettings().string()},
                       Environment());
    ASSERT_TRUE(held_.WaitUntilHeld());
    child.Signal(SIGTERM);
    const ChildResult second = child.Finish(kRunLimit);
    held_.Release();
    ASSERT_FALSE(second.timedOut);
    ASSERT_EQ(second.exitCode, 143) << second.err;

    const std::size_t requestsBefore = services_.Described().size();
    const ChildResult third = RunBatch({"--list", list.string(), "--db", Database().string(), "--resume"});
    EXPECT_EQ(third.exitCode, 0) << third.err;
    EXPECT_TRUE(Contains(third.err, "2 个网址已查完（结果取自历史记录），还要查 1 个")) << third.err;
    EXPECT_EQ(SubjectsAfter(requestsBefore), std::vector<std::string>{"three.example"});
    const std::vector<PassRecord> passes = RecordedPasses(Database());
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_TRUE(passes[0].ended);
    EXPECT_EQ(passes[0].results, 3);
    EXPECT_EQ(passes[0].rowsComplete, 3);
}

// The list loads bottom line first: one.example is row 0 and ends before the cut,
// two.example is held and abandoned, three.example is never handed out.
TEST_F(BatchResumeTest, ACutShortPassIsCarriedOnAsOnePass)
{
    const std::filesystem::path list = WriteList({"three.example|", "two.example|", "one.example|"});
    CutShort(list);
    const LastPassRead before = ReadLastPass(Database(), PassListFile(list));
    ASSERT_TRUE(before.pass.has_value());
    ASSERT_TRUE(before.pass->cutShort);
    ASSERT_EQ(before.pass->rows.size(), 1u);
    const RowSnapshot recorded = before.pass->rows[0].row;
    ASSERT_EQ(recorded.cells[kColumnSite], "one.example");
    const std::size_t requestsBefore = services_.Described().size();

    // No --only: the rest is asked with the look-ups the pass had ticked.
    const ChildResult result = RunBatch({"--list", list.string(), "--db", Database().string(), "--resume", "--threads",
                                         "1", "--csv", Path("out.csv").string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "1 个网址已查完（结果取自历史记录），还要查 2 个；沿用那次勾选的查询：网站ip"))
        << result.err;
    EXPECT_TRUE(Contains(result.err, "共 3 个网址：完成 3，部分失败 0，被拦截 0，未查完 0")) << result.err;

    // Only the rest was asked, and only its IP.
    const std::vector<std::string> asked = SubjectsAfter(requestsBefore);
    EXPECT_EQ(asked, (std::vector<std::string>{"two.example", "three.example"}));

    // The finished row is back as recorded, in the CSV too.
    const std::vector<std::string> records = Lines(test::ReadBytes(Path("out.csv")), "\r\n");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(records[1].starts_with("one.example,完成,,,,,, 1.1.1.1,")) << records[1];
    EXPECT_TRUE(records[2].starts_with("two.example,完成,,,,,, 2.2.2.2,")) << records[2];
    EXPECT_TRUE(records[3].starts_with("three.example,完成,,,,,, 3.3.3.3,")) << records[3];

    // One pass, ended, with every row.
    const std::vector<PassRecord> passes = RecordedPasses(Database());
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_TRUE(passes[0].ended);
    EXPECT_EQ(passes[0].lookups, "网站ip");
    EXPECT_EQ(passes[0].results, 3);
    EXPECT_EQ(passes[0].rowsFinished, 3);
    EXPECT_EQ(passes[0].rowsComplete, 3);
    const SiteHistory one = ReadSiteHistory(Database(), "one.example");
    ASSERT_EQ(one.results.size(), 1u);
    EXPECT_EQ(one.results[0].row.cells, recorded.cells);
    EXPECT_EQ(one.results[0].row.outcomes, recorded.outcomes);

    // Nothing is left to carry on: a new pass over every row.
    const std::size_t requestsAfter = services_.Described().size();
    const ChildResult again =
        RunBatch({"--list", list.string(), "--db", Database().string(), "--resume", "--only", "网站ip"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(Contains(again.err, "已经查完，没有可接着查的，从头查询全部网址")) << again.err;
    EXPECT_EQ(RecordedPasses(Database()).size(), 2u);
    EXPECT_EQ(services_.Described().size(), requestsAfter + 3);
}

TEST_F(BatchResumeTest, AListChangedSinceTheCutIsAskedAfresh)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> original = {"three.example|", "two.example|", "one.example|"};
    for (const Case& change : {Case{"RowAdded", {"three.example|", "two.example|", "one.example|", "good.example|"}},
                               Case{"KeywordsChanged", {"three.example|", "two.example|", "one.example|k"}},
                               Case{"RowsSwapped", {"two.example|", "three.example|", "one.example|"}}}) {
        SCOPED_TRACE(change.name);
        std::filesystem::remove(Database());
        const std::filesystem::path list = WriteList(original);
        CutShort(list);
        WriteList(change.lines);
        const std::size_t requestsBefore = services_.Described().size();
        const ChildResult result = RunBatch(
            {"--list", list.string(), "--db", Database().string(), "--resume", "--only", "网站ip", "--threads", "1"});
        EXPECT_TRUE(Contains(result.err, "被中断了，但网址列表之后改动过，不能接着查，从头查询全部网址")) << result.err;
        // Every row asked, the cut-short one among them, in a pass of its own.
        EXPECT_EQ(SubjectsAfter(requestsBefore).size(), change.lines.size());
        const std::vector<PassRecord> passes = RecordedPasses(Database());
        ASSERT_EQ(passes.size(), 2u);
        EXPECT_FALSE(passes[0].ended);
        EXPECT_TRUE(passes[1].ended);
    }
}

TEST_F(BatchResumeTest, WithoutAPassOverTheListItSaysSoAndAsksEveryRow)
{
    const std::filesystem::path list = WriteList({"one.example|"});
    const ChildResult result =
        RunBatch({"--list", list.string(), "--db", Database().string(), "--resume", "--only", "网站ip"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "历史记录里没有这个网址列表的查询，没有可接着查的，从头查询全部网址"))
        << result.err;
    EXPECT_EQ(RecordedPasses(Database()).size(), 1u);
}

// A pass another live process carries on is not carried on a second time: the second
// run says whose it is and exits 1 having asked nothing; a mark whose process is gone
// holds nobody back, and the pass ends with one row per site of its list.
TEST_F(BatchResumeTest, APassIsCarriedOnByOneRunOnly)
{
    const std::filesystem::path list = WriteList({"three.example|", "two.example|", "one.example|"});
    CutShort(list);
    const auto mark = [&](std::int64_t pid) {
        SqliteDatabase connection;
        ASSERT_EQ(connection.Open(Database(), SQLITE_OPEN_READWRITE, 1000), SQLITE_OK);
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const std::string sql =
            "UPDATE pass SET carried_by_pid = " + std::to_string(pid) + ", carried_at_ms = " + std::to_string(now);
        ASSERT_EQ(connection.Execute(sql.c_str()), SQLITE_OK);
    };
    // This test's own process stands for a window carrying the pass on.
    mark(getpid());
    const std::size_t requestsBefore = services_.Described().size();
    const ChildResult refused = RunBatch({"--list", list.string(), "--db", Database().string(), "--resume"});
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "这次查询已由另一个进程接着查（进程 " + std::to_string(getpid()) + "）"))
        << refused.err;
    EXPECT_EQ(services_.Described().size(), requestsBefore);
    std::vector<PassRecord> passes = RecordedPasses(Database());
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_FALSE(passes[0].ended);
    EXPECT_EQ(passes[0].results, 1);

    // A process that has ended: its mark is stale.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(gone, &status, 0), gone);
    mark(gone);
    const ChildResult carried = RunBatch({"--list", list.string(), "--db", Database().string(), "--resume"});
    EXPECT_EQ(carried.exitCode, 0) << carried.err;
    EXPECT_TRUE(Contains(carried.err, "1 个网址已查完（结果取自历史记录），还要查 2 个")) << carried.err;
    passes = RecordedPasses(Database());
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_TRUE(passes[0].ended);
    EXPECT_EQ(passes[0].results, 3);
}

}  // namespace
}  // namespace tarvelo
