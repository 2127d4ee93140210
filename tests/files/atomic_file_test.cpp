/*
 * Checks WriteFileAtomically against many kinds of target in a fresh scratch folder per test: a
 * missing file, a regular file with set permissions, a symbolic link, a directory, a pipe, a
 * socket, a device and read-only files. Each test builds its target, writes bytes, and checks the
 * FileWriteResult flags, errno and text. It also checks what is on disk afterwards, and uses
 * Entries to show that no temporary file stays in the folder, whether the write succeeded or
 * failed. SetUp makes the folder before any path is used, and TearDown removes it with everything
 * in it. ReadOnlyFileTest reuses the same fixture and adds a permission mode as its parameter.
 */
#include "files/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "files/write_target.h"
#include "sitelist/site_list_file.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

class WriteFileAtomicallyTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A random suffix gives each run its own folder, so runs in parallel do not share or
        // remove each other's files.
        directory_ = fs::temp_directory_path() / ("tarvelo-write-" + std::to_string(std::random_device{}()));
        fs::create_directories(directory_);
        // The target's name is not ASCII, so every test also writes through a path with Chinese
        // characters.
        file_ = directory_ / fs::path(u8"配置.txt");
    }
    void TearDown() override { fs::remove_all(directory_); }

    // Binary mode stores "\r\n" as exactly the two bytes given. The temporary stream flushes and
    // closes at the end of the statement, before the test goes on.
    static void Put(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    // Everything in the directory, so a stray temporary file shows up.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory_))
            names.push_back(entry.path().filename().string());
        // The names are sorted so a comparison with an expected vector does not depend on the
        // order the directory lists them in.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path directory_;
    fs::path file_;
};

TEST_F(WriteFileAtomicallyTest, CreatesAMissingFileWithTheExactBytes)
{
    // The literal holds 12 bytes plus its terminator, so sizeof is 13 and the string keeps 12
    // bytes. Building the string from the pointer alone would cut it at the embedded zero byte.
    static constexpr char kBytes[] = "a|k\r\n\xbf\xd5|\0x\r\n";  // a zero byte inside
    const std::string bytes(kBytes, sizeof kBytes - 1);
    const FileWriteResult result = WriteFileAtomically(file_, bytes);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(ReadWholeFile(file_), bytes);
    // Only the target is left in the folder, so any temporary file the write used is gone.
    EXPECT_EQ(Entries(), std::vector<std::string>{file_.filename().string()});
}

TEST_F(WriteFileAtomicallyTest, ReplacesTheWholeContentAndKeepsPermissions)
{
    // The old content is longer than the new, so a write that failed to truncate would leave a
    // visible tail.
    Put(file_, "a much longer old content that must not survive\r\n");
    // Mode 0640 is set on purpose, so the later check shows the replacement carried the old mode
    // over rather than getting a fresh one.
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    ASSERT_TRUE(WriteFileAtomically(file_, "b|k\r\n").ok);
    EXPECT_EQ(ReadWholeFile(file_), "b|k\r\n");
    EXPECT_EQ(fs::status(file_).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Entries(), std::vector<std::string>{file_.filename().string()});
}

TEST_F(WriteFileAtomicallyTest, EmptyBytesGiveAnEmptyFile)
{
    Put(file_, "old\r\n");
    ASSERT_TRUE(WriteFileAtomically(file_, "").ok);
    // The file still exists with zero bytes: empty input replaces the content and does not delete
    // the file.
    EXPECT_TRUE(fs::exists(file_));
    EXPECT_EQ(fs::file_size(file_), 0u);
}

TEST_F(WriteFileAtomicallyTest, FollowsASymbolicLink)
{
    const fs::path real = directory_ / "real.txt";
    Put(real, "old");
    // The link's target is relative, and the test writes to the link's own path.
    fs::create_symlink("real.txt", file_);

    ASSERT_TRUE(WriteFileAtomically(file_, "new").ok);
    // The link is still a link and the new bytes are in real.txt, so the write went through to the
    // link's target instead of swapping the link for a plain file.
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(ReadWholeFile(real), "new");
}

TEST_F(WriteFileAtomicallyTest, ParentThatIsAFileFailsWithAReason)
{
    const fs::path notADirectory = directory_ / "plain";
    Put(notADirectory, "x");
    // The parent path is a regular file, so the write fails with ENOTDIR and that file must keep
    // its one byte.
    const FileWriteResult result = WriteFileAtomically(notADirectory / "list.txt", "a|k");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorNumber, ENOTDIR);
    EXPECT_NE(result.error, "");
    EXPECT_EQ(ReadWholeFile(notADirectory), "x");
}

TEST_F(WriteFileAtomicallyTest, DirectoryAsTargetFailsAndLeavesNothingBehind)
{
    // The target name is taken by a directory; the write must fail with EISDIR and leave the
    // directory in place.
    fs::create_directory(file_);
    const FileWriteResult result = WriteFileAtomically(file_, "a|k");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errorNumber, EISDIR);
    EXPECT_NE(result.error, "");
    EXPECT_TRUE(fs::is_directory(file_));
    EXPECT_EQ(Entries(), std::vector<std::string>{file_.filename().string()});
}

