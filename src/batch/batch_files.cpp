#include "batch/batch_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvelo {

std::optional<std::string> ListProblem(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (std::filesystem::is_directory(status))
        return std::string("这是一个目录");
    // A pipe or a device has no size to read the list by, and opening a pipe would wait
    // for a writer.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return std::string("不是普通文件");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int reason = errno;
        if (reason == ENOENT)
            return std::string("文件不存在");
        if (reason == EACCES)
            return std::string("没有读取权限");
        return std::string(std::strerror(reason));
    }
    close(fd);
    return std::nullopt;
}

std::optional<std::string> CsvTargetProblem(const std::filesystem::path& target, const std::vector<OwnFile>& own)
{
    if (const std::optional<OwnFile> file = OwnFileAt(target, own))
        return DescribeOwnFile(*file);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(target, error);
    if (std::filesystem::exists(status)) {
        if (!std::filesystem::is_regular_file(status))
            return std::string("不是普通文件（写到标准输出请用 --csv -）");
        using std::filesystem::perms;
        if ((status.permissions() & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none
            || access(target.c_str(), W_OK) != 0)
            return std::string("文件是只读的");
    }
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    if (!std::filesystem::is_directory(folder, error))
        return std::string("目录“" + folder.string() + "”不存在");
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return std::string("不能在目录“" + folder.string() + "”里写文件");
    return std::nullopt;
}

}  // namespace tarvelo
