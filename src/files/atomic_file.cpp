#include "files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tarvelo {
namespace {

FileWriteResult Failure(const std::string& what, const std::filesystem::path& path, int error)
{
    return {false, false, error, what + " " + path.string() + ": " + std::strerror(error)};
}

// The file a write to `path` must replace: symbolic links are followed so that a
// linked site list stays linked and its target gets the new content.
std::filesystem::path ResolveLinks(std::filesystem::path path)
{
    std::error_code error;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, error); ++hops) {
        std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error)
            break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

FileWriteResult WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                    std::optional<std::filesystem::perms> mode)
{
    const std::filesystem::path target = ResolveLinks(path);
    std::filesystem::path directory = target.parent_path();
    if (directory.empty())
        directory = ".";

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return Failure("cannot replace", target, EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) {
        FileWriteResult result = Failure("cannot replace what is no regular file", target, EINVAL);
        result.notRegularFile = true;
        return result;
    }
    // The rename needs only the directory's permission, so the file's own is checked
    // here; access() lets root pass, hence the look at the bits themselves.
    if (exists && (existing.st_mode & 0222) == 0) {
        FileWriteResult result = Failure("cannot replace the read-only file", target, EACCES);
        result.readOnlyFile = true;
        return result;
    }
    if (exists && ::access(target.c_str(), W_OK) != 0)
        return Failure("cannot write", target, errno);

    // A name of our own in the target's directory, so the rename stays on one file system.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = directory
                    / ("." + target.filename().string() + ".tmp" + std::to_string(::getpid()) + "-"
                       + std::to_string(counter++));
        // 0666 less the umask, as any newly created file would get; a private file is
        // created private.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return Failure("cannot create a file in", directory, errno);

    auto fail = [&](const std::string& what, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return Failure(what, target, error);
    };
    if (exists) {
        // Best effort: keeping the owner needs root, and the permission bits are what
        // the user notices. The owner goes first, since changing it clears set-id bits.
        [[maybe_unused]] const bool ownerKept = ::fchown(fd, existing.st_uid, existing.st_gid) == 0;
        if (!mode)
            ::fchmod(fd, existing.st_mode & 07777);
    }
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode) & 07777) != 0)
        return fail("cannot set the permissions of", errno);
    if (!WriteAll(fd, bytes))
        return fail("cannot write", errno);
    if (::fsync(fd) != 0)
        return fail("cannot flush", errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Failure("cannot write", target, error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Failure("cannot replace", target, error);
    }
    // Makes the rename itself durable; the new content is complete either way.
    const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        ::fsync(directoryFd);
        ::close(directoryFd);
    }
    return {true, false, 0, {}};
}

std::string WriteFailureText(const FileWriteResult& result)
{
    if (result.readOnlyFile)
        return "文件是只读的。";
    if (result.notRegularFile)
        return "不是普通文件。";
    switch (result.errorNumber) {
    case EACCES:
    case EPERM:
        return "没有写入权限。";
    case EROFS:
        return "文件系统只读。";
    case ENOSPC:
    case EDQUOT:
        return "磁盘空间不足。";
    case ENOENT:
    case ENOTDIR:
        return "目录不存在。";
    case EISDIR:
        return "同名的是一个文件夹。";
    default:
        break;
    }
    // Rarer failures keep the system's own words.
    return std::strerror(result.errorNumber);
}

}  // namespace tarvelo
