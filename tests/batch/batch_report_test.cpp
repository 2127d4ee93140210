// tarvelo-batch --report: the HTML report from the history, after a pass or instead of
// one, and what it refuses.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_test_support.h"
#include "history/history_store.h"
#include "sitelist/row_store.h"

namespace tarvelo {
namespace {

using test::BatchRunTest;
using test::Cell;
using test::ChildProcess;
using test::ChildResult;
using test::Contains;
using test::kRunLimit;
using test::RecordedPasses;
using test::TestableBatch;

// Adds the history database path and a prepared two-pass history to the batch run fixture; the
// child runs are given this database with --db.
class BatchReportTest : public BatchRunTest {
protected:
    // Every test in this fixture uses the same database name under the test's own folder, so a
    // test starts with no history until it runs a pass or calls PrepareHistory.
    std::filesystem::path Database() const { return Path("tarvelo.db"); }

    // Two passes a day apart over good.example and gone.example, recorded without the
    // program: a history as an earlier week left it.
    void PrepareHistory()
    {
        // Starting 72 hours back puts day 0 at now minus 72 hours and day 1 at now minus 48 hours,
        // both inside the span the report-only test reads when no --from or --to is given.
        const auto start = std::chrono::system_clock::now() - std::chrono::hours(72);
        auto store = HistoryStore::Open(Database(), HistoryStoreOptions{std::chrono::hours(1)});
        for (int day = 0; day < 2; ++day) {
            const auto started = start + std::chrono::hours(24 * day);
            // Each pass gets its own id, and its rows are recorded against that id until EndPass
            // closes it.
            const HistoryStore::PassId pass = store->BeginPass({started, 5, {Lookup::kInclusionBacklinks}});
            int place = 0;
            for (const char* domain : {"good.example", "gone.example"}) {
                // The second cell is the only one that differs between the two days: 约1,000 on day
                // 0 and 约1,230 on day 1, which is where the report's +230 comes from.
                const RowSnapshot row = test::MakeRow(
                    domain, "goodkw",
                    {Cell{"完成"}, Cell{day == 0 ? "约1,000" : "约1,230"}, Cell{"5,670"}, Cell{"2024-05-01"}, Cell{"4"},
                     Cell{"1,234"}, Cell{"1.2.3.4"}, Cell{"goodkw【1】页 "}});
                // place numbers the rows 0 and 1 within each pass, in the order the domains are
                // listed.
                store->RecordRow(pass, place++, row, started + std::chrono::seconds(place));
            }
            // Ending each pass a minute after it began records both passes as finished, so the
            // history holds no cut-short pass.
            store->EndPass(pass, started + std::chrono::minutes(1));
        }
        // The rows must reach the file before a child process opens the same database, and the
        // store must report no problem left over.
        ASSERT_TRUE(store->Flush());
        ASSERT_EQ(store->TakeProblem(), std::nullopt);
    }
};

TEST_F(BatchReportTest, APassIsFollowedByItsReport)
{
    // A row with empty keywords still counts as a site, so the report counts 2 sites and only the
    // one pass this run made.
    const std::filesystem::path list = WriteList({"good.example|goodkw", "plain.example|"});
    const std::filesystem::path report = Path("report.html");
    const ChildResult result =
        RunBatch({"--list", list.string(), "--db", Database().string(), "--report", report.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "报告已写到“" + report.string() + "”：2 个网址，1 次查询")) << result.err;
    const std::string html = test::ReadBytes(report);
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << html.substr(0, 80);
    EXPECT_TRUE(Contains(html, "共 2 个网站，1 次查询"));
    EXPECT_TRUE(Contains(html, "good.example"));
    EXPECT_TRUE(Contains(html, "plain.example"));
    EXPECT_TRUE(Contains(html, "goodkw"));
    EXPECT_TRUE(Contains(html, "<svg")) << "the pass's values drawn";
}

// gone.example is in the history but not on the list, so only good.example may appear.
TEST_F(BatchReportTest, ReportOnlyAsksNothingAndTakesTheListsSites)
{
    PrepareHistory();
    const std::filesystem::path list = WriteList({"good.example|goodkw"});
    const std::filesystem::path report = Path("week.html");
    const ChildResult result =
        RunBatch({"--list", list.string(), "--db", Database().string(), "--report", report.string(), "--report-only"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Report-only must not reach any service.
    EXPECT_TRUE(services_.Requests().empty());
    // The two passes are the ones PrepareHistory wrote, with none added by this run.
    EXPECT_EQ(RecordedPasses(Database()).size(), 2U) << "no pass of its own";
    EXPECT_TRUE(Contains(result.err, "1 个网址，2 次查询")) << result.err;
    const std::string html = test::ReadBytes(report);
    EXPECT_TRUE(Contains(html, "共 1 个网站，2 次查询"));
    EXPECT_TRUE(Contains(html, "good.example"));
    // The latest value, 1,230, is shown against the first one in the span, 1,000, giving +230.
    EXPECT_TRUE(Contains(html, "1,230 (+230)")) << "the latest 收录 against the first of the span";
    EXPECT_FALSE(Contains(html, "gone.example")) << "not on the list";

    // Days before the history began: a report of no pass, which is no failure.
    const ChildResult early =
        RunBatch({"--list", list.string(), "--db", Database().string(), "--report", report.string(), "--report-only",
                  "--from", "2001-01-01", "--to", "2001-01-31"});
    // An empty range still writes a report and exits 0.
    EXPECT_EQ(early.exitCode, 0) << early.err;
    EXPECT_TRUE(Contains(early.err, "1 个网址，0 次查询")) << early.err;
    EXPECT_TRUE(Contains(test::ReadBytes(report), "所选范围内没有查询记录"));
    EXPECT_TRUE(services_.Requests().empty());
}

// The report never replaces the run's own files; refused before anything is asked.
TEST_F(BatchReportTest, NeverOverTheProgramsOwnFiles)
{
    PrepareHistory();
    const std::filesystem::path list = WriteList({"good.example|goodkw"});
    // The list and history bytes are taken before the runs so that every refusal can be checked to
    // have left both files byte for byte as they were.
    const std::string listBytes = test::ReadBytes(list);
    const std::string historyBytes = test::ReadBytes(Database());
    struct Case {
        const char* name;
        std::filesystem::path report;
        bool reportOnly;
    };
    // The history is tried both with --report-only and with a pass, since only the second run
    // would otherwise write to it first.
    const std::vector<Case> cases = {
        {"TheList", list, false},
        {"TheHistory", Database(), true},
        {"TheHistoryAfterAPass", Database(), false},
        {"TheSettings", QuietSettings(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"--list",   list.string(),    "--db", Database().string(),
                                              "--report", c.report.string()};
        if (c.reportOnly)
            arguments.emplace_back("--report-only");
        const ChildResult result = RunBatch(arguments);
        // Status 2 is a refusal of the arguments, made before any request.
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_TRUE(Contains(result.err, "报告不能写到")) << result.err;
        EXPECT_TRUE(services_.Requests().empty());
    }
    EXPECT_EQ(test::ReadBytes(list), listBytes);
    EXPECT_EQ(test::ReadBytes(Database()), historyBytes);
    EXPECT_EQ(RecordedPasses(Database()).size(), 2U);
}

TEST_F(BatchReportTest, AReportNotWrittenMakesTheStatusOne)
{
    const std::filesystem::path list = WriteList({"good.example|goodkw"});
    // A folder where the file should go is refused before anything is asked.
    const std::filesystem::path folder = Path("report.html");
    // A folder already standing at the report path is caught by the up-front check.
    std::filesystem::create_directories(folder);
    const ChildResult refused =
        RunBatch({"--list", list.string(), "--db", Database().string(), "--report", folder.string()});
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "报告不能写到“" + folder.string() + "”：同名的是一个文件夹")) << refused.err;
    EXPECT_TRUE(services_.Requests().empty());
    // The refusal comes before the history is opened, so no database file is created.
    EXPECT_FALSE(std::filesystem::exists(Database()));

    // One that turns into a folder during the pass: the pass runs and is kept, the
    // report is not.
    const std::filesystem::path later = Path("later.html");
    // Holding good.example's IP look-up pauses the child mid-pass, after the up-front check has
    // passed, so the folder can be made while it waits.
    held_.HoldIpLookupOf("good.example");
    ChildProcess child(TestableBatch(),
                       {"--list", list.string(), "--db", Database().string(), "--report", later.string(), "--settings",
                        QuietSettings().string()},
                       Environment());
    ASSERT_TRUE(held_.WaitUntilHeld());
    std::filesystem::create_directories(later);
    held_.Release();
    const ChildResult afterPass = child.Finish(kRunLimit);
    ASSERT_FALSE(afterPass.timedOut);
    // Status 1 here means the pass finished and was recorded, but the report could not be written.
    EXPECT_EQ(afterPass.exitCode, 1) << afterPass.err;
    const std::string said = "报告没能写到“" + later.string() + "”，原有文件没有改动：";
    const std::size_t at = afterPass.err.find(said);
    ASSERT_NE(at, std::string::npos) << afterPass.err;
    // Searching again from just past the first match must find nothing, so the failure is reported
    // exactly once.
    EXPECT_EQ(afterPass.err.find(said, at + 1), std::string::npos) << "said once: " << afterPass.err;
    EXPECT_TRUE(std::filesystem::is_directory(later));
    // The database started empty because the first run was refused, so the one pass is this run's.
    EXPECT_EQ(RecordedPasses(Database()).size(), 1U);

    // A history that does not read: the report it would replace stays as it was.
    const std::filesystem::path notes = Path("notes.db");
    // A file that is not a history stands in for the database, so reading it fails.
    test::WriteBytes(notes, "my own notes, not a history\n");
    const std::filesystem::path old = Path("old.html");
    test::WriteBytes(old, "last week's report");
    const ChildResult unreadable =
        RunBatch({"--list", list.string(), "--db", notes.string(), "--report", old.string(), "--report-only"});
    EXPECT_EQ(unreadable.exitCode, 1) << unreadable.err;
    EXPECT_TRUE(Contains(unreadable.err, "无法读取历史记录")) << unreadable.err;
    // When the history cannot be read, the existing report at that path is left untouched, and the
    // unreadable file is not changed either.
    EXPECT_EQ(test::ReadBytes(old), "last week's report");
    EXPECT_EQ(test::ReadBytes(notes), "my own notes, not a history\n");
}

}  // namespace
}  // namespace tarvelo
