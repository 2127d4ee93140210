#include "history/history_schema.h"

#include <sqlite3.h>

#include <cstdint>

namespace tarvelo {
namespace {

// Times are milliseconds since 1970-01-01 UTC. A pass whose ended_at_ms stays NULL was
// cut short (the program stopped during it). Outcomes are OutcomeName()s; texts UTF-8.
// A pass over a whole list names the list's file and a key of its rows (list_file,
// list_key; NULL for other passes), and each of its rows its 0-based place in the list
// (list_row), so a pass cut short can be continued over the same list.
static_assert(kHistorySchemaVersion == 3, "the schema text and its migrations set the version");

constexpr const char* kCreateSchema = R"sql(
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
    list_key TEXT
);
CREATE TABLE site_result (
    id INTEGER PRIMARY KEY,
    pass_id INTEGER REFERENCES pass (id),
    finished_at_ms INTEGER NOT NULL,
    domain TEXT NOT NULL,
    keywords TEXT NOT NULL,
    status TEXT NOT NULL, status_outcome TEXT NOT NULL, status_detail TEXT NOT NULL,
    inclusion TEXT NOT NULL, inclusion_outcome TEXT NOT NULL, inclusion_detail TEXT NOT NULL,
    backlinks TEXT NOT NULL, backlinks_outcome TEXT NOT NULL, backlinks_detail TEXT NOT NULL,
    snapshot TEXT NOT NULL, snapshot_outcome TEXT NOT NULL, snapshot_detail TEXT NOT NULL,
    weight TEXT NOT NULL, weight_outcome TEXT NOT NULL, weight_detail TEXT NOT NULL,
    traffic TEXT NOT NULL, traffic_outcome TEXT NOT NULL, traffic_detail TEXT NOT NULL,
    site_ip TEXT NOT NULL, site_ip_outcome TEXT NOT NULL, site_ip_detail TEXT NOT NULL,
    ranking TEXT NOT NULL, ranking_outcome TEXT NOT NULL, ranking_detail TEXT NOT NULL,
    list_row INTEGER
);
CREATE INDEX site_result_by_domain ON site_result (domain, finished_at_ms);
CREATE INDEX site_result_by_pass ON site_result (pass_id);
CREATE INDEX pass_by_list ON pass (list_file, id);
PRAGMA user_version = 3;
)sql";

// Version 1 counted nothing per pass: the counts are made from the rows it kept.
constexpr const char* kMigrateFrom1 = R"sql(
ALTER TABLE pass ADD COLUMN rows_finished INTEGER NOT NULL DEFAULT 0;
ALTER TABLE pass ADD COLUMN rows_complete INTEGER NOT NULL DEFAULT 0;
ALTER TABLE pass ADD COLUMN rows_blocked INTEGER NOT NULL DEFAULT 0;
ALTER TABLE pass ADD COLUMN rows_failed INTEGER NOT NULL DEFAULT 0;
CREATE INDEX site_result_by_domain ON site_result (domain, finished_at_ms);
)sql";
constexpr std::string_view kCountRowsOfVersion1 = R"sql(
UPDATE pass SET
    rows_finished = (SELECT count(*) FROM site_result WHERE pass_id = pass.id),
    rows_complete = (SELECT count(*) FROM site_result WHERE pass_id = pass.id AND status = ?1),
    rows_blocked = (SELECT count(*) FROM site_result WHERE pass_id = pass.id AND status = ?2),
    rows_failed = (SELECT count(*) FROM site_result WHERE pass_id = pass.id AND status = ?3)
)sql";

// Version 2 knew no list per pass: its passes stay without one, and cannot be
// continued. Adding a column only changes a table's definition; each index is one sort.
constexpr const char* kMigrateFrom2 = R"sql(
ALTER TABLE pass ADD COLUMN list_file TEXT;
ALTER TABLE pass ADD COLUMN list_key TEXT;
ALTER TABLE site_result ADD COLUMN list_row INTEGER;
CREATE INDEX site_result_by_pass ON site_result (pass_id);
CREATE INDEX pass_by_list ON pass (list_file, id);
PRAGMA user_version = 3;
)sql";

