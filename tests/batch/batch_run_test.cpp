// tarvelo-batch end to end: the test build of the program runs as a child process
// against the fixture services, with the real host names routed to them.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_test_support.h"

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
using test::ShippedBatch;
using test::TestableBatch;
using Kind = test::ServiceRequest::Kind;

TEST_F(BatchRunTest, ExitStatusSaysWhetherEveryRowEndedDone)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> arguments;
        int status;
    };
    const std::vector<Case> cases = {
        {"EveryRowDone", {"good.example|goodkw", "plain.example|"}, {}, 0},
        {"AFailedRow", {"good.example|goodkw", "down.example|downkw"}, {}, 1},
        {"ABlockedRow", {"blocked.example|blockedkw", "plain.example|"}, {}, 1},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::vector<std::string> arguments = {"--list", WriteList(testCase.lines).string(), "--no-db"};
        arguments.insert(arguments.end(), testCase.arguments.begin(), testCase.arguments.end());
        const ChildResult result = RunBatch(arguments);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, testCase.status) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(BatchRunTest, CsvIsTheWindowsExportOnStandardOutputAndInAFile)
{
    const std::filesystem::path list = WriteList({"plain.example|", "good.example|goodkw"});
    const ChildResult toStdout = RunBatch({"--list", list.string(), "--no-db", "--csv", "-"});
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
    const ChildResult toFile = RunBatch({"--list", list.string(), "--no-db", "--csv", Path("out.csv").string()});
    ASSERT_EQ(toFile.exitCode, 0) << toFile.err;

    const std::vector<std::string> records = Lines(toStdout.out, "\r\n");
    ASSERT_EQ(records.size(), 3u) << toStdout.out;
    EXPECT_TRUE(records[0].starts_with("\xEF\xBB\xBF网址,查询状态,收录,反链,快照,权重,流量,网站ip,关键字排名,"))
        << records[0];
    // The file's last line is the list's top row, as in the window.
    EXPECT_TRUE(
        records[1].starts_with("good.example,完成,\"约1,230\",\"5,670\", 2024-05-01 ,4,\"1,234\", 1.2.3.4,"
                               "goodkw【1】页 ,"))
        << records[1];
    EXPECT_TRUE(records[2].starts_with("plain.example,完成,")) << records[2];
    EXPECT_EQ(test::ReadBytes(Path("out.csv")), toStdout.out);
    EXPECT_EQ(toStdout.out, WindowExport(list));
}

TEST_F(BatchRunTest, ProgressGoesToStandardErrorOneLinePerRowWhenNotATerminal)
{
    const std::filesystem::path list =
        WriteList({"good.example|goodkw", "plain.example|", "down.example|downkw", "blocked.example|blockedkw"});
    const ChildResult result = RunBatch({"--list", list.string(), "--no-db", "--threads", "2"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");

    const std::vector<std::string> lines = Lines(result.err);
    ASSERT_EQ(lines.size(), 5u) << result.err;
    const std::map<std::string, std::string> expectedStatus = {{"good.example", "完成"},
                                                               {"plain.example", "完成"},
                                                               {"down.example", "部分失败"},
                                                               {"blocked.example", "被拦截"}};
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        const std::string prefix = "[" + std::to_string(i + 1) + "/4] ";
        ASSERT_TRUE(lines[i].starts_with(prefix)) << lines[i];
        const std::string rest = lines[i].substr(prefix.size());
        const std::string domain = rest.substr(0, rest.find(' '));
        ASSERT_EQ(expectedStatus.count(domain), 1u) << lines[i];
        seen.insert(domain);
        const std::string& status = expectedStatus.at(domain);
        // A row that did not end 完成 says which look-up let it down.
        const std::map<std::string, std::string> reason = {
            {"完成", ""}, {"部分失败", "  收录反链：失败"}, {"被拦截", "  关键字排名："}};
        EXPECT_TRUE(rest.starts_with(std::string(domain).append(" ").append(status).append(reason.at(status))))
            << lines[i];
        if (status == "完成") {
            EXPECT_EQ(rest, domain + " 完成");
        }
    }
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(lines[4], "共 4 个网址：完成 2，部分失败 1，被拦截 1，未查完 0");
}

TEST_F(BatchRunTest, TerminalGetsABarRedrawnInPlaceInsteadOfLines)
{
    const std::filesystem::path list = WriteList({"good.example|goodkw", "plain.example|"});
    ChildProcess child(TestableBatch(), {"--list", list.string(), "--no-db", "--settings", QuietSettings().string()},
                       Environment(), ChildProcess::ErrorStream::kTerminal);
    const ChildResult result = child.Finish(kRunLimit);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "\r[")) << result.err;
    EXPECT_TRUE(Contains(result.err, "] 2/2 ")) << result.err;
    EXPECT_FALSE(Contains(result.err, "[1/2]")) << result.err;
    EXPECT_TRUE(Contains(result.err, "共 2 个网址：完成 2")) << result.err;
}

