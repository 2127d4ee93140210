#include "sitelist/own_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "support/case_name.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using Kind = OwnFile::Kind;

// A folder holding a run's files: list.txt, tarvelo.db with its WAL, tarvelo.toml, and
// an unrelated file with the same bytes as the list.
class OwnFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        directory_ = fs::temp_directory_path() / ("tarvelo-own-" + std::to_string(std::random_device{}()));
        fs::create_directories(directory_);
        for (const char* name : {"list.txt", "twin.txt"})
            Write(name, "a.com|空\r\n");
        Write("tarvelo.db", "SQLite format 3");
        Write("tarvelo.db-wal", "wal");
        Write("tarvelo.toml", "[pacing]\n");
    }
    void TearDown() override { fs::remove_all(directory_); }

    void Write(const fs::path& name, const std::string& bytes)
    {
        std::ofstream(directory_ / name, std::ios::binary | std::ios::trunc) << bytes;
    }
    fs::path Path(const std::string& name) const { return directory_ / name; }
    std::vector<OwnFile> Own() const { return OwnFilesOf(Path("list.txt"), Path("tarvelo.db"), Path("tarvelo.toml")); }

    fs::path directory_;
};

TEST_F(OwnFilesTest, EveryNameOfAnOwnFileIsRecognisedAndNothingElse)
{
    fs::create_symlink(Path("tarvelo.db"), Path("link-to-db"));
    fs::create_symlink("list.txt", Path("relative-link-to-list"));
    fs::create_symlink(Path("link-to-db"), Path("link-to-link"));
    fs::create_symlink(Path("nowhere"), Path("dangling"));
    fs::create_directories(Path("sub"));
    ASSERT_EQ(link(Path("tarvelo.toml").c_str(), Path("hard-settings").c_str()), 0);
    ASSERT_EQ(link(Path("tarvelo.db-wal").c_str(), Path("hard-wal").c_str()), 0);

    struct Case {
        const char* name;
        fs::path target;
        std::optional<Kind> kind;
    };
    const std::vector<Case> cases = {
        {"ListByName", Path("list.txt"), Kind::kSiteList},
        {"ListThroughADottedPath", Path("sub") / ".." / "list.txt", Kind::kSiteList},
        {"ListThroughARelativeLink", Path("relative-link-to-list"), Kind::kSiteList},
        {"DatabaseByName", Path("tarvelo.db"), Kind::kHistory},
        {"DatabaseThroughALink", Path("link-to-db"), Kind::kHistory},
        {"DatabaseThroughTwoLinks", Path("link-to-link"), Kind::kHistory},
        {"WalByName", Path("tarvelo.db-wal"), Kind::kHistorySidecar},
        {"WalThroughAHardLink", Path("hard-wal"), Kind::kHistorySidecar},
        {"SettingsThroughAHardLink", Path("hard-settings"), Kind::kSettings},
        {"Executable", "/proc/self/exe", Kind::kExecutable},
        // Not yet there, but the history will create them under these names.
        {"AbsentJournal", Path("tarvelo.db-journal"), Kind::kHistorySidecar},
        {"AbsentShm", Path("sub") / ".." / "tarvelo.db-shm", Kind::kHistorySidecar},
        {"SameBytesOtherFile", Path("twin.txt"), std::nullopt},
        {"AbsentFile", Path("new.csv"), std::nullopt},
        {"DanglingLink", Path("dangling"), std::nullopt},
        {"Folder", directory_, std::nullopt},
        {"EmptyPath", fs::path(), std::nullopt},
    };
    const std::vector<OwnFile> own = Own();
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::optional<OwnFile> found = OwnFileAt(testCase.target, own);
        ASSERT_EQ(found.has_value(), testCase.kind.has_value());
        if (found) {
            EXPECT_EQ(found->kind, *testCase.kind);
        }
    }
}

TEST_F(OwnFilesTest, AnAbsentSettingsFileOrListIsNoOwnFile)
{
    // A settings file that is not there is not one the program would create.
    const std::vector<OwnFile> own = OwnFilesOf(Path("none.txt"), {}, Path("none.toml"));
    EXPECT_FALSE(OwnFileAt(Path("none.toml"), own));
    EXPECT_FALSE(OwnFileAt(Path("none.txt"), own));
    EXPECT_FALSE(OwnFileAt(Path("tarvelo.db"), own));
    EXPECT_TRUE(OwnFileAt("/proc/self/exe", own));
}

