#include "gui/common/write_failure_reason.h"

#include <cerrno>
#include <cstring>

#include "files/atomic_file.h"

namespace tarvelo {

QString WriteFailureReason(const FileWriteResult& result)
{
    if (result.readOnlyFile)
        return QStringLiteral("文件是只读的。");
    switch (result.errorNumber) {
    case EACCES:
    case EPERM:
        return QStringLiteral("没有写入权限。");
    case EROFS:
        return QStringLiteral("文件系统只读。");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘空间不足。");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("目录不存在。");
    case EISDIR:
        return QStringLiteral("同名的是一个文件夹。");
    }
    // Rarer failures keep the system's own words.
    return QString::fromLocal8Bit(std::strerror(result.errorNumber));
}

}  // namespace tarvelo
