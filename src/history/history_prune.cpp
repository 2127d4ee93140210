/*
 * Deletes history older than a cutoff from the SQLite file and reports what went. PruneHistory
 * first checks the file the way the writer does (InspectBeforeWriting, then PrepareForWriting on a
 * read-write connection), so a file the writer refuses stays untouched. Drop then counts and
 * deletes inside one BEGIN IMMEDIATE transaction, and any failure rolls it back. After a commit
 * that removed anything, the freed pages are handed back and the WAL is truncated. DescribePrune
 * turns the result into the message shown to the user.
 */
#include "history/history_prune.h"

#include <sqlite3.h>

#include <system_error>

#include "history/history_problem.h"
#include "history/history_schema.h"
#include "history/sqlite_database.h"

namespace tarvelo {
namespace {

// Milliseconds in a day, the unit of the stored started_at_ms and finished_at_ms times.
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

std::string CannotPrune(HistoryProblem problem, const std::filesystem::path& database, std::string_view sqliteMessage)
{
    return "无法清理历史记录：" + DescribeProblem(problem, database.string(), sqliteMessage) + "。";
}

// Steps a one-row count query with the cutoff as ?1 and stores the count. It returns SQLITE_DONE
// on success so that it chains with Run, whose single step of a DELETE also ends in SQLITE_DONE.
// Any other code is the failure to report, and count is left as it was.
int Count(SqliteDatabase& database, std::string_view sql, std::int64_t cutoff, std::int64_t& count)
{
    SqliteStatement statement;
    int result = database.Prepare(sql, statement);
    if (result != SQLITE_OK)
        return result;
    statement.Bind(1, cutoff);
    result = statement.Step();
    if (result == SQLITE_ROW) {
        count = statement.Int64(0);
        return SQLITE_DONE;
    }
    return result;
}

int Run(SqliteDatabase& database, std::string_view sql, std::int64_t cutoff)
{
    SqliteStatement statement;
    const int result = database.Prepare(sql, statement);
    if (result != SQLITE_OK)
        return result;
    statement.Bind(1, cutoff);
    return statement.Step();
}

// Counts come before the deletes, so the result tells what is about to go. Result rows are deleted
// before their passes because the subquery finds them through the pass table: deleting the passes
// first would leave those rows unmatched and kept. Rows of no pass go by their own finish time.
// Each step runs only while the one before ended in SQLITE_DONE.
int Drop(SqliteDatabase& database, std::int64_t cutoff, PruneResult& pruned)
{
    int result = Count(database, "SELECT count(*) FROM pass WHERE started_at_ms < ?1", cutoff, pruned.passes);
    if (result == SQLITE_DONE) {
        result =
            Count(database,
                  "SELECT count(*) FROM site_result WHERE pass_id IN (SELECT id FROM pass WHERE started_at_ms < ?1)"
                  " OR (pass_id IS NULL AND finished_at_ms < ?1)",
                  cutoff, pruned.rows);
    }
    if (result == SQLITE_DONE) {
        result = Run(database,
                     "DELETE FROM site_result WHERE pass_id IN (SELECT id FROM pass WHERE started_at_ms < ?1)"
                     " OR (pass_id IS NULL AND finished_at_ms < ?1)",
                     cutoff);
    }
    if (result == SQLITE_DONE)
        result = Run(database, "DELETE FROM pass WHERE started_at_ms < ?1", cutoff);
    return result;
}

}  // namespace

PruneResult PruneHistory(const std::filesystem::path& database, int keepDays, std::chrono::system_clock::time_point now)
{
    PruneResult pruned;
    std::error_code error;
    // A missing file, or keepDays of 0 or less, gives an empty result with no problem. An error
    // from exists counts as missing.
    if (keepDays <= 0 || !std::filesystem::exists(database, error))
        return pruned;
    // The same check the writer makes before it opens the file, so the pruner refuses whatever the
    // writer would.
    if (SchemaCheck inspected = InspectBeforeWriting(database); inspected.problem != HistoryProblem::kNone) {
        pruned.problem = CannotPrune(inspected.problem, database, inspected.sqliteMessage);
        return pruned;
    }
    SqliteDatabase connection;
    int result = connection.Open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, kHistoryBusyTimeoutMs);
    SchemaCheck check;
    if (result == SQLITE_OK)
        check = PrepareForWriting(connection);
    else
        check = DescribeFailure(connection, result);
    if (check.problem != HistoryProblem::kNone) {
        pruned.problem = CannotPrune(check.problem, database, check.sqliteMessage);
        return pruned;
    }

    const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Example: now at 1,000,000,000,000 ms and keepDays 30 give a cutoff of 1,000,000,000,000 −
    // 2,592,000,000 = 997,408,000,000. A pass started at 997,407,999,999 is dropped, and one
    // started exactly at the cutoff is kept.
    const std::int64_t cutoff = nowMs - keepDays * kDayMs;
    // IMMEDIATE takes the write lock up front, so the counts and the deletes see the same rows.
    result = connection.Execute("BEGIN IMMEDIATE");
    if (result == SQLITE_OK)
        result = Drop(connection, cutoff, pruned);
    if (result == SQLITE_DONE || result == SQLITE_OK)
        result = connection.Execute("COMMIT");
    // On failure the counts are dropped and zeros are returned, since the rollback keeps every
    // row. The failure is described before ROLLBACK runs, which could otherwise replace the
    // connection's last error.
    if (result != SQLITE_OK) {
        const SchemaCheck failed = DescribeFailure(connection, result);
        if (connection.InTransaction())
            connection.Execute("ROLLBACK");
        return PruneResult{0, 0, CannotPrune(failed.problem, database, failed.sqliteMessage)};
    }
    // The freed pages go back to the file system; a file whose upgrade could not turn
    // incremental vacuum on is vacuumed whole instead. Either only shrinks the file.
    if (pruned.rows > 0 || pruned.passes > 0) {
        // A mode of 2 is INCREMENTAL, so pages are freed in place. Otherwise switching to
        // incremental takes effect only after a full VACUUM, which is run then. Failures here are
        // ignored, because the deletes are already committed.
        std::int64_t mode = 0;
        connection.QueryInt64("PRAGMA auto_vacuum", mode);
        if (mode == 2)
            connection.Execute("PRAGMA incremental_vacuum");
        else if (connection.Execute("PRAGMA auto_vacuum = INCREMENTAL") == SQLITE_OK)
            connection.Execute("VACUUM");
        connection.Execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return pruned;
}

// A problem's message is returned as it stands. Otherwise the counts fill the sentence; for
// example, 3 passes and 600 rows with keepDays 30.
std::string DescribePrune(const PruneResult& result, int keepDays)
{
    if (result.problem)
        return *result.problem;
    if (result.passes == 0 && result.rows == 0)
        return "历史记录里没有 " + std::to_string(keepDays) + " 天以前的查询，没有删除任何记录。";
    return "删除了 " + std::to_string(keepDays) + " 天以前的 " + std::to_string(result.passes) + " 次查询，共 "
           + std::to_string(result.rows) + " 行结果。";
}

}  // namespace tarvelo
