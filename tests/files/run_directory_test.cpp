/*
 * Checks how the data folder is chosen and prepared. ChooseDataFolder is tested as a pure function
 * over a table of executable-folder facts and environment values. InspectExecutableDirectory,
 * SampleListCandidates and PrepareUserDataFolder are tested against a scratch folder on disk, and
 * CurrentDataFolder against the build tree. The table rows give the order of decisions: a writable
 * executable folder that holds the list or the "portable" marker is portable. Next comes an
 * absolute XDG_DATA_HOME, then an absolute HOME under .local/share. When none of these applies,
 * the mode is unknown and the path is empty.
 */
#include "files/run_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string_view>

#include "support/case_name.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using Mode = DataFolderMode;

// The site list's file name, used in the executable folder, the user folder and the sample paths
// alike.
const fs::path kSiteList(u8"配置.txt");

struct ChoiceCase {
    std::string_view name;
    ExecutableDirectory executable;
    UserEnvironment environment;
    Mode mode;
    fs::path directory;
};

// XDG_DATA_HOME is unset and HOME is absolute.
const UserEnvironment kHomeOnly{std::nullopt, "/home/li"};

// Each row gives the executable folder's path, whether it is writable, whether it holds the list
// and whether it holds the marker, then XDG_DATA_HOME and HOME, then the expected mode and folder.
// For example, a writable /opt/t with neither file falls to /home/li/.local/share/tarvelo.
const ChoiceCase kChoiceCases[] = {
    {"WritableWithListIsPortable", {"/opt/t", true, true, false}, kHomeOnly, Mode::kPortable, "/opt/t"},
    {"WritableWithMarkerIsPortable", {"/opt/t", true, false, true}, kHomeOnly, Mode::kPortable, "/opt/t"},
    {"WritableWithBothIsPortable", {"/opt/t", true, true, true}, kHomeOnly, Mode::kPortable, "/opt/t"},
    // A writable folder with neither is any folder a program was unpacked into.
    {"WritableBareFolderIsNotPortable",
     {"/opt/t", true, false, false},
     kHomeOnly,
     Mode::kUser,
     "/home/li/.local/share/tarvelo"},
    // /usr/bin as installed: a list there must not trap the history in a read-only place.
    {"ReadOnlyWithListIsNotPortable",
     {"/usr/bin", false, true, false},
     kHomeOnly,
     Mode::kUser,
     "/home/li/.local/share/tarvelo"},
    {"ReadOnlyWithMarkerIsNotPortable",
     {"/usr/bin", false, false, true},
     kHomeOnly,
     Mode::kUser,
     "/home/li/.local/share/tarvelo"},
    {"UnknownExecutableDirectoryFallsToTheUser",
     {"", true, true, true},
     kHomeOnly,
     Mode::kUser,
     "/home/li/.local/share/tarvelo"},
    {"XdgDataHomeWinsOverHome",
     {"/usr/bin", false, false, false},
     {"/data/li", "/home/li"},
     Mode::kUser,
     "/data/li/tarvelo"},
    {"XdgDataHomeWithoutHome",
     {"/usr/bin", false, false, false},
     {"/data/li", std::nullopt},
     Mode::kUser,
     "/data/li/tarvelo"},
    {"RelativeXdgDataHomeIsIgnored",
     {"/usr/bin", false, false, false},
     {"data/li", "/home/li"},
     Mode::kUser,
     "/home/li/.local/share/tarvelo"},
    {"EmptyXdgDataHomeIsIgnored",
     {"/usr/bin", false, false, false},
     {"", "/home/li"},
     Mode::kUser,
     "/home/li/.local/share/tarvelo"},
    {"PortableWinsOverXdgDataHome", {"/opt/t", true, false, true}, {"/data/li", "/home/li"}, Mode::kPortable, "/opt/t"},
    {"NoHomeAndNoXdgIsUnknown", {"/usr/bin", false, true, false}, {std::nullopt, std::nullopt}, Mode::kUnknown, ""},
    {"EmptyHomeIsUnknown", {"/usr/bin", false, false, false}, {std::nullopt, ""}, Mode::kUnknown, ""},
    {"RelativeHomeIsUnknown", {"/usr/bin", false, false, false}, {"rel", "home/li"}, Mode::kUnknown, ""},
    // Without a home, a portable folder still works.
    {"NoHomeButPortable", {"/opt/t", true, true, false}, {std::nullopt, std::nullopt}, Mode::kPortable, "/opt/t"},
};

class ChooseDataFolderTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseDataFolderTest, PicksTheFolder)
{
    const ChoiceCase& c = GetParam();
    const DataFolder folder = ChooseDataFolder(c.executable, c.environment);
    EXPECT_EQ(folder.mode, c.mode);
    EXPECT_EQ(folder.directory, c.directory);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChooseDataFolderTest, testing::ValuesIn(kChoiceCases), test::CaseName());

// A scratch folder under the system's temporary directory, removed afterwards.
class ScratchFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("tarvelo-data-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
    }
    void TearDown() override
    {
        std::error_code error;
        // Owner permissions are added first so remove_all can enter every level. The error_code
        // overloads report failure in error and keep TearDown from throwing.
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(root_, error);
    }
    static void Write(const fs::path& path, const std::string& bytes)
    {
        // The file is truncated and written in binary mode, so it holds exactly the given bytes.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    fs::path root_;
};

using InspectExecutableDirectoryTest = ScratchFolderTest;

TEST_F(InspectExecutableDirectoryTest, SeesTheListAndTheMarkerByTheirExactNames)
{
    // An empty scratch folder is writable and holds neither file.
    ExecutableDirectory bare = InspectExecutableDirectory(root_);
    EXPECT_TRUE(bare.writable);
    EXPECT_FALSE(bare.holdsSiteList);
    EXPECT_FALSE(bare.holdsPortableMarker);

    // Near misses are not markers.
    Write(root_ / "portable.txt", "");
    Write(root_ / "Portable", "");
    Write(root_ / "配置.TXT", "");
    fs::create_directory(root_ / fs::path(u8"配置.txt.d"));
    bare = InspectExecutableDirectory(root_);
    EXPECT_FALSE(bare.holdsSiteList);
    EXPECT_FALSE(bare.holdsPortableMarker);

    Write(root_ / kSiteList, "a.com|空\r\n");
    Write(root_ / "portable", "");
    const ExecutableDirectory marked = InspectExecutableDirectory(root_);
    EXPECT_TRUE(marked.holdsSiteList);
    EXPECT_TRUE(marked.holdsPortableMarker);
    // The directory is reported as it was given.
    EXPECT_EQ(marked.directory, root_);
}

TEST_F(InspectExecutableDirectoryTest, AListThatIsAFolderDoesNotCount)
{
    // A folder that carries the list's name is not taken for the list.
    fs::create_directory(root_ / kSiteList);
    EXPECT_FALSE(InspectExecutableDirectory(root_).holdsSiteList);
}

TEST_F(InspectExecutableDirectoryTest, AMissingOrUnknownFolderIsNotWritable)
{
    EXPECT_FALSE(InspectExecutableDirectory(root_ / "gone").writable);
    // An empty path is neither writable nor holding a list, the same as a folder that is missing.
    const ExecutableDirectory unknown = InspectExecutableDirectory({});
    EXPECT_FALSE(unknown.writable);
    EXPECT_FALSE(unknown.holdsSiteList);
}

TEST(SampleListCandidates, LooksBesideThePrefixFirstThenInTheSystem)
{
    // An executable folder outside /usr/bin adds the sample under its own share folder first:
    // /tmp/root/usr/bin gives /tmp/root/usr/share/tarvelo, then the system path. For /usr/bin both
    // would be the same path, and only one is listed.
    const std::vector<fs::path> scratch = SampleListCandidates("/tmp/root/usr/bin");
    ASSERT_EQ(scratch.size(), 2u);
    EXPECT_EQ(scratch[0], fs::path("/tmp/root/usr/share/tarvelo") / kSiteList);
    EXPECT_EQ(scratch[1], fs::path("/usr/share/tarvelo") / kSiteList);

    const std::vector<fs::path> installed = SampleListCandidates("/usr/bin");
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0], fs::path("/usr/share/tarvelo") / kSiteList);

    const std::vector<fs::path> unknown = SampleListCandidates({});
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0], fs::path("/usr/share/tarvelo") / kSiteList);
}

