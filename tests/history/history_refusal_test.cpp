/*
 * Checks that the history store and the reader refuse database paths they must not write.
 * RefusedFileTest spoils the file at the path in one of several ways, records three-row passes
 * into it and checks the outcome: nothing is recorded, a single message gives the reason and the
 * path, and the bytes and the directory listing stay as they were. OddPathTest puts a pipe, a link
 * to /dev/null or a folder at the path. A death test repeats the unwritable cases in a child
 * process running as uid 65534. One plain test checks which failure codes count as a full disk.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <random>

#include "history/history_reader.h"
#include "history/history_schema.h"
#include "history/history_store.h"
#include "history/history_test_support.h"
#include "history/sqlite_database.h"
#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using test::Gbk;
using test::UtcMilliseconds;

// The page size the damaging cases assume. DamagedTables keeps exactly one page, and
// RandomPagesBehindARealHeader builds a file four pages long.
constexpr std::size_t kPageSize = 4096;

// Leaves a genuine history file holding one row outside any pass, which the damaging cases then
// overwrite in part. Flush must succeed so that the file exists before they read it.
void RecordOneRow(const fs::path& database)
{
    auto store = HistoryStore::Open(database);
    store->RecordRow(HistoryStore::kNoPass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'600'000'000'000));
    ASSERT_TRUE(store->Flush());
}

// Each 32-bit draw is narrowed to char, which keeps its low eight bits. The seed is reset on every
// call, so two calls with the same size return identical bytes.
std::string RandomBytes(std::size_t size)
{
    // A fixed seed, so that a failure comes back on every run.
    std::mt19937 generator(20240501);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// Opens its own connection with the create flag, so the other-program cases can start from an
// empty path. A failed ASSERT here only returns from this helper, and the calling test keeps
// running.
void RunSql(const fs::path& database, const char* sql)
{
    SqliteDatabase connection;
    ASSERT_EQ(connection.Open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 1000), SQLITE_OK);
    ASSERT_EQ(connection.Execute(sql), SQLITE_OK) << connection.ErrorMessage();
}

// Hands a pass of three rows to a store on `database`; the store must refuse them all.
void RecordThreeRows(HistoryStore& store)
{
    // The rows are stamped at the pass start plus 0, 1 and 2 ms, and the pass ends a second later.
    // The middle value 10 is what the pass table keeps as thread_limit.
    const HistoryStore::PassId pass = store.BeginPass({UtcMilliseconds(1'700'000'000'000), 10, {Lookup::kSiteIp}});
    for (int row = 0; row < 3; ++row)
        store.RecordRow(pass, test::TypicalRow("www.example.cn"), UtcMilliseconds(1'700'000'000'000 + row));
    store.EndPass(pass, UtcMilliseconds(1'700'000'001'000));
}

// The reason is matched against the store's message. With readable set, ReadSiteHistory must still
// return the one row that RecordOneRow wrote.
struct RefusedFile {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    const char* reason;  // a piece of the message the user is shown
    bool readable;       // the window can still show what the file holds
};

// gtest calls this when it prints a parameter, so a failing case shows its name instead of a byte
// dump.
void PrintTo(const RefusedFile& file, std::ostream* out)
{
    *out << file.name;
}

class RefusedFileTest : public testing::TestWithParam<RefusedFile> {
protected:
    test::TemporaryDirectory directory_;
};

TEST_P(RefusedFileTest, RecordsNothingSaysWhyOnceAndLeavesTheFileAlone)
{
    const fs::path database = directory_.Path() / "tarvelo.db";
    GetParam().prepare(database);
    // Snapshot of the prepared bytes. The non-empty check stops the later byte comparisons from
    // passing trivially on a file that was never written.
    const std::string before = test::ReadBytes(database);
    ASSERT_FALSE(before.empty());

    {
        auto store = HistoryStore::Open(database);
        RecordThreeRows(*store);
        EXPECT_FALSE(store->Flush());
        const std::optional<std::string> problem = store->TakeProblem();
        ASSERT_TRUE(problem.has_value());
        // The message must hold the case's reason and the full database path. It must not hold
        // SQLite's text for a success code, and its leading label must not appear doubled.
        EXPECT_NE(problem->find(GetParam().reason), std::string::npos) << *problem;
        EXPECT_NE(problem->find(database.string()), std::string::npos) << *problem;
        EXPECT_EQ(problem->find("not an error"), std::string::npos) << *problem;
        EXPECT_EQ(problem->find("历史记录：历史记录"), std::string::npos) << *problem;
        EXPECT_EQ(store->TakeProblem(), std::nullopt) << "told once";
        EXPECT_EQ(store->Statistics().rowsNotRecorded, 3u);
        EXPECT_EQ(store->Statistics().rowsRecorded, 0u);
        // Later rows are refused at once, without another message.
        RecordThreeRows(*store);
        // The second pass raises the count from 3 to 6 while TakeProblem stays empty. Once the
        // store has refused, it turns later rows away without a second message.
        EXPECT_EQ(store->Statistics().rowsNotRecorded, 6u);
        EXPECT_EQ(store->TakeProblem(), std::nullopt);
    }
    // This runs after the store's scope ends, so its teardown has also left the file byte for byte
    // as prepared. No journal or WAL file may be left beside it.
    EXPECT_EQ(test::ReadBytes(database), before);
    EXPECT_EQ(directory_.Entries(), std::vector<std::string>{"tarvelo.db"});

    // The reader opens the same file. Only the read-only case still yields the row without a
    // problem; every other case yields a problem and no rows. Reading must not change the bytes
    // either.
    const SiteHistory history = ReadSiteHistory(database, Gbk("www.example.cn"));
    EXPECT_EQ(history.problem.has_value(), !GetParam().readable) << history.problem.value_or("");
    EXPECT_EQ(history.results.size(), GetParam().readable ? 1u : 0u);
    EXPECT_EQ(test::ReadBytes(database), before);
}

INSTANTIATE_TEST_SUITE_P(
    History, RefusedFileTest,
    testing::Values(RefusedFile{"TextFile",
                                [](const fs::path& database) {
                                    test::WriteBytes(database, "www.example.cn|seo,优化\r\nwww.example.com|网站\r\n");
                                },
                                "已损坏", false},
                    RefusedFile{"RandomPagesBehindARealHeader",
                                [](const fs::path& database) {
                                    // Keeps the 100-byte SQLite header of a real history file and
                                    // fills the rest with random bytes up to four pages. That is 4
                                    // * 4096 - 100 = 16284 random bytes, so the header looks valid
                                    // while every page behind it is garbage.
                                    RecordOneRow(database);
                                    const std::string header = test::ReadBytes(database).substr(0, 100);
                                    test::WriteBytes(database, header + RandomBytes(4 * kPageSize - header.size()));
                                },
                                "已损坏", false},
                    RefusedFile{"DamagedTables",
                                [](const fs::path& database) {
                                    // Keeps the first page whole and overwrites the rest with
                                    // random bytes of the same length. The size stays the same and
                                    // only the pages after the first are spoiled.
                                    RecordOneRow(database);
                                    const std::string bytes = test::ReadBytes(database);
                                    test::WriteBytes(
                                        database, bytes.substr(0, kPageSize) + RandomBytes(bytes.size() - kPageSize));
                                },
                                "已损坏", false},
                    RefusedFile{"NewerLayout",
                                [](const fs::path& database) {
                                    // A real history file whose user_version is one above
                                    // kHistorySchemaVersion.
                                    RecordOneRow(database);
                                    RunSql(
                                        database,
                                        ("PRAGMA user_version = " + std::to_string(kHistorySchemaVersion + 1)).c_str());
                                },
                                "更新版本", false},
                    RefusedFile{"AnotherProgramsDatabase",
                                [](const fs::path& database) {
                                    RunSql(database,
                                           "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine')");
                                },
                                "别的程序", false},
                    // Another program's database is refused unchanged whatever number it keeps in
                    // user_version, even one that looks like an older or newer history layout.
                    RefusedFile{"AnotherProgramsDatabaseAtVersion1",
                                [](const fs::path& database) {
                                    RunSql(database,
                                           "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine');"
                                           "PRAGMA user_version = 1");
                                },
                                "别的程序", false},
                    RefusedFile{"AnotherProgramsDatabaseInWalModeAtVersion1",
                                [](const fs::path& database) {
                                    RunSql(database,
                                           "PRAGMA journal_mode = WAL; CREATE TABLE notes (body TEXT);"
                                           "INSERT INTO notes VALUES ('mine'); PRAGMA user_version = 1");
                                },
                                "别的程序", false},
                    RefusedFile{"AnotherProgramsDatabaseAtVersion2",
                                [](const fs::path& database) {
                                    RunSql(database,
                                           "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine');"
                                           "PRAGMA user_version = 2");
                                },
                                "别的程序", false},
                    RefusedFile{"AnotherProgramsDatabaseAtAHighVersion",
                                [](const fs::path& database) {
                                    // A user_version far beyond any history layout must still give
                                    // the other-program reason, not the newer-layout one.
                                    RunSql(database,
                                           "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('mine');"
                                           "PRAGMA user_version = 40");
                                },
                                "别的程序", false},
                    RefusedFile{"AnotherProgramsTablesOfTheSameNames",
                                [](const fs::path& database) {
                                    // Tables with the history's own names, pass and site_result,
                                    // but with other columns, at user_version 1. Matching table
                                    // names are not enough to be taken for a history file.
                                    RunSql(database,
                                           "CREATE TABLE pass (id INTEGER PRIMARY KEY, name TEXT);"
                                           "CREATE TABLE site_result (id INTEGER PRIMARY KEY, url TEXT);"
                                           "INSERT INTO pass VALUES (1, 'mine'); PRAGMA user_version = 1");
                                },
                                "别的程序", false},
                    RefusedFile{"NoWriteBit",
                                [](const fs::path& database) {
                                    // The file is made read-only for everyone. The store refuses
                                    // to write into it, but the reader still returns the row,
                                    // which is why readable is true here.
                                    RecordOneRow(database);
                                    fs::permissions(database, fs::perms::owner_read | fs::perms::group_read
                                                                  | fs::perms::others_read);
                                },
                                "只读", true}),
    test::CaseName());

struct OddPath {
    const char* name;
    std::function<void(const fs::path&)> prepare;
};

void PrintTo(const OddPath& path, std::ostream* out)
{
    *out << path.name;
}

class OddPathTest : public testing::TestWithParam<OddPath> {
protected:
    test::TemporaryDirectory directory_;
};

// SQLite would block opening a pipe for ever, and beside a device it would create its
// journal (/dev/null-journal): such paths are refused before SQLite sees them.
TEST_P(OddPathTest, IsRefusedWithoutBeingOpened)
{
    const fs::path database = directory_.Path() / "tarvelo.db";
    GetParam().prepare(database);
    // The listing and the /dev/null-journal flag are taken after prepare, so the final checks
    // compare against the prepared state.
    const std::vector<std::string> entries = directory_.Entries();
    const bool devJournalBefore = fs::exists("/dev/null-journal");
    {
        auto store = HistoryStore::Open(database);
        RecordThreeRows(*store);
        EXPECT_FALSE(store->Flush());
        const std::optional<std::string> problem = store->TakeProblem();
        ASSERT_TRUE(problem.has_value());
        EXPECT_NE(problem->find("不是普通文件"), std::string::npos) << *problem;
        EXPECT_EQ(store->Statistics().rowsNotRecorded, 3u);
    }
    // The reader refuses the same path for the same reason. Neither the reader nor the store adds
    // a directory entry or creates /dev/null-journal.
    const SiteHistory history = ReadSiteHistory(database, Gbk("www.example.cn"));
    ASSERT_TRUE(history.problem.has_value());
    EXPECT_NE(history.problem->find("不是普通文件"), std::string::npos) << *history.problem;
    EXPECT_EQ(directory_.Entries(), entries);
    EXPECT_EQ(fs::exists("/dev/null-journal"), devJournalBefore);
}

INSTANTIATE_TEST_SUITE_P(
    History, OddPathTest,
    testing::Values(OddPath{"Pipe", [](const fs::path& database) { ASSERT_EQ(mkfifo(database.c_str(), 0600), 0); }},
                    OddPath{"LinkToDevNull",
                            [](const fs::path& database) { fs::create_symlink("/dev/null", database); }},
                    OddPath{"Folder", [](const fs::path& database) { fs::create_directory(database); }}),
    test::CaseName());

// ProblemOfFailure takes a SQLite result code and an errno. SQLITE_FULL counts as a full disk even
// with errno 0. A write or fsync I/O error counts as full when errno is ENOSPC or EDQUOT, and the
// same write error with EIO is a plain disk error.
TEST(HistoryProblemWords, AWriteThatFoundNoSpaceIsAFullDisk)
{
    EXPECT_EQ(ProblemOfFailure(SQLITE_FULL, 0), HistoryProblem::kDiskFull);
    EXPECT_EQ(ProblemOfFailure(SQLITE_IOERR_WRITE, ENOSPC), HistoryProblem::kDiskFull);
    EXPECT_EQ(ProblemOfFailure(SQLITE_IOERR_FSYNC, EDQUOT), HistoryProblem::kDiskFull);
    EXPECT_EQ(ProblemOfFailure(SQLITE_IOERR_WRITE, EIO), HistoryProblem::kDiskError);
    EXPECT_NE(DescribeProblem(HistoryProblem::kDiskFull, "/x/tarvelo.db", {}).find("磁盘已满"), std::string::npos);
}

// Root may write any file, so these cases run in a child process that first becomes
// "nobody": there the kernel itself refuses the writes.
struct UnwritablePlace {
    const char* name;
    std::function<void(const fs::path& directory, const fs::path& database)> prepare;
    const char* reason;
};

void PrintTo(const UnwritablePlace& place, std::ostream* out)
{
    *out << place.name;
}

constexpr uid_t kNobody = 65534;

// Runs in the death-test child. It exits with 0 only when the store refused the rows with the
// expected reason and counted all three as not recorded; codes 2 to 5 tell which check failed.
[[noreturn]] void RecordAsNobody(const fs::path& database, const char* reason)
{
    // Each way out has its own exit code; the notes only help whoever reads the log.
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        static_cast<void>(std::fprintf(stderr, "could not become nobody\n"));
        // _Exit ends the child at once, without destructors or atexit handlers, so no state copied
        // from the parent test is torn down in the child.
        std::_Exit(2);
    }
    auto store = HistoryStore::Open(database);
    RecordThreeRows(*store);
    if (store->Flush()) {
        static_cast<void>(std::fprintf(stderr, "the rows were said to be recorded\n"));
        std::_Exit(3);
    }
    const std::optional<std::string> problem = store->TakeProblem();
    if (!problem || problem->find(reason) == std::string::npos) {
        static_cast<void>(std::fprintf(stderr, "problem told: %s\n", problem.value_or("(none)").c_str()));
        std::_Exit(4);
    }
    if (store->Statistics().rowsNotRecorded != 3) {
        static_cast<void>(std::fprintf(stderr, "rows not recorded: %llu\n",
                                       static_cast<unsigned long long>(store->Statistics().rowsNotRecorded)));
        std::_Exit(5);
    }
    // The store is destroyed explicitly because _Exit would skip its destructor. The parent's
    // checks after EXPECT_EXIT see whatever that teardown left behind.
    store.reset();
    std::_Exit(0);
}

class UnwritablePlaceDeathTest : public testing::TestWithParam<UnwritablePlace> {
protected:
    test::TemporaryDirectory directory_;
};

TEST_P(UnwritablePlaceDeathTest, RecordsNothingAndChangesNothing)
{
    const fs::path database = directory_.Path() / "tarvelo.db";
    GetParam().prepare(directory_.Path(), database);
    const std::vector<std::string> entries = directory_.Entries();
    const std::string before = test::ReadBytes(database);

    EXPECT_EXIT(RecordAsNobody(database, GetParam().reason), testing::ExitedWithCode(0), "");

    EXPECT_EQ(directory_.Entries(), entries);
    EXPECT_EQ(test::ReadBytes(database), before);
}

INSTANTIATE_TEST_SUITE_P(
    History, UnwritablePlaceDeathTest,
    testing::Values(UnwritablePlace{"FileOfAnotherUser",
                                    [](const fs::path& directory, const fs::path& database) {
                                        RecordOneRow(database);
                                        // The test's own history file sits in a directory opened
                                        // to everyone. The child could create files beside it but
                                        // cannot write the file itself, so the reason is
                                        // read-only.
                                        fs::permissions(directory, fs::perms::all);
                                    },
                                    "只读"},
                    UnwritablePlace{"FolderOfAnotherUser",
                                    [](const fs::path& directory, const fs::path&) {
                                        // There is no database file, and only the owner may write
                                        // the directory. The child cannot create the file at all.
                                        fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read
                                                                       | fs::perms::group_exec | fs::perms::others_read
                                                                       | fs::perms::others_exec);
                                    },
                                    "无法打开或创建"},
                    UnwritablePlace{"OwnFileInAFolderOfAnotherUser",
                                    [](const fs::path& directory, const fs::path& database) {
                                        RecordOneRow(database);
                                        // The child now owns the file but cannot create anything
                                        // in the directory. The expected reason is still
                                        // read-only.
                                        ASSERT_EQ(chown(database.c_str(), kNobody, kNobody), 0);
                                        fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read
                                                                       | fs::perms::group_exec | fs::perms::others_read
                                                                       | fs::perms::others_exec);
                                    },
                                    "只读"}),
    test::CaseName());

}  // namespace
}  // namespace tarvelo
