#include "files/write_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvelo {

std::optional<std::string> NotRegularTargetProblem(const std::filesystem::path& path)
{
    struct stat info {};
    // stat() follows every link: what counts is the file a write would reach.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode))
        return std::nullopt;
    if (S_ISDIR(info.st_mode))
        return std::string("同名的是一个文件夹，不是普通文件");
    if (S_ISFIFO(info.st_mode))
        return std::string("这是一个管道（FIFO），不是普通文件");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return std::string("这是一个设备，不是普通文件");
    if (S_ISSOCK(info.st_mode))
        return std::string("这是一个套接字，不是普通文件");
    return std::string("不是普通文件");
}

std::optional<std::string> WritePlaceProblem(const std::filesystem::path& path)
{
    if (std::optional<std::string> problem = NotRegularTargetProblem(path))
        return problem;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        // A file without any write bit says its owner wants it kept, even from root.
        if ((info.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
            return std::string("文件是只读的");
    }
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return std::string("目录“" + folder.string() + "”不存在");
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return std::string("不能在目录“" + folder.string() + "”里写文件");
    return std::nullopt;
}

}  // namespace tarvelo