// The data folder's files and both programs stay the program's while a run names others,
// and are guarded by name before they exist: a CSV in their place would be read as a
// list, a history or settings next time, or replace the window.
TEST_F(OwnFilesTest, TheDefaultsAndBothProgramsAreOwnWhateverTheRunNames)
{
    fs::create_directories(Path("data"));
    fs::create_directories(Path("bin"));
    Write(fs::path("data") / fs::path(u8"配置.txt"), "a.com|空\r\n");
    Write(fs::path("bin") / "tarvelo", "the window");
    const std::vector<OwnFile> own =
        OwnFilesOf(Path("list.txt"), Path("tarvelo.db"), Path("tarvelo.toml"), {Path("data"), Path("bin")});
    struct Case {
        const char* name;
        fs::path target;
        std::optional<Kind> kind;
    };
    const std::vector<Case> cases = {
        {"DefaultList", Path("data") / fs::path(u8"配置.txt"), Kind::kSiteList},
        {"DefaultHistoryNotYetThere", Path("data") / "tarvelo.db", Kind::kHistory},
        {"DefaultJournalNotYetThere", Path("data") / "tarvelo.db-journal", Kind::kHistorySidecar},
        {"DefaultWalNotYetThere", Path("data") / "tarvelo.db-wal", Kind::kHistorySidecar},
        {"DefaultSettingsNotYetThere", Path("data") / "tarvelo.toml", Kind::kSettings},
        {"DefaultPageRulesNotYetThere", Path("data") / "pages.toml", Kind::kPageRules},
        {"TheWindow", Path("bin") / "tarvelo", Kind::kExecutable},
        {"TheBatchNotThere", Path("bin") / "tarvelo-batch", Kind::kExecutable},
        {"SomethingElseInTheDataFolder", Path("data") / "results.csv", std::nullopt},
        {"SomethingElseBesideThePrograms", Path("bin") / "tarvelo.csv", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<OwnFile> found = OwnFileAt(c.target, own);
        ASSERT_EQ(found.has_value(), c.kind.has_value());
        if (found) {
            EXPECT_EQ(found->kind, *c.kind);
            EXPECT_FALSE(found->inUse);
            const std::optional<std::string> problem = OutputTargetProblem(c.target, own);
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.target.string()), std::string::npos) << *problem;
        }
    }
    // The history in use may take its own name, not another own file's.
    EXPECT_FALSE(HistoryTargetProblem(Path("tarvelo.db"), own));
    EXPECT_TRUE(HistoryTargetProblem(Path("list.txt"), own));
    EXPECT_TRUE(HistoryTargetProblem(Path("bin") / "tarvelo", own));
    EXPECT_TRUE(HistoryTargetProblem(Path("data") / "tarvelo.db-wal", own));
    const std::vector<OwnFile> defaults = OwnFilesOf({}, Path("data") / "tarvelo.db", {}, {Path("data"), Path("bin")});
    EXPECT_FALSE(HistoryTargetProblem(Path("data") / "tarvelo.db", defaults));
}

TEST_F(OwnFilesTest, AnOutputGoesOnlyToARegularFileInAWritableFolder)
{
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    fs::create_directories(Path("sub"));
    const std::vector<OwnFile> own = Own();
    struct Case {
        const char* name;
        fs::path target;
        const char* says;  // nothing: written
    };
    const std::vector<Case> cases = {
        {"NewFile", Path("new.csv"), nullptr},     {"OtherFile", Path("twin.txt"), nullptr},
        {"OwnFile", Path("list.txt"), "网址列表"}, {"Pipe", Path("pipe"), "管道"},
        {"Folder", Path("sub"), "文件夹"},         {"FolderNotThere", Path("none") / "x.csv", "不存在"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> problem = OutputTargetProblem(c.target, own);
        ASSERT_EQ(problem.has_value(), c.says != nullptr);
        if (problem) {
            EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
        }
    }
}

TEST_F(OwnFilesTest, TheReasonNamesTheFile)
{
    const std::vector<OwnFile> own = Own();
    const std::optional<OwnFile> database = OwnFileAt(Path("tarvelo.db"), own);
    ASSERT_TRUE(database);
    EXPECT_NE(DescribeOwnFile(*database).find(Path("tarvelo.db").string()), std::string::npos);
    const std::optional<OwnFile> executable = OwnFileAt("/proc/self/exe", own);
    ASSERT_TRUE(executable);
    // The program's real path, not the kernel's alias for it.
    EXPECT_EQ(DescribeOwnFile(*executable).find("/proc/self"), std::string::npos);
    EXPECT_NE(DescribeOwnFile(*executable).find(fs::read_symlink("/proc/self/exe").string()), std::string::npos);
}

}  // namespace
}  // namespace tarvelo
