#include "batch/batch_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/write_target.h"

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
    std::optional<std::string> problem = OutputTargetProblem(target, own);
    // Standard output is what someone naming /dev/stdout most likely meant.
    if (problem && NotRegularTargetProblem(target) && !OwnFileAt(target, own))
        *problem += "（写到标准输出请用 --csv -）";
    return problem;
}

}  // namespace tarvelo