// What is no regular file is never replaced, by any writer (a save, an export, a
// report), whatever the name it is reached by: run as root, a rename over /dev/null would
// make the machine's null device a plain file. Each is the test's own, in its folder.
TEST_F(WriteFileAtomicallyTest, WhatIsNoRegularFileIsNeverReplaced)
{
    ASSERT_EQ(mkfifo((directory_ / "pipe").c_str(), 0600), 0);
    // Making a character device can fail without privilege, so the device cases are added only
    // when mknod succeeds.
    const bool device = mknod((directory_ / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (directory_ / "sock").string();
    // sun_path needs room for a terminating zero. The zero-initialised address supplies it once
    // the path is shorter than the array.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    fs::create_symlink(directory_ / "pipe", directory_ / "link-to-pipe");
    // The relative link "null" resolves inside the test's folder. It is created even when the
    // device was not made.
    fs::create_symlink("null", directory_ / "link-to-null");

    struct Case {
        const char* name;
        const char* target;
        const char* says;
        fs::file_type kind;
    };
    std::vector<Case> cases = {
        {"Pipe", "pipe", "管道", fs::file_type::fifo},
        {"LinkToAPipe", "link-to-pipe", "管道", fs::file_type::fifo},
        {"Socket", "sock", "套接字", fs::file_type::socket},
    };
    if (device) {
        cases.push_back({"Device", "null", "设备", fs::file_type::character});
        cases.push_back({"LinkToADevice", "link-to-null", "设备", fs::file_type::character});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = directory_ / c.target;
        const FileWriteResult result = WriteFileAtomically(target, "a|k");
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.notRegularFile);
        EXPECT_EQ(WriteFailureText(result), "不是普通文件。");
        // fs::status follows links, so for the link cases this checks the pipe or the device
        // itself, which must keep its type.
        EXPECT_EQ(fs::status(target).type(), c.kind);
        // WritePlaceProblem must give a text, and that text must contain the word the case expects
        // for its kind of file.
        const std::optional<std::string> problem = WritePlaceProblem(target);
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
    }
    close(listener);
    // Nothing but what the test made: no temporary file left behind.
    EXPECT_EQ(Entries().size(), device ? 5U : 4U);
}

// A file without any write bit is kept, whoever runs the program (root included, for
// whom the rename alone would succeed).
class ReadOnlyFileTest : public WriteFileAtomicallyTest, public testing::WithParamInterface<fs::perms> {};

TEST_P(ReadOnlyFileTest, IsRefusedAndKept)
{
    Put(file_, "old|k\r\n");
    fs::permissions(file_, GetParam());

    const FileWriteResult result = WriteFileAtomically(file_, "new|k\r\n");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.readOnlyFile);
    // The error is EACCES even when the test runs as root, where the rename alone would succeed.
    EXPECT_EQ(result.errorNumber, EACCES);
    EXPECT_NE(result.error, "");
    // The write bit is restored before reading back; mode 0000 would otherwise block reading for a
    // user who is not root.
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadWholeFile(file_), "old|k\r\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{file_.filename().string()});
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadOnlyFileTest,
                         testing::Values(fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                                         fs::perms::owner_read, fs::perms::none,
                                         fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read),
                         [](const testing::TestParamInfo<fs::perms>& testCase) {
                             // The name comes from the octal mode: owner, group and others read
                             // give "mode_0444", and none gives "mode_0000". That is five bytes
                             // with the terminator, inside the eight given.
                             char mode[8];
                             // At most 0777: four digits always fit.
                             static_cast<void>(
                                 std::snprintf(mode, sizeof mode, "0%03o", static_cast<unsigned>(testCase.param)));
                             return std::string("mode_") + mode;
                         });

TEST_F(WriteFileAtomicallyTest, ReadOnlyLinkTargetIsKept)
{
    const fs::path real = directory_ / "real.txt";
    Put(real, "old");
    // The file behind the link is read-only, so the refusal has to look through the link.
    fs::permissions(real, fs::perms::owner_read);
    fs::create_symlink("real.txt", file_);

    const FileWriteResult result = WriteFileAtomically(file_, "new");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.readOnlyFile);
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadWholeFile(real), "old");
    EXPECT_TRUE(fs::is_symlink(file_));
}

TEST_F(WriteFileAtomicallyTest, MissingDirectoryFailsWithItsErrno)
{
    const FileWriteResult result = WriteFileAtomically(directory_ / "gone" / "list.txt", "a|k");
    EXPECT_FALSE(result.ok);
    // A missing folder is reported by its own errno, ENOENT, and is not flagged as a read-only
    // file.
    EXPECT_FALSE(result.readOnlyFile);
    EXPECT_EQ(result.errorNumber, ENOENT);
}

}  // namespace
}  // namespace tarvelo