using PrepareUserDataFolderTest = ScratchFolderTest;

TEST_F(PrepareUserDataFolderTest, AFirstStartMakesAPrivateFolderWithTheFirstSampleFound)
{
    Write(root_ / "second.txt", "second.com|空\r\n");
    Write(root_ / "third.txt", "third.com|空\r\n");
    const fs::path folder = root_ / "home" / ".local" / "share" / "tarvelo";

    // The first candidate is missing, so the second is copied and the third is never used.
    ASSERT_TRUE(PrepareUserDataFolder(folder, {root_ / "missing.txt", root_ / "second.txt", root_ / "third.txt"}));

    ASSERT_TRUE(fs::is_directory(folder));
    // Every folder made on the user's behalf is theirs alone, parents included.
    for (fs::path path = folder; path != root_; path = path.parent_path())
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all) << path;
    EXPECT_EQ(Read(folder / kSiteList), "second.com|空\r\n");
    // The copied list is 0600, readable and writable only by its owner.
    EXPECT_EQ(fs::status(folder / kSiteList).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PrepareUserDataFolderTest, AnExistingFolderIsLeftAsItIs)
{
    Write(root_ / "sample.txt", "sample.com|空\r\n");
    const fs::path folder = root_ / "tarvelo";
    fs::create_directory(folder);

    // The user removed the list: it stays removed.
    ASSERT_TRUE(PrepareUserDataFolder(folder, {root_ / "sample.txt"}));
    EXPECT_FALSE(fs::exists(folder / kSiteList));

    Write(folder / kSiteList, "mine.com|空\r\n");
    ASSERT_TRUE(PrepareUserDataFolder(folder, {root_ / "sample.txt"}));
    EXPECT_EQ(Read(folder / kSiteList), "mine.com|空\r\n");
}

TEST_F(PrepareUserDataFolderTest, WithoutASampleTheFolderIsStillMade)
{
    const fs::path folder = root_ / "tarvelo";
    // One candidate is missing and the other is a directory; neither is copied, and the folder is
    // still made, empty.
    ASSERT_TRUE(PrepareUserDataFolder(folder, {root_ / "missing.txt", root_}));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(PrepareUserDataFolderTest, AFileInTheWayIsReportedAndKept)
{
    Write(root_ / "tarvelo", "not a folder");
    // A file at the folder's path makes preparation fail and keeps its content. A path below that
    // file fails too.
    EXPECT_FALSE(PrepareUserDataFolder(root_ / "tarvelo", {}));
    EXPECT_EQ(Read(root_ / "tarvelo"), "not a folder");

    EXPECT_FALSE(PrepareUserDataFolder(root_ / "tarvelo" / "below", {}));
}

TEST(CurrentDataFolder, TheBuildTreeRunsPortable)
{
    // The build drops a "portable" marker beside the programs, so a build keeps its
    // files in bin/ as it always has, and no test writes into the user's home.
    const DataFolder& folder = CurrentDataFolder();
    EXPECT_EQ(folder.mode, Mode::kPortable);
    // fs::equivalent compares the actual folders, so another spelling of the build directory still
    // passes.
    EXPECT_TRUE(fs::equivalent(folder.directory, TARVELO_TEST_BINARY_DIR)) << folder.directory;
    // The list, settings and history paths all sit directly in the chosen folder.
    EXPECT_EQ(SiteListPath(), folder.directory / kSiteList);
    EXPECT_EQ(SettingsPath(), folder.directory / "tarvelo.toml");
    EXPECT_EQ(HistoryDatabasePath(), folder.directory / "tarvelo.db");
}

}  // namespace
}  // namespace tarvelo
