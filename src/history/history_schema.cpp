#include "history/history_schema.h"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include "history/history_rows.h"
#include "history/history_upgrades.h"

namespace tarvelo {
namespace {

// Times are milliseconds since 1970-01-01 UTC. A pass whose ended_at_ms stays NULL was
// cut short (the program stopped during it). Outcomes are OutcomeName()s; texts UTF-8.
// A pass over a whole list names the list's file and a key of its rows (list_file,
// list_key; NULL for other passes), and each of its rows its 0-based place in the list
// (list_row), so a pass cut short can be continued over the same list.
// From layout 4 a row keeps its cells as texts, its outcomes packed in one number and
// its details as forms of detail_form with their numbers (see history_rows.h).
static_assert(kHistorySchemaVersion == 6, "the schema text and its migrations set the version");

constexpr std::string_view kCreatePass = R"sql(
CREATE TABLE pass (
    id INTEGER PRIMARY KEY,
    started_at_ms INTEGER NOT NULL,
    ended_at_ms INTEGER,
    thread_limit INTEGER NOT NULL,
    lookups TEXT NOT NULL,
    rows_finished INTEGER NOT NULL DEFAULT 0,
    rows_complete INTEGER NOT NULL DEFAULT 0,
    rows_blocked INTEGER NOT NULL DEFAULT 0,
    rows_failed INTEGER NOT NULL DEFAULT 0,
    list_file TEXT,
    list_key TEXT,
    suspect INTEGER NOT NULL DEFAULT 0,
    carried_by_pid INTEGER,
    carried_at_ms INTEGER
);
)sql";
constexpr std::string_view kCreateIndexes = R"sql(
CREATE INDEX site_result_by_domain ON site_result (domain, finished_at_ms);
CREATE INDEX site_result_by_pass ON site_result (pass_id);
CREATE INDEX pass_by_list ON pass (list_file, id);
)sql";

std::string CreateSchema()
{
    return std::string(kCreatePass) + std::string(kCreateDetailForm) + "CREATE TABLE site_result "
           + std::string(kSiteResultColumns) + std::string(kCreateIndexes) + "PRAGMA user_version = 6;\n";
}

SchemaCheck Failed(const SqliteDatabase& database, int resultCode)
{
    return DescribeFailure(database, resultCode);
}

struct Layout {
    std::int64_t version = 0;
    bool hasTables = false;
    bool hasPassTable = false;
    bool ours = false;  // the history's tables, with the columns every layout has had
};

// Columns every layout of the history has had; another program's tables of the same
// names would hardly have them all.
constexpr const char* kCountPassColumns =
    "SELECT count(*) FROM pragma_table_info('pass') "
    "WHERE name IN ('id', 'started_at_ms', 'ended_at_ms', 'thread_limit', 'lookups')";
constexpr std::int64_t kPassColumns = 5;
constexpr const char* kCountRowColumns =
    "SELECT count(*) FROM pragma_table_info('site_result') "
    "WHERE name IN ('id', 'pass_id', 'finished_at_ms', 'domain', 'keywords')";
constexpr std::int64_t kRowColumns = 5;

// What the file holds: its layout version, whether it has any table at all and whether
// they are the history's. Reading the schema is what finds a file that is no database or
// a damaged one, before anything could be written to it.
int ReadLayout(SqliteDatabase& database, Layout& layout)
{
    std::int64_t objects = 0;
    int result = database.QueryInt64("SELECT count(*) FROM sqlite_schema", objects);
    if (result != SQLITE_OK)
        return result;
    layout.hasTables = objects > 0;
    result = database.QueryInt64("PRAGMA user_version", layout.version);
    if (result != SQLITE_OK || !layout.hasTables)
        return result;
    std::int64_t passColumns = 0;
    std::int64_t rowColumns = 0;
    result = database.QueryInt64(kCountPassColumns, passColumns);
    if (result == SQLITE_OK)
        result = database.QueryInt64(kCountRowColumns, rowColumns);
    layout.hasPassTable = passColumns > 0;
    layout.ours = passColumns == kPassColumns && rowColumns == kRowColumns;
    return result;
}

