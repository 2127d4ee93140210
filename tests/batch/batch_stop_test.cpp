// tarvelo-batch end to end, what lasts: the history of a run, a run stopped by a
// signal, and a second try for what failed.

#include <csignal>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_test_support.h"
#include "history/history_reader.h"
#include "support/fixture_server.h"
#include "support/gbk.h"
#include "web/endpoints.h"

namespace tarvelo {
namespace {

using test::BatchRunTest;
using test::ChildProcess;
using test::ChildResult;
using test::Contains;
using test::Gbk;
using test::IpAnswer;
using test::kRunLimit;
using test::Lines;
using test::PassRecord;
using test::RecordedPasses;
using test::TestableBatch;

TEST_F(BatchRunTest, HistoryKeepsThePassAndEveryFinishedRow)
{
    const std::filesystem::path list = WriteList({"good.example|goodkw", "down.example|downkw"});
    const ChildResult result = RunBatch({"--list", list.string(), "--db", Path("h.db").string(), "--threads", "2"});
    EXPECT_EQ(result.exitCode, 1) << result.err;

    const std::vector<PassRecord> passes = RecordedPasses(Path("h.db"));
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_TRUE(passes[0].ended);
    EXPECT_EQ(passes[0].threadLimit, 2);
    EXPECT_EQ(passes[0].lookups, "收录反链,快照,权重流量,网站ip,关键字排名");
    EXPECT_EQ(passes[0].rowsFinished, 2);
    EXPECT_EQ(passes[0].rowsComplete, 1);
    EXPECT_EQ(passes[0].results, 2);

    const SiteHistory good = ReadSiteHistory(Path("h.db"), Gbk("good.example"));
    ASSERT_EQ(good.results.size(), 1u);
    EXPECT_EQ(good.results[0].row.cells[kColumnSiteIp], " 1.2.3.4");
    EXPECT_EQ(good.results[0].row.keywords, "goodkw");
    const SiteHistory down = ReadSiteHistory(Path("h.db"), Gbk("down.example"));
    ASSERT_EQ(down.results.size(), 1u);
    EXPECT_EQ(down.results[0].row.cells[kColumnStatus], Gbk("部分失败"));
    EXPECT_EQ(down.results[0].row.outcomes[kColumnInclusion].outcome, Outcome::kFailed);
}

TEST_F(BatchRunTest, SignalStopsThePassAndWritesWhatItHas)
{
    struct Case {
        const char* name;
        int signal;
        int status;
    };
    // Rows go out top down, one at a time: one.example ends, two.example is held at
    // the service, three.example is never handed out.
    const std::filesystem::path list = WriteList({"three.example|", "two.example|", "one.example|"});
    for (const Case& testCase : {Case{"SIGINT", SIGINT, 130}, Case{"SIGTERM", SIGTERM, 143}}) {
        SCOPED_TRACE(testCase.name);
        const std::filesystem::path database = Path(std::string(testCase.name) + ".db");
        const std::filesystem::path csv = Path(std::string(testCase.name) + ".csv");
        held_.HoldIpLookupOf("two.example");
        ChildProcess child(TestableBatch(),
                           {"--list", list.string(), "--only", "网站ip", "--threads", "1", "--db", database.string(),
                            "--csv", csv.string(), "--settings", QuietSettings().string()},
                           Environment());
        ASSERT_TRUE(held_.WaitUntilHeld());
        child.Signal(testCase.signal);
        const ChildResult result = child.Finish(kRunLimit);
        held_.Release();
        ASSERT_FALSE(result.timedOut);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, testCase.status) << result.err;
        EXPECT_TRUE(Contains(result.err, "[1/3] one.example 完成")) << result.err;
        // The held transfer was cut, not waited out until the run gave up on it.
        EXPECT_FALSE(Contains(result.err, "没能在")) << result.err;
        EXPECT_TRUE(Contains(result.err, "共 3 个网址：完成 1，部分失败 0，被拦截 0，未查完 2（被 "
                                             + std::string(testCase.name) + " 中断）"))
            << result.err;

        // The pass is on record as cut short, with the one row that ended, whole.
        const std::vector<PassRecord> passes = RecordedPasses(database);
        ASSERT_EQ(passes.size(), 1u);
        EXPECT_FALSE(passes[0].ended);
        EXPECT_EQ(passes[0].results, 1);
        const SiteHistory one = ReadSiteHistory(database, Gbk("one.example"));
        ASSERT_EQ(one.results.size(), 1u);
        EXPECT_EQ(one.results[0].row.cells[kColumnStatus], Gbk("完成"));
        EXPECT_EQ(one.results[0].row.cells[kColumnSiteIp], " 1.1.1.1");
        EXPECT_EQ(one.results[0].row.outcomes[kColumnSiteIp].outcome, Outcome::kAnswered);
        EXPECT_TRUE(ReadSiteHistory(database, Gbk("two.example")).results.empty());

        // Every row is in the CSV; the abandoned one has its status back, empty.
        const std::vector<std::string> records = Lines(test::ReadBytes(csv), "\r\n");
        ASSERT_EQ(records.size(), 4u);
        EXPECT_TRUE(records[1].starts_with("one.example,完成,,,,,, 1.1.1.1,")) << records[1];
        EXPECT_TRUE(records[2].starts_with("two.example,,,,,,,,")) << records[2];
        EXPECT_TRUE(records[3].starts_with("three.example,,,,,,,,")) << records[3];
    }
}

// A site whose IP look-up fails once and then answers, beside one that always answers.
class FlakyIpService {
public:
    FlakyIpService()
    {
        server_.Http().Get("/ips138.asp", [this](const httplib::Request& request, httplib::Response& response) {
            const std::string domain = request.get_param_value("ip");
            int asked = 0;
            {
                std::lock_guard lock(mutex_);
                asked = ++asked_[domain];
            }
            if (domain == "flaky.example" && asked == 1) {
                response.status = 500;
                return;
            }
            response.set_content(IpAnswer(domain, "9.9.9.9"), "text/html; charset=gb2312");
        });
        server_.Start();
    }