TEST_F(BatchRunTest, OnlyTheNamedLookupsAskTheServicesAndThePassSaysWhich)
{
    struct Case {
        const char* only;
        std::multiset<Kind> requests;
        const char* recorded;
    };
    const std::vector<Case> cases = {
        {"网站ip", {Kind::kIp}, "网站ip"},
        {"快照,关键字排名", {Kind::kSnapshot, Kind::kKeyword}, "快照,关键字排名"},
        {"收录反链", {Kind::kSite, Kind::kDomain}, "收录反链"},
        {"权重流量", {Kind::kRank}, "权重流量"},
        {"网站IP,收录反链", {Kind::kSite, Kind::kDomain, Kind::kIp}, "收录反链,网站ip"},
    };
    const std::filesystem::path list = WriteList({"good.example|goodkw"});
    int run = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.only);
        services_.Server().ClearRequests();
        const std::filesystem::path database = Path("only" + std::to_string(run++) + ".db");
        const ChildResult result =
            RunBatch({"--list", list.string(), "--only", testCase.only, "--db", database.string()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(RequestKinds(), testCase.requests);
        const std::vector<PassRecord> passes = RecordedPasses(database);
        ASSERT_EQ(passes.size(), 1u);
        EXPECT_EQ(passes[0].lookups, testCase.recorded);
    }
}

TEST_F(BatchRunTest, AReaderThatGoesAwayCostsTheCsvButNotTheRun)
{
    const std::filesystem::path list = WriteList({"good.example|goodkw"});
    ChildProcess child(
        TestableBatch(),
        {"--list", list.string(), "--db", Path("h.db").string(), "--csv", "-", "--settings", QuietSettings().string()},
        Environment());
    child.CloseOutput();
    const ChildResult result = child.Finish(kRunLimit);
    EXPECT_TRUE(result.exited) << result.termSignal;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(Contains(result.err, "CSV 没能写到标准输出")) << result.err;
    const std::vector<PassRecord> passes = RecordedPasses(Path("h.db"));
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].rowsComplete, 1);
}

TEST_F(BatchRunTest, HelpAndVersionOfTheShippedProgram)
{
    const ChildResult version = test::RunChild(ShippedBatch(), {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "tarvelo-batch 1.0\n");
    EXPECT_EQ(version.err, "");
    const ChildResult help = test::RunChild(ShippedBatch(), {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with("tarvelo-batch")) << help.out;
    EXPECT_TRUE(Contains(help.out, "用法: tarvelo-batch")) << help.out;
    EXPECT_EQ(help.err, "");
}

TEST_F(BatchRunTest, OnlyTheTestBuildKnowsTheRoutingVariable)
{
    EXPECT_FALSE(Contains(test::ReadBytes(ShippedBatch()), "TARVELO_TEST_ROUTE"));
    EXPECT_TRUE(Contains(test::ReadBytes(TestableBatch()), "TARVELO_TEST_ROUTE"));
}

TEST_F(BatchRunTest, TheSettingsFileGovernsTheRequests)
{
    struct Case {
        const char* name;
        std::string settings;
        int searches;  // of the keyword's first page, which the engine blocks each time
    };
    const std::vector<Case> cases = {
        {"NoBackOff", "[backoff]\nenabled = false\n", 1},
        {"SentAgainAfterAPause", "[backoff]\nfirst_pause_s = 1\nmax_pause_s = 1\ntries = 2\n", 2},
    };
    const std::filesystem::path list = WriteList({"blocked.example|blockedkw"});
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        services_.Server().ClearRequests();
        test::WriteBytes(Path("case.toml"), testCase.settings);
        const ChildResult result = RunBatch(
            {"--list", list.string(), "--no-db", "--only", "关键字排名", "--settings", Path("case.toml").string()});
        EXPECT_EQ(result.exitCode, 1) << result.err;
        const std::vector<Kind> searches(static_cast<std::size_t>(testCase.searches), Kind::kKeyword);
        EXPECT_EQ(RequestKinds(), std::multiset<Kind>(searches.begin(), searches.end()));
    }
}

}  // namespace
}  // namespace tarvelo
