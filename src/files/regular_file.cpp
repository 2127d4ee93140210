#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace tarvelo {

namespace {

FileRead Problem(FileReadProblem problem, std::string why)
{
    return {problem, {}, std::move(why)};
}

// The file at `path` opened for reading without waiting, and judged by what was opened;
// its size, or the problem. The descriptor is closed by `fd`'s owner.
struct Opened {
    int fd = -1;
    std::uintmax_t size = 0;
    std::optional<FileRead> problem;
    Opened() = default;
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    ~Opened()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void Open(const std::filesystem::path& path, std::size_t maxBytes, Opened& opened)
{
    opened.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened.fd < 0) {
        const int reason = errno;
        if (reason == ENOENT)
            opened.problem = Problem(FileReadProblem::kMissing, "文件不存在");
        else if (reason == EACCES)
            opened.problem = Problem(FileReadProblem::kUnreadable, "没有读取权限");
        else
            opened.problem = Problem(FileReadProblem::kUnreadable, std::strerror(reason));
        return;
    }
    struct stat info {};
    if (::fstat(opened.fd, &info) != 0)
        opened.problem = Problem(FileReadProblem::kUnreadable, std::strerror(errno));
    else if (S_ISDIR(info.st_mode))
        opened.problem = Problem(FileReadProblem::kNotRegular, "同名的是一个文件夹");
    else if (S_ISFIFO(info.st_mode))
        opened.problem = Problem(FileReadProblem::kNotRegular, "这是一个管道（FIFO），不是普通文件");
    else if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        opened.problem = Problem(FileReadProblem::kNotRegular, "这是一个设备，不是普通文件");
    else if (!S_ISREG(info.st_mode))
        opened.problem = Problem(FileReadProblem::kNotRegular, "不是普通文件");
    else if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        opened.problem = Problem(FileReadProblem::kTooLarge, {});
    opened.size = static_cast<std::uintmax_t>(info.st_size);
}

// read() until `buffer` is full or the file ends; how much it holds, or -1.
ssize_t ReadSome(int fd, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

}  // namespace

FileRead ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes)
{
    Opened opened;
    Open(path, maxBytes, opened);
    if (opened.problem)
        return std::move(*opened.problem);

    // One allocation of the file's size plus a byte; if the file grew since fstat, read
    // on up to one byte past the cap, so a growing file is caught too.
    std::string bytes(static_cast<std::size_t>(opened.size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > maxBytes)
                break;
            bytes.resize(maxBytes + 1);
        }
        const ssize_t got = ReadSome(opened.fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0)
            return Problem(FileReadProblem::kUnreadable, std::strerror(errno));
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > maxBytes)
        return Problem(FileReadProblem::kTooLarge, {});
    bytes.resize(filled);
    return {FileReadProblem::kNone, std::move(bytes), {}};
}

FileRead ReadRegularFileInBlocks(const std::filesystem::path& path, std::size_t maxBytes,
                                 const std::function<bool(std::string_view block)>& use)
{
    Opened opened;
    Open(path, maxBytes, opened);
    if (opened.problem)
        return std::move(*opened.problem);
    constexpr std::size_t kBlock = std::size_t{64} << 10;
    std::string block(kBlock, '\0');
    std::size_t total = 0;
    for (;;) {
        const ssize_t got = ReadSome(opened.fd, block.data(), block.size());
        if (got < 0)
            return Problem(FileReadProblem::kUnreadable, std::strerror(errno));
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
        // A file that grew past the cap since fstat is refused as one that was too big.
        if (total > maxBytes)
            return Problem(FileReadProblem::kTooLarge, {});
        if (!use(std::string_view(block.data(), static_cast<std::size_t>(got))))
            break;
    }
    return {};
}

}  // namespace tarvelo