    std::string Route() const
    {
        return "TARVELO_TEST_ROUTE=" + std::string(kIpLookupHost) + "=" + std::to_string(server_.Port());
    }
    std::map<std::string, int> Asked()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(asked_, {});
    }

private:
    test::FixtureServer server_;
    std::mutex mutex_;
    std::map<std::string, int> asked_;
};

TEST(BatchRetryTest, RetryFailedGivesWhatFailedOneMoreTry)
{
    test::TemporaryDirectory directory;
    FlakyIpService service;
    test::WriteBytes(directory.Path() / "list.txt", "steady.example|\r\nflaky.example|\r\n");
    test::WriteBytes(directory.Path() / "quiet.toml", "[backoff]\nenabled = false\n");
    const std::vector<std::string> arguments = {
        "--list",     (directory.Path() / "list.txt").string(),  "--only", "网站ip", "--csv", "-",
        "--settings", (directory.Path() / "quiet.toml").string()};
    {
        SCOPED_TRACE("without --retry-failed");
        std::vector<std::string> once = arguments;
        once.insert(once.end(), {"--db", (directory.Path() / "once.db").string()});
        const ChildResult result = test::RunChild(TestableBatch(), once, {service.Route()}, kRunLimit);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_TRUE(Contains(result.out, "\r\nflaky.example,部分失败,")) << result.out;
        EXPECT_EQ(service.Asked(), (std::map<std::string, int>{{"flaky.example", 1}, {"steady.example", 1}}));
        EXPECT_EQ(RecordedPasses(directory.Path() / "once.db").size(), 1u);
    }
    {
        SCOPED_TRACE("with --retry-failed");
        std::vector<std::string> twice = arguments;
        twice.insert(twice.end(), {"--db", (directory.Path() / "twice.db").string(), "--retry-failed"});
        const ChildResult result = test::RunChild(TestableBatch(), twice, {service.Route()}, kRunLimit);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(Contains(result.out, "\r\nflaky.example,完成,,,,,, 9.9.9.9,")) << result.out;
        EXPECT_TRUE(Contains(result.err, "] flaky.example 部分失败")) << result.err;
        EXPECT_TRUE(Contains(result.err, "/2] flaky.example 完成")) << result.err;
        EXPECT_TRUE(Contains(result.err, "重查 [")) << result.err;
        // The answer steady.example already had cost no second request.
        EXPECT_EQ(service.Asked(), (std::map<std::string, int>{{"flaky.example", 2}, {"steady.example", 1}}));
        const std::vector<PassRecord> passes = RecordedPasses(directory.Path() / "twice.db");
        ASSERT_EQ(passes.size(), 2u);
        EXPECT_TRUE(passes[0].ended);
        EXPECT_TRUE(passes[1].ended);
        EXPECT_EQ(passes[0].rowsComplete, 1);
        EXPECT_GE(passes[1].rowsComplete, 1);
    }
}

}  // namespace
}  // namespace tarvelo
