#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "history/history_problem.h"
#include "history/sqlite_database.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// The layout the program writes, kept in PRAGMA user_version. Version 1 had no row
// counts per pass and no index by domain; version 2 did not know which list a pass
// was over nor where in it a row stood, so its passes cannot be continued.
inline constexpr int kHistorySchemaVersion = 6;
// Version 3 kept each outcome as a word and each detail in full; from version 4 a row
// keeps only what cannot be rebuilt (history_rows.h).
inline constexpr int kFirstCompactVersion = 4;
// Up to version 4 a ranking was kept only as cell 8's text; from version 5 also as such,
// in the column "ranks" (history_rows.h).
inline constexpr int kFirstRanksVersion = 5;
// From version 6 a row names the page rules it was read with (site_result.rules), and a
// pass says whether it was held as suspect (pass.suspect) and which run took it on when
// it was carried on (pass.carried_by_pid, pass.carried_at_ms).
inline constexpr int kFirstRulesVersion = 6;

// A SQLite lock wait the writer may spend on another program's transaction, and the
// window's reader likewise. Longer waits are retried later instead.
inline constexpr int kHistoryBusyTimeoutMs = 1000;

// The column of site_result that holds each cell of a row; cell 0 is "domain". Up to
// layout 3 each result cell c also had c + "_outcome" and c + "_detail".
inline constexpr std::array<std::string_view, kColumnCount> kHistoryCellColumns = {
    "domain", "status", "inclusion", "backlinks", "snapshot", "weight", "traffic", "site_ip", "ranking"};

struct SchemaCheck {
    HistoryProblem problem = HistoryProblem::kNone;
    std::string sqliteMessage;  // SQLite's words when a statement failed
    std::int64_t version = 0;   // the layout found, for readers of an older one
};

// What a failed statement on `database` means for the history, with SQLite's words
// (dropped where they would mislead: a write that found no space is a full disk, not
// the "disk I/O error" SQLite may call it).
SchemaCheck DescribeFailure(const SqliteDatabase& database, int resultCode);

// The history's path is a regular file or nothing yet. A folder, a device or a pipe is
// refused before SQLite opens it: SQLite would block on a pipe, and beside a device it
// would create its journal (/dev/null-journal).
HistoryProblem CheckPathKind(const std::filesystem::path& path);

// For the writer, before it opens the file for writing: reads the layout of an existing
// file through a read-only connection, so a file that is not the history (or one it
// cannot read) is refused with not a byte changed, whatever its user_version.
SchemaCheck InspectBeforeWriting(const std::filesystem::path& path);

// For the writer: makes a new file the current layout, brings an older one up to it, and
// turns on WAL. Refuses, leaving the file exactly as it was, a damaged file, a newer
// layout, another program's database and a file that may not be written.
// `upgrading`, when given, is told how many rows an older file holds before it is
// brought up to the current layout.
using UpgradeNotice = std::function<void(std::int64_t rows)>;
SchemaCheck PrepareForWriting(SqliteDatabase& database, const UpgradeNotice& upgrading = {});

// For readers: the file holds a layout they can read (`empty` when it holds none yet).
// Writes nothing.
SchemaCheck CheckForReading(SqliteDatabase& database, bool& empty);

}  // namespace tarvelo
