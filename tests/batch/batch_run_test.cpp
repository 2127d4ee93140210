// tarvelo-batch end to end: the test build of the program runs as a child process
// against the fixture services, with the real host names routed to them.

#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch/batch_test_support.h"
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
using test::RunChild;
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

TEST_F(BatchRunTest, MistakesRunNothingAndExitTwo)
{
    const std::string list = WriteList({"good.example|goodkw"}).string();
    const std::string database = Path("never.db").string();
    const std::filesystem::path readOnly = Path("kept.csv");
    test::WriteBytes(readOnly, "earlier results");
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    const std::filesystem::path badSettings = Path("bad.toml");
    test::WriteBytes(badSettings, "[backoff]\ntries = 0\n");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"UnknownLookup", {"--list", list, "--db", database, "--only", "快照,外链"}, "不认识的查询“外链”"},
        {"NoThreads", {"--list", list, "--db", database, "--threads", "0"}, "--threads"},
        {"MissingList", {"--list", Path("missing.txt").string(), "--db", database}, "文件不存在"},
        {"ListIsADirectory", {"--list", directory_.Path().string(), "--db", database}, "这是一个目录"},
        {"ListIsAPipe", {"--list", Path("pipe").string(), "--db", database}, "不是普通文件"},
        {"DatabaseAndNoDatabase", {"--list", list, "--db", database, "--no-db"}, "--no-db"},
        {"UnknownOption", {"--list", list, "--db", database, "--quiet"}, "--quiet"},
        {"CsvFolderMissing", {"--list", list, "--db", database, "--csv", Path("none/out.csv").string()}, "不存在"},
        // Never a real device: a test must not risk replacing one.
        {"CsvOverAPipe", {"--list", list, "--db", database, "--csv", Path("pipe").string()}, "不是普通文件"},
        {"CsvOverAReadOnlyFile", {"--list", list, "--db", database, "--csv", readOnly.string()}, "只读"},
        {"SettingsMissing", {"--list", list, "--db", database, "--settings", Path("none.toml").string()}, "不存在"},
        {"SettingsWithAMistake", {"--list", list, "--db", database, "--settings", badSettings.string()}, "tries"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const ChildResult result = RunBatch(testCase.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(Contains(result.err, testCase.says)) << result.err;
        EXPECT_TRUE(services_.Requests().empty());
        EXPECT_FALSE(std::filesystem::exists(database));
    }
    EXPECT_EQ(test::ReadBytes(readOnly), "earlier results");
}