SchemaCheck RefuseLayout(const Layout& layout)
{
    if (!layout.hasTables && layout.version == 0)
        return {};
    // A newer layout of the history may have changed any column but keeps its pass table.
    if (layout.version > kHistorySchemaVersion && layout.hasPassTable)
        return {HistoryProblem::kNewerSchema, {}};
    if (!layout.ours || layout.version <= 0 || layout.version > kHistorySchemaVersion)
        return {HistoryProblem::kForeignFile, {}};
    return {};
}

// Creates or upgrades inside one write transaction, so a second program doing the same
// at the same moment finds the work done, and a failure leaves the old layout.
SchemaCheck Upgrade(SqliteDatabase& database)
{
    int result = database.Execute("BEGIN IMMEDIATE");
    if (result != SQLITE_OK)
        return Failed(database, result);
    // Rows are copied table to table: a larger page cache spares most re-reads.
    database.Execute("PRAGMA cache_size = -65536");
    Layout layout;
    result = ReadLayout(database, layout);
    if (result == SQLITE_OK) {
        if (SchemaCheck refused = RefuseLayout(layout); refused.problem != HistoryProblem::kNone) {
            database.Execute("ROLLBACK");
            return refused;
        }
        // Each step brings the file one version up, so an old file takes them in turn.
        std::int64_t version = layout.version;
        if (version == 0) {
            result = database.Execute(CreateSchema().c_str());
            version = kHistorySchemaVersion;
        }
        if (result == SQLITE_OK && version == 1) {
            result = MigrateFrom1(database);
            version = 2;
        }
        if (result == SQLITE_OK && version == 2) {
            result = MigrateFrom2(database);
            version = 3;
        }
        if (result == SQLITE_OK && version == 3) {
            result = MigrateFrom3(database);
            version = 4;
        }
        if (result == SQLITE_OK && version == 4) {
            result = MigrateFrom4(database);
            version = 5;
        }
        if (result == SQLITE_OK && version == 5)
            result = MigrateFrom5(database);
        if (result == SQLITE_OK && layout.version == 1)
            result = CountRowsOfVersion1(database);
    }
    if (result == SQLITE_OK)
        result = database.Execute("COMMIT");
    if (result == SQLITE_OK)
        return {};
    // The reason is read before the rollback, which would replace it with "not an error".
    SchemaCheck failed = Failed(database, result);
    if (database.InTransaction())
        database.Execute("ROLLBACK");
    return failed;
}

// An existing file takes auto_vacuum only through a VACUUM, which also gives back the
// space the old layout took. A file that cannot be vacuumed now (no room for the copy)
// stays as it is, only larger: it is no less usable.
void TurnOnIncrementalVacuum(SqliteDatabase& database)
{
    std::int64_t mode = 0;
    if (database.QueryInt64("PRAGMA auto_vacuum", mode) != SQLITE_OK || mode == 2)
        return;
    if (database.Execute("PRAGMA auto_vacuum = INCREMENTAL") == SQLITE_OK)
        database.Execute("VACUUM");
}

// What the database header says: bytes 18 and 19 are 2 in WAL mode.
bool IsInWalMode(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::array<char, 20> header{};
    if (!file.read(header.data(), header.size()))
        return false;
    return std::string_view(header.data(), 16) == std::string_view("SQLite format 3\0", 16) && header[18] == 2
           && header[19] == 2;
}

}  // namespace

SchemaCheck DescribeFailure(const SqliteDatabase& database, int resultCode)
{
    const HistoryProblem problem = ProblemOfFailure(resultCode, database.SystemErrno());
    if (problem == HistoryProblem::kDiskFull && PrimaryCode(resultCode) != SQLITE_FULL)
        return {problem, {}};
    return {problem == HistoryProblem::kNone ? HistoryProblem::kOther : problem, database.ErrorMessage()};
}

