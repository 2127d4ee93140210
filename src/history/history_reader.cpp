/*
 * Reads one site's recorded results from the history file, newest first, over a read-only
 * connection opened for this call alone. ReadSiteHistory checks what kind of path it is given,
 * opens the file and lets CheckForReading report the layout version. It then builds the SELECT for
 * that version and hands each row's columns to ReadRowColumns. Every failure becomes a Chinese
 * message in problem, and a failure partway through the query drops the rows already read.
 */
#include "history/history_reader.h"

#include <sqlite3.h>

#include <system_error>

#include "history/history_problem.h"
#include "history/history_rows.h"
#include "history/history_schema.h"
#include "history/sqlite_database.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

// Columns 0–2 are the finish time, the pass id (0 for a row of no pass) and the rules, which files
// older than kFirstRulesVersion lack and so read as NULL. RowColumnsSql supplies the row's own
// columns from index 3 on, in the order ReadRowColumns reads them.
std::string SelectSql(std::int64_t version)
{
    // The id breaks ties between rows that finished in the same millisecond.
    const std::string rules = version >= kFirstRulesVersion ? "rules" : "NULL";
    return "SELECT finished_at_ms, coalesce(pass_id, 0), " + rules + ", " + RowColumnsSql(version)
           + " FROM site_result WHERE domain = ?1 ORDER BY finished_at_ms DESC, id DESC LIMIT ?2";
}

std::string CannotRead(HistoryProblem problem, const std::filesystem::path& database, std::string_view sqliteMessage)
{
    return "无法读取历史记录：" + DescribeProblem(problem, database.string(), sqliteMessage) + "。";
}

}  // namespace

SiteHistory ReadSiteHistory(const std::filesystem::path& database, std::string_view domainGbk, std::size_t limit)
{
    SiteHistory history;
    std::error_code error;
    // A missing file is no problem, only no history. An error from exists counts as missing.
    if (!std::filesystem::exists(database, error))
        return history;

    // A folder, device or pipe is refused before SQLite opens it.
    if (const HistoryProblem kind = CheckPathKind(database); kind != HistoryProblem::kNone) {
        history.problem = CannotRead(kind, database, {});
        return history;
    }

    SqliteDatabase connection;
    int result = connection.Open(database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, kHistoryBusyTimeoutMs);
    if (result != SQLITE_OK) {
        const SchemaCheck failed = DescribeFailure(connection, result);
        history.problem = CannotRead(failed.problem, database, failed.sqliteMessage);
        return history;
    }
    bool empty = false;
    // When CheckForReading sets empty, the call returns no results and no problem.
    const SchemaCheck check = CheckForReading(connection, empty);
    if (check.problem != HistoryProblem::kNone) {
        history.problem = CannotRead(check.problem, database, check.sqliteMessage);
        return history;
    }
    if (empty)
        return history;

    SqliteStatement select;
    // Caches detail forms by id for the whole query, so a form shared by many rows is read from
    // the file only once.
    DetailForms forms(connection);
    result = connection.Prepare(SelectSql(check.version), select);
    if (result == SQLITE_OK) {
        // The domain is stored in UTF-8, so the list's GBK text is converted before the exact
        // match.
        select.Bind(1, GbkToUtf8(domainGbk));
        select.Bind(2, static_cast<std::int64_t>(limit));
        while ((result = select.Step()) == SQLITE_ROW) {
            SiteResult& site = history.results.emplace_back();
            site.finishedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(select.Int64(0)));
            site.passId = select.Int64(1);
            // Details that do not read (a form missing) are left out; the cells and
            // outcomes still tell what the row found.
            if (!select.IsNull(2))
                site.rules = select.Text(2);
            ReadRowColumns(select, 3, check.version, forms, site.row);
        }
    }
    // The loop ends with SQLITE_DONE after the last row. Any other code, from Prepare or from
    // Step, may leave the list partial, so the list is cleared and the failure described.
    if (result != SQLITE_DONE) {
        history.results.clear();
        const SchemaCheck failed = DescribeFailure(connection, result);
        history.problem = CannotRead(failed.problem, database, failed.sqliteMessage);
    }
    return history;
}

}  // namespace tarvelo