SchemaCheck Failed(SqliteDatabase& database, int resultCode)
{
    return {ProblemOfResultCode(resultCode), database.ErrorMessage()};
}

// What the file holds: its layout version and whether it has any table at all. Reading
// the schema is what finds a file that is no database or a damaged one, before anything
// could be written to it.
int ReadLayout(SqliteDatabase& database, std::int64_t& version, bool& hasTables)
{
    std::int64_t objects = 0;
    int result = database.QueryInt64("SELECT count(*) FROM sqlite_schema", objects);
    if (result != SQLITE_OK)
        return result;
    hasTables = objects > 0;
    return database.QueryInt64("PRAGMA user_version", version);
}

SchemaCheck RefuseLayout(std::int64_t version, bool hasTables)
{
    if (version > kHistorySchemaVersion)
        return {HistoryProblem::kNewerSchema, {}};
    if (version < 0 || (version == 0 && hasTables))
        return {HistoryProblem::kForeignFile, {}};
    return {};
}

int MigrateFrom1(SqliteDatabase& database)
{
    int result = database.Execute(kMigrateFrom1);
    if (result != SQLITE_OK)
        return result;
    SqliteStatement count;
    result = database.Prepare(kCountRowsOfVersion1, count);
    if (result != SQLITE_OK)
        return result;
    count.Bind(1, std::string_view("完成"));
    count.Bind(2, std::string_view("被拦截"));
    count.Bind(3, std::string_view("部分失败"));
    result = count.Step();
    if (result != SQLITE_DONE)
        return result;
    return database.Execute("PRAGMA user_version = 2");
}

// Creates or upgrades inside one write transaction, so a second program doing the same
// at the same moment finds the work done, and a failure leaves the old layout.
int Upgrade(SqliteDatabase& database, SchemaCheck& check)
{
    int result = database.Execute("BEGIN IMMEDIATE");
    if (result != SQLITE_OK)
        return result;
    std::int64_t version = 0;
    bool hasTables = false;
    result = ReadLayout(database, version, hasTables);
    if (result == SQLITE_OK) {
        check = RefuseLayout(version, hasTables);
        if (check.problem != HistoryProblem::kNone) {
            database.Execute("ROLLBACK");
            return SQLITE_OK;
        }
        // Each step brings the file one version up, so an old file takes them in turn.
        if (version == 0) {
            result = database.Execute(kCreateSchema);
            version = kHistorySchemaVersion;
        }
        if (result == SQLITE_OK && version == 1) {
            result = MigrateFrom1(database);
            version = 2;
        }
        if (result == SQLITE_OK && version == 2)
            result = database.Execute(kMigrateFrom2);
    }
    if (result == SQLITE_OK)
        result = database.Execute("COMMIT");
    if (result != SQLITE_OK && database.InTransaction())
        database.Execute("ROLLBACK");
    return result;
}

}  // namespace

SchemaCheck PrepareForWriting(SqliteDatabase& database)
{
    std::int64_t version = 0;
    bool hasTables = false;
    int result = ReadLayout(database, version, hasTables);
    if (result != SQLITE_OK)
        return Failed(database, result);
    if (SchemaCheck refused = RefuseLayout(version, hasTables); refused.problem != HistoryProblem::kNone)
        return refused;
    // SQLite quietly opens a file it may not write read-only.
    if (database.IsReadOnly())
        return {HistoryProblem::kReadOnly, {}};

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

    if (version < kHistorySchemaVersion) {
        SchemaCheck check;
        result = Upgrade(database, check);
        if (result != SQLITE_OK)
            return Failed(database, result);
        if (check.problem != HistoryProblem::kNone)
            return check;
    }
    return {};
}

SchemaCheck CheckForReading(SqliteDatabase& database, bool& empty)
{
    std::int64_t version = 0;
    bool hasTables = false;
    const int result = ReadLayout(database, version, hasTables);
    if (result != SQLITE_OK)
        return Failed(database, result);
    empty = version == 0 && !hasTables;
    SchemaCheck check = RefuseLayout(version, hasTables);
    check.version = version;
    return check;
}

}  // namespace tarvelo