HistoryProblem CheckPathKind(const std::filesystem::path& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // A dangling link is a file still to be made, as SQLite sees it.
    if (status.type() == std::filesystem::file_type::not_found)
        return HistoryProblem::kNone;
    if (error)
        return HistoryProblem::kCannotOpen;
    return std::filesystem::is_regular_file(status) ? HistoryProblem::kNone : HistoryProblem::kNotAFile;
}

SchemaCheck InspectBeforeWriting(const std::filesystem::path& path)
{
    if (const HistoryProblem kind = CheckPathKind(path); kind != HistoryProblem::kNone)
        return {kind, {}};
    std::error_code error;
    if (!std::filesystem::exists(path, error) || std::filesystem::file_size(path, error) == 0)
        return {};
    // A file already in WAL mode is read as safely by the writer's own connection, which
    // removes the -wal and -shm files it needs when it closes; a read-only one would
    // leave them behind.
    if (IsInWalMode(path))
        return {};
    SqliteDatabase database;
    const int result = database.Open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, kHistoryBusyTimeoutMs);
    if (result != SQLITE_OK)
        return Failed(database, result);
    bool empty = false;
    return CheckForReading(database, empty);
}

SchemaCheck PrepareForWriting(SqliteDatabase& database, const UpgradeNotice& upgrading)
{
    Layout layout;
    int result = ReadLayout(database, layout);
    if (result != SQLITE_OK)
        return Failed(database, result);
    if (SchemaCheck refused = RefuseLayout(layout); refused.problem != HistoryProblem::kNone)
        return refused;
    // SQLite quietly opens a file it may not write read-only.
    if (database.IsReadOnly())
        return {HistoryProblem::kReadOnly, {}};

    // Pages a prune frees go back to the file system (by PRAGMA incremental_vacuum); the
    // setting only takes on a file without tables, an older file gets it as it is upgraded.
    const bool fresh = layout.version == 0 && !layout.hasTables;
    if (fresh) {
        result = database.Execute("PRAGMA auto_vacuum = INCREMENTAL");
        if (result != SQLITE_OK)
            return Failed(database, result);
    }
    // Readers (the history window) then never wait for the writer, nor it for them. The
    // mode stays with the file, so this changes nothing once it is set.
    std::string mode;
    result = database.QueryText("PRAGMA journal_mode = WAL", mode);
    if (result != SQLITE_OK)
        return Failed(database, result);
    // Commits are at most two a second, so waiting for the disk on each costs little
    // and a power cut loses no committed row either.
    result = database.Execute("PRAGMA synchronous = FULL");
    if (result != SQLITE_OK)
        return Failed(database, result);

    if (layout.version < kHistorySchemaVersion) {
        if (layout.version > 0 && upgrading) {
            std::int64_t rows = 0;
            database.QueryInt64("SELECT count(*) FROM site_result", rows);
            upgrading(rows);
        }
        // The upgrade and its VACUUM stay in the WAL, unsynced, until one checkpoint
        // copies the last of each page to the file. A power cut before it loses the
        // upgrade whole, never half of it: the old layout is upgraded again next time.
        database.Execute("PRAGMA synchronous = NORMAL");
        database.Execute("PRAGMA wal_autocheckpoint = 0");
        SchemaCheck upgraded = Upgrade(database);
        if (upgraded.problem == HistoryProblem::kNone && !fresh)
            TurnOnIncrementalVacuum(database);
        database.Execute("PRAGMA wal_checkpoint(PASSIVE)");
        database.Execute("PRAGMA wal_autocheckpoint = 1000");
        database.Execute("PRAGMA synchronous = FULL");
        database.Execute("PRAGMA cache_size = -2000");
        return upgraded;
    }
    return {};
}

SchemaCheck CheckForReading(SqliteDatabase& database, bool& empty)
{
    Layout layout;
    const int result = ReadLayout(database, layout);
    if (result != SQLITE_OK)
        return Failed(database, result);
    empty = layout.version == 0 && !layout.hasTables;
    SchemaCheck check = RefuseLayout(layout);
    check.version = layout.version;
    return check;
}

}  // namespace tarvelo
