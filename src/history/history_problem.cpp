#include "history/history_problem.h"

#include <sqlite3.h>

#include <cerrno>

namespace tarvelo {

HistoryProblem ProblemOfResultCode(int resultCode)
{
    switch (resultCode & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return HistoryProblem::kNone;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return HistoryProblem::kLocked;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return HistoryProblem::kReadOnly;
    case SQLITE_CANTOPEN:
        return HistoryProblem::kCannotOpen;
    case SQLITE_FULL:
        return HistoryProblem::kDiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
        return HistoryProblem::kCorrupt;
    case SQLITE_IOERR:
    case SQLITE_PROTOCOL:
        return HistoryProblem::kDiskError;
    default:
        return HistoryProblem::kOther;
    }
}

HistoryProblem ProblemOfFailure(int resultCode, int systemErrno)
{
    const HistoryProblem problem = ProblemOfResultCode(resultCode);
    if ((problem == HistoryProblem::kDiskError || problem == HistoryProblem::kOther)
        && (systemErrno == ENOSPC || systemErrno == EDQUOT))
        return HistoryProblem::kDiskFull;
    return problem;
}

bool IsPassing(HistoryProblem problem)
{
    // A full disk may get space again and a lock is let go; a disk error may be one
    // bad moment. Whatever else is wrong stays wrong until someone changes the file.
    return problem == HistoryProblem::kLocked || problem == HistoryProblem::kDiskFull
           || problem == HistoryProblem::kDiskError || problem == HistoryProblem::kBacklog;
}

std::string_view ProblemReason(HistoryProblem problem)
{
    switch (problem) {
    case HistoryProblem::kNone:
        return {};
    case HistoryProblem::kCannotOpen:
        return "无法打开或创建历史数据库文件（文件夹不存在或不可写）";
    case HistoryProblem::kReadOnly:
        return "历史数据库文件或其所在的文件夹是只读的";
    case HistoryProblem::kLocked:
        return "历史数据库正被其他程序锁定";
    case HistoryProblem::kDiskFull:
        return "磁盘已满，历史数据库写不进去";
    case HistoryProblem::kCorrupt:
        return "历史数据库文件已损坏，或者不是数据库文件";
    case HistoryProblem::kDiskError:
        return "读写历史数据库时磁盘出错";
    case HistoryProblem::kNewerSchema:
        return "历史数据库由更新版本的 Tarvelo 创建，这个版本不能写入";
    case HistoryProblem::kForeignFile:
        return "这个文件是别的程序的数据库，不是 Tarvelo 的历史记录";
    case HistoryProblem::kNotAFile:
        return "历史数据库的路径不是普通文件（而是文件夹、设备或管道），程序不会打开它";
    case HistoryProblem::kBacklog:
        return "磁盘写入跟不上查询的速度，等待写入的结果超出了上限";
    case HistoryProblem::kOther:
        break;
    }
    return "历史数据库出错";
}

std::string DescribeProblem(HistoryProblem problem, std::string_view path, std::string_view sqliteMessage)
{
    std::string text(ProblemReason(problem));
    text += "（";
    text += path;
    if (!sqliteMessage.empty()) {
        text += "；SQLite：";
        text += sqliteMessage;
    }
    text += "）";
    return text;
}

}  // namespace tarvelo