// A copy of the program in a folder of its own, with the list, history and settings it
// finds beside itself: every one of them, and the program, is a name --csv must refuse.
TEST_F(BatchRunTest, CsvNeverReplacesTheProgramsOwnFiles)
{
    namespace fs = std::filesystem;
    const fs::path bin = Path("bin");
    fs::create_directories(bin);
    const fs::path program = bin / "tarvelo-batch";
    fs::copy_file(TestableBatch(), program);
    fs::copy_file(WriteList({"good.example|goodkw"}), bin / fs::path(u8"配置.txt"));
    fs::copy_file(QuietSettings(), bin / "tarvelo.toml");
    const ChildResult first = RunChild(program.string(), {}, Environment(), kRunLimit);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(RecordedPasses(bin / "tarvelo.db").size(), 1u);
    // What SQLite keeps beside a database while it is open.
    for (const char* sidecar : {"tarvelo.db-wal", "tarvelo.db-shm", "tarvelo.db-journal"})
        test::WriteBytes(bin / sidecar, std::string("kept by ") + sidecar);
    // A list, history and settings named on the command line instead.
    const fs::path other = Path("other");
    fs::create_directories(other);
    fs::copy_file(WriteList({"plain.example|"}), other / "list.txt");
    fs::copy_file(bin / "tarvelo.db", other / "h.db");
    fs::copy_file(QuietSettings(), other / "s.toml");
    const std::vector<std::string> named = {"--list",     (other / "list.txt").string(),
                                            "--db",       (other / "h.db").string(),
                                            "--settings", (other / "s.toml").string()};

    std::map<fs::path, std::string> before;
    for (const fs::path& folder : {bin, other}) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            before[entry.path()] = test::ReadBytes(entry.path());
    }
    const std::size_t requestsBefore = services_.Requests().size();

    struct Case {
        const char* name;
        fs::path own;
        bool namedFiles;  // the run names its list, history and settings
        const char* says;
    };
    const std::vector<Case> cases = {
        {"DefaultList", bin / fs::path(u8"配置.txt"), false, "网址列表"},
        {"DefaultHistory", bin / "tarvelo.db", false, "历史数据库"},
        {"HistoryWal", bin / "tarvelo.db-wal", false, "历史数据库的附属文件"},
        {"HistoryShm", bin / "tarvelo.db-shm", false, "历史数据库的附属文件"},
        {"HistoryJournal", bin / "tarvelo.db-journal", false, "历史数据库的附属文件"},
        {"DefaultSettings", bin / "tarvelo.toml", false, "设置文件"},
        {"Executable", program, false, "程序本身"},
        {"NamedList", other / "list.txt", true, "网址列表"},
        {"NamedHistory", other / "h.db", true, "历史数据库"},
        {"NamedSettings", other / "s.toml", true, "设置文件"},
        {"ExecutableWithNamedFiles", program, true, "程序本身"},
        // --no-db records nothing, but the usual history is still the program's.
        {"DefaultHistoryWithoutRecording", bin / "tarvelo.db", false, "历史数据库"},
    };
    int variant = 0;
    for (const Case& testCase : cases) {
        for (const char* how : {"ByName", "ThroughASymlink", "ThroughAHardLink"}) {
            SCOPED_TRACE(std::string(testCase.name) + how);
            fs::path target = testCase.own;
            if (std::string(how) != "ByName") {
                target = Path("alias-" + std::to_string(++variant) + ".csv");
                if (std::string(how) == "ThroughASymlink")
                    fs::create_symlink(testCase.own, target);
                else
                    fs::create_hard_link(testCase.own, target);
            }
            std::vector<std::string> arguments = testCase.namedFiles ? named : std::vector<std::string>{};
            if (std::string(testCase.name) == "DefaultHistoryWithoutRecording")
                arguments.emplace_back("--no-db");
            arguments.insert(arguments.end(), {"--csv", target.string()});
            const ChildResult result = RunChild(program.string(), arguments, Environment(), kRunLimit);
            EXPECT_TRUE(result.exited);
            EXPECT_EQ(result.exitCode, 2) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_TRUE(Contains(result.err, testCase.says)) << result.err;
            EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
            EXPECT_EQ(services_.Requests().size(), requestsBefore);
            for (const auto& [path, bytes] : before)
                EXPECT_EQ(test::ReadBytes(path), bytes) << path;
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)) || fs::equivalent(target, testCase.own));
        }
    }
}

// The run creates its history after the CSV's target was checked; a CSV named like that
// history must not take its place, nor the other way round.
TEST_F(BatchRunTest, CsvNamedLikeAHistoryNotYetCreatedIsRefused)
{
    const std::filesystem::path list = WriteList({"good.example|goodkw"});
    const std::filesystem::path database = Path("new.db");
    const ChildResult result =
        RunBatch({"--list", list.string(), "--db", database.string(), "--csv", database.string()});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_TRUE(Contains(result.err, "历史数据库")) << result.err;
    EXPECT_TRUE(services_.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(database));
}

TEST_F(BatchRunTest, AListThatCannotBeReadAsMeantIsRefusedNamingTheLine)
{
    const std::string database = Path("never.db").string();
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"ZeroByte", std::string("good.example|goodkw\r\nplain.example|\0\r\n", 38), "第 2 行含有零字节（NUL）"},
        {"NotGbk", "good.example|goodkw\n\nplain.example|\xff\n", "第 3 行含有不是 GBK 编码的字节"},
        {"Utf8WithoutMark", "good.example|\xe4\xbc\x98\xe5\x8c\x96\r\n", "第 1 行是 UTF-8 编码的文字"},
        {"CharacterWithoutGbkForm", "\xef\xbb\xbfgood.example|goodkw\nplain.example|\xf0\x9f\x98\x80\n",
         "第 2 行含有 GBK 无法表示的字符“😀”（U+1F600）"},
        {"Empty", "", "里没有网址，没有什么可查的"},
        {"OnlyEmptyLines", "\r\n\n\r\n", "里没有网址，没有什么可查的"},
        {"OnlyAByteOrderMark", "\xef\xbb\xbf\r\n", "里没有网址，没有什么可查的"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::filesystem::path list = Path("list.txt");
        test::WriteBytes(list, testCase.bytes);
        const ChildResult result = RunBatch({"--list", list.string(), "--db", database});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(Contains(result.err, testCase.says)) << result.err;
        EXPECT_TRUE(Contains(result.err, "“" + list.string() + "”")) << result.err;
        // One line, and nothing asked or recorded.
        EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
        EXPECT_TRUE(services_.Requests().empty());
        EXPECT_FALSE(std::filesystem::exists(database));
        EXPECT_EQ(test::ReadBytes(list), testCase.bytes);
    }
}

