#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvelo {

namespace {

FileRead Problem(FileReadProblem problem, std::string why)
{
    return {problem, {}, std::move(why)};
}

}  // namespace

FileRead ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int reason = errno;
        if (reason == ENOENT)
            return Problem(FileReadProblem::kMissing, "文件不存在");
        if (reason == EACCES)
            return Problem(FileReadProblem::kUnreadable, "没有读取权限");
        return Problem(FileReadProblem::kUnreadable, std::strerror(reason));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return Problem(FileReadProblem::kUnreadable, std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        return Problem(FileReadProblem::kNotRegular, "同名的是一个文件夹");
    if (S_ISFIFO(info.st_mode))
        return Problem(FileReadProblem::kNotRegular, "这是一个管道（FIFO），不是普通文件");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return Problem(FileReadProblem::kNotRegular, "这是一个设备，不是普通文件");
    if (!S_ISREG(info.st_mode))
        return Problem(FileReadProblem::kNotRegular, "不是普通文件");
    if (static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        return Problem(FileReadProblem::kTooLarge, {});

    // One allocation of the file's size plus a byte; if the file grew since fstat, read
    // on up to one byte past the cap, so a growing file is caught too.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > maxBytes)
                break;
            bytes.resize(maxBytes + 1);
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Problem(FileReadProblem::kUnreadable, std::strerror(errno));
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > maxBytes)
        return Problem(FileReadProblem::kTooLarge, {});
    bytes.resize(filled);
    return {FileReadProblem::kNone, std::move(bytes), {}};
}

}  // namespace tarvelo
