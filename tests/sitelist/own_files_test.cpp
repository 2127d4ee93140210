#include "sitelist/own_files.h"

#include <gtest/gtest.h>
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

    void Write(const std::string& name, const std::string& bytes)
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
