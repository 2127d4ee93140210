#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelo {

// Why the history could not be written or read.
enum class HistoryProblem : std::uint8_t {
    kNone = 0,
    kCannotOpen,  // the file or its folder cannot be opened or created
    kReadOnly,    // the file, or the folder it needs for its journal, may not be written
    kLocked,      // another program holds the database
    kDiskFull,
    kCorrupt,      // damaged, or not a database at all
    kDiskError,    // the disk failed a read or write
    kNewerSchema,  // written by a newer version of the program
    kForeignFile,  // a database of some other program
    kNotAFile,     // the path names a folder, a device or a pipe, not a regular file
    kBacklog,      // rows came faster than the disk took them and the queue was full
    kOther,
};

// The problem a SQLite result code stands for.
HistoryProblem ProblemOfResultCode(int resultCode);
// The same, knowing the system's errno of the failure (sqlite3_system_errno): SQLite
// reports some writes that found no space as an I/O error.
HistoryProblem ProblemOfFailure(int resultCode, int systemErrno);

// Problems that may pass by themselves, so the writer keeps the rows and tries again.
bool IsPassing(HistoryProblem problem);

// Why, in plain Chinese, UTF-8, without a full stop ("历史数据库正被其他程序锁定").
std::string_view ProblemReason(HistoryProblem problem);

// The reason with SQLite's own words and the file, for messages:
// "历史数据库正被其他程序锁定（/run/tarvelo.db；SQLite：database is locked）".
std::string DescribeProblem(HistoryProblem problem, std::string_view path, std::string_view sqliteMessage);

}  // namespace tarvelo