TEST_F(BatchRunTest, EveryLineIsASiteWhateverItsLineEndOrMark)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"Lf", "good.example|goodkw\nplain.example|\n"},
        {"Mixed", "good.example|goodkw\r\n\nplain.example|"},
        {"ByteOrderMarkAndLf", "\xef\xbb\xbfgood.example|goodkw\nplain.example|\n"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        services_.Server().ClearRequests();
        const std::filesystem::path list = Path("list.txt");
        test::WriteBytes(list, testCase.bytes);
        const ChildResult result = RunBatch({"--list", list.string(), "--no-db"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(Contains(result.err, "共 2 个网址：完成 2")) << result.err;
        std::multiset<std::string> keywords;
        for (const test::ServiceRequest& request : services_.Described()) {
            if (request.kind == Kind::kKeyword)
                keywords.insert(request.subject);
        }
        // The keyword is the second field of the first line, not the lines after it.
        EXPECT_EQ(keywords, std::multiset<std::string>{"goodkw"});
    }
}

TEST_F(BatchRunTest, ASiteThatWouldChangeTheUrlIsNeverAskedAndCountsAsFailed)
{
    struct Unfit {
        const char* line;
        const char* status;
    };
    const std::vector<Unfit> unfit = {
        {"http://x|k", "网址不合格式：不要添加http://"},
        {"|k", "网址不合格式：网址是空的"},
        {"  |k", "网址不合格式：网址是空的"},
        {"a&b.example|k", "网址不合格式：含有“&”"},
        {"a.example/x|k", "网址不合格式：含有“/”"},
        {"a.example?x|k", "网址不合格式：含有“?”"},
        {"a.example#x|k", "网址不合格式：含有“#”"},
        {"a%2e.example|k", "网址不合格式：含有“%”"},
        {"user@a.example|k", "网址不合格式：含有“@”"},
        {"a\tb.example|k", "网址不合格式：含有控制字符（0x09）"},
        {"a，b.example|k", "网址不合格式：含有“，”"},
    };
    std::vector<std::string> lines = {"good.example|goodkw"};
    for (const Unfit& row : unfit)
        lines.emplace_back(row.line);
    const std::filesystem::path list = WriteList(lines);
    const ChildResult result = RunBatch({"--list", list.string(), "--db", Path("h.db").string()});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    for (const Unfit& row : unfit)
        EXPECT_TRUE(Contains(result.err, row.status)) << row.line << "\n" << result.err;
    EXPECT_TRUE(Contains(result.err, "共 12 个网址：完成 1，部分失败 11，被拦截 0，未查完 0")) << result.err;
    // Only the good site reached any service.
    for (const test::ServiceRequest& request : services_.Described()) {
        EXPECT_TRUE(request.subject == "good.example" || request.subject == "goodkw")
            << "asked for “" << request.subject << "”";
    }
    EXPECT_FALSE(services_.Described().empty());
    const std::vector<PassRecord> passes = RecordedPasses(Path("h.db"));
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].rowsFinished, 12);
    EXPECT_EQ(passes[0].rowsComplete, 1);
    EXPECT_EQ(passes[0].rowsFailed, 11);

    // A retry takes them again, and again asks nothing for them.
    services_.Server().ClearRequests();
    const ChildResult retried = RunBatch({"--list", list.string(), "--no-db", "--retry-failed"});
    EXPECT_EQ(retried.exitCode, 1) << retried.err;
    EXPECT_TRUE(Contains(retried.err, "重查 [")) << retried.err;
    EXPECT_TRUE(Contains(retried.err, "完成 1，部分失败 11")) << retried.err;
    for (const test::ServiceRequest& request : services_.Described()) {
        EXPECT_TRUE(request.subject == "good.example" || request.subject == "goodkw")
            << "asked for “" << request.subject << "”";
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
