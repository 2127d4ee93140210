#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch_test_support.h"
#include "settings/settings_file.h"

namespace tarvelo::test {
namespace {

// The settings file beside the program is read without being named: whatever stands in
// its place is refused at once, naming it, and nothing is looked up. A FIFO there used
// to hold the run before it started, past a SIGTERM. The program runs from a portable
// folder of its own, so the build's folder is left alone.
TEST_F(BatchRunTest, ASettingsPathThatIsNoFileStopsTheRunAtOnce)
{
    const std::string list = WriteList({"good.example|goodkw"}).string();
    const std::filesystem::path folder = Path("program");
    const std::filesystem::path program = folder / "tarvelo-batch";
    const std::filesystem::path settings = folder / "tarvelo.toml";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(TestableBatch(), program);
    WriteBytes(folder / "portable", "");
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"Fifo", [&] { ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0); }, "管道"},
        {"LinkToAnEndlessDevice", [&] { std::filesystem::create_symlink("/dev/zero", settings); }, "设备"},
        {"Folder", [&] { std::filesystem::create_directory(settings); }, "文件夹"},
        {"TooLarge", [&] { WriteBytes(settings, std::string(kMaxSettingsFileBytes + 1, '#')); }, "文件太大"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::filesystem::remove_all(settings);
        testCase.make();
        const ChildResult result =
            RunChild(program.string(), {"--list", list, "--db", Path("never.db").string()}, Environment(), kRunLimit);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(Contains(result.err, "无法读取 " + settings.string() + "：")) << result.err;
        EXPECT_TRUE(Contains(result.err, testCase.says)) << result.err;
        EXPECT_TRUE(services_.Requests().empty());
        EXPECT_FALSE(std::filesystem::exists(Path("never.db")));
    }
}

}  // namespace
}  // namespace tarvelo::test
