// What tarvelo-batch refuses before it asks anything: mistakes on its command line,
// and a CSV target that would replace a file the program itself owns.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "batch/batch_test_support.h"

namespace tarvelo {
namespace {

using test::BatchRunTest;
using test::ChildResult;
using test::Contains;
using test::kRunLimit;
using test::Lines;
using test::RecordedPasses;
using test::RunChild;
using test::TestableBatch;

// Every case must stop with status 2, nothing on standard output, no service request and no
// history created. Setup makes a read-only CSV, a named pipe, a large sparse file of zero bytes
// and a settings file with tries = 0.
TEST_F(BatchRunTest, MistakesRunNothingAndExitTwo)
{
    const std::string list = WriteList({"good.example|goodkw"}).string();
    const std::string database = Path("never.db").string();
    const std::filesystem::path readOnly = Path("kept.csv");
    test::WriteBytes(readOnly, "earlier results");
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    // A gigabyte of zero bytes, sparse: refused at its first block, not read whole.
    const std::filesystem::path zeros = Path("zeros.txt");
    test::WriteBytes(zeros, "");
    // 1 << 30 = 1073741824 bytes; extending with resize_file adds zeros without writing them, so
    // the file costs little disk.
    std::filesystem::resize_file(zeros, std::uintmax_t{1} << 30);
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
        {"ListOfZeroBytes", {"--list", zeros.string(), "--db", database}, "第 1 行含有零字节"},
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
        // never.db is named in every case, so this shows the refusal comes before the history is
        // opened.
        EXPECT_FALSE(std::filesystem::exists(database));
    }
    EXPECT_EQ(test::ReadBytes(readOnly), "earlier results");
}

// A copy of the program in a folder of its own, with the list, history and settings it
// finds beside itself: every one of them, and the program, is a name --csv must refuse.
TEST_F(BatchRunTest, CsvNeverReplacesTheProgramsOwnFiles)
{
    namespace fs = std::filesystem;
    // A copy of the program gets its own folder, with a list, a settings file and later a history
    // beside it; the first run passes no arguments and must find all three there.
    const fs::path bin = Path("bin");
    fs::create_directories(bin);
    const fs::path program = bin / "tarvelo-batch";
    fs::copy_file(TestableBatch(), program);
    fs::copy_file(WriteList({"good.example|goodkw"}), bin / fs::path(u8"配置.txt"));
    fs::copy_file(QuietSettings(), bin / "tarvelo.toml");
    const ChildResult first = RunChild(program.string(), {}, Environment(), kRunLimit);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // One recorded pass in bin/tarvelo.db shows the default history sits beside the copied
    // program.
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
    // Numbers each alias so every symlink and hard link gets a new name; create_symlink and
    // create_hard_link fail if the name already exists.
    int variant = 0;
    for (const Case& testCase : cases) {
        for (const char* how : {"ByName", "ThroughASymlink", "ThroughAHardLink"}) {
            SCOPED_TRACE(std::string(testCase.name) + how);
            fs::path target = testCase.own;
            // The symlink and hard link cases pass a new name in the test folder. A hard link is
            // the same file under a different name, so only the file's identity, not its path
            // text, connects it to the protected file.
            if (std::string(how) != "ByName") {
                target = Path("alias-" + std::to_string(++variant) + ".csv");
                if (std::string(how) == "ThroughASymlink")
                    fs::create_symlink(testCase.own, target);
                else
                    fs::create_hard_link(testCase.own, target);
            }
            // namedFiles cases add --list, --db and --settings pointing into other/, so the
            // protected targets are the named files, while the program itself stays protected in
            // ExecutableWithNamedFiles.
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
            // The alias is left as it was: still a symlink, or still the same file as the one it
            // was linked to.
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
    // The same not-yet-existing path is given to --db and --csv; it is refused as the history, and
    // the file is still not created.
    const ChildResult result =
        RunBatch({"--list", list.string(), "--db", database.string(), "--csv", database.string()});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_TRUE(Contains(result.err, "历史数据库")) << result.err;
    EXPECT_TRUE(services_.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(database));
}

// Every output, the CSV, the report and the history alike, goes only to a regular file
// or a name not yet taken, and never to a file the program keeps, even one this run does
// not use or one not yet there. The device and the pipes are the test's own.
TEST_F(BatchRunTest, OutputsNeverReplaceWhatIsNotTheirs)
{
    namespace fs = std::filesystem;
    const fs::path bin = Path("bin");
    fs::create_directories(bin);
    const fs::path program = bin / "tarvelo-batch";
    fs::copy_file(TestableBatch(), program);
    fs::copy_file(WriteList({"good.example|goodkw"}), bin / fs::path(u8"配置.txt"));
    fs::copy_file(QuietSettings(), bin / "tarvelo.toml");
    // bin holds plain text files named tarvelo and tarvelo.db beside the copied program.
    test::WriteBytes(bin / "tarvelo", "the window");
    test::WriteBytes(bin / "tarvelo.db", "the history the window uses");
    const fs::path other = Path("other");
    fs::create_directories(other);
    const fs::path otherList = WriteList({"plain.example|"}, "other/list.txt");
    const fs::path otherHistory = other / "h.db";

    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    // Making a character device usually needs privilege; when mknod fails, `device` is false and
    // the device cases are left out.
    const bool device = mknod(Path("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = Path("sock").string();
    // address is zero-filled, so a path shorter than sun_path keeps a terminating NUL after the
    // memcpy.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    fs::create_directories(Path("folder"));
    fs::create_symlink(Path("pipe"), Path("link-to-pipe"));
    if (device)
        fs::create_symlink(Path("null"), Path("link-to-null"));

    std::map<fs::path, std::string> before;
    for (const fs::path& folder : {bin, other}) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            before[entry.path()] = test::ReadBytes(entry.path());
    }
    const std::vector<std::string> namedList = {"--list", otherList.string()};
    const std::vector<std::string> namedHistory = {"--db", otherHistory.string()};
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        fs::path target;
        std::string says;
    };
    std::vector<Case> cases = {
        {"DefaultHistoryWhileAnotherIsNamed", namedHistory, bin / "tarvelo.db", "数据目录里的历史数据库"},
        {"DefaultListWhileAnotherIsNamed", namedList, bin / fs::path(u8"配置.txt"), "数据目录里的网址列表"},
        {"TheWindowBesideIt", {}, bin / "tarvelo", "程序文件"},
        {"AJournalNotYetThere", {}, bin / "tarvelo.db-journal", "历史数据库的附属文件"},
        {"AWalNotYetThere", {}, bin / "tarvelo.db-wal", "历史数据库的附属文件"},
        {"TheDefaultsSideFileWhileAnotherIsNamed", namedHistory, bin / "tarvelo.db-shm", "历史数据库的附属文件"},
        {"APipe", {}, Path("pipe"), "管道"},
        {"ALinkToAPipe", {}, Path("link-to-pipe"), "管道"},
        {"ASocket", {}, Path("sock"), "套接字"},
        {"AFolder", {}, Path("folder"), "文件夹"},
    };
    if (device) {
        cases.push_back({"ADevice", {}, Path("null"), "设备"});
        cases.push_back({"ALinkToADevice", {}, Path("link-to-null"), "设备"});
    }
    const std::size_t requestsBefore = services_.Requests().size();
    // Every case is tried as the target of each of the three outputs.
    for (const char* option : {"--csv", "--report", "--db"}) {
        for (const Case& testCase : cases) {
            // The history's own names are its to take.
            const bool ownHistoryName = testCase.says.find("历史数据库") != std::string::npos;
            // The history may take its own names, so --db skips those targets. It also skips cases
            // that carry their own --list or --db arguments.
            if (std::string(option) == "--db" && (ownHistoryName || !testCase.arguments.empty()))
                continue;
            SCOPED_TRACE(option + testCase.name);
            std::vector<std::string> arguments = testCase.arguments;
            arguments.insert(arguments.end(), {option, testCase.target.string()});
            const ChildResult result = RunChild(program.string(), arguments, Environment(), kRunLimit);
            EXPECT_TRUE(result.exited);
            EXPECT_EQ(result.exitCode, 2) << result.err;
            EXPECT_EQ(result.out, "");
            EXPECT_TRUE(Contains(result.err, testCase.target.string())) << result.err;
            EXPECT_TRUE(Contains(result.err, testCase.says)) << result.err;
            EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
            EXPECT_EQ(services_.Requests().size(), requestsBefore);
        }
    }
    close(listener);
    for (const auto& [path, bytes] : before)
        EXPECT_EQ(test::ReadBytes(path), bytes) << path;
    // Side files that did not exist before still do not exist: none of the refused runs created
    // one.
    for (const char* absent : {"tarvelo.db-journal", "tarvelo.db-wal", "tarvelo.db-shm"})
        EXPECT_FALSE(fs::exists(bin / absent)) << absent;
    EXPECT_FALSE(fs::exists(otherHistory));
    // The pipe, socket, folder and device keep their kinds, so no run replaced them with a regular
    // file.
    EXPECT_TRUE(fs::is_fifo(Path("pipe")));
    EXPECT_TRUE(fs::is_socket(Path("sock")));
    EXPECT_TRUE(fs::is_directory(Path("folder")));
    if (device) {
        EXPECT_TRUE(fs::is_character_file(Path("null")));
    }
}

}  // namespace
}  // namespace tarvelo
