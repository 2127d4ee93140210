/*
 * Reads the newest pass recorded over one list file from a history database opened read-only, and
 * for a pass that never ended also the rows it finished. ReadLastPass checks that the file exists,
 * opens it, checks its layout with CheckForReading, then selects the newest pass that has a list
 * key. LookupsOfList turns the stored comma-separated captions back into lookups, and ReadRows
 * loads the finished rows with the column set of the file's layout version. Any SQLite failure
 * clears the pass and sets a Chinese problem text built by CannotRead.
 */
#include "history/last_pass.h"

#include <sqlite3.h>

#include <limits>
#include <string_view>
#include <system_error>

#include "history/history_problem.h"
#include "history/history_rows.h"
#include "history/history_schema.h"
#include "history/sqlite_database.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

// The first layout that names a pass's list.
constexpr std::int64_t kFirstVersionWithLists = 3;

// The newest pass over the file wins by highest id, and passes without a list key are skipped;
// column 2 is 1 when ended_at_ms is NULL, that is, when the pass was cut short.
constexpr std::string_view kSelectPass = R"sql(
SELECT id, started_at_ms, ended_at_ms IS NULL, thread_limit, lookups, list_key
FROM pass WHERE list_file = ?1 AND list_key IS NOT NULL ORDER BY id DESC LIMIT 1
)sql";

// The row columns depend on the layout version, so one query shape serves every layout; rows with
// no list place are left out.
std::string SelectRowsSql(std::int64_t version)
{
    return "SELECT list_row, " + RowColumnsSql(version)
           + " FROM site_result WHERE pass_id = ?1 AND list_row IS NOT NULL ORDER BY id";
}

// Captions that match no lookup are dropped. Example: "A,B" finds the comma at 1 and takes "A",
// then the rest "B" has no comma, so it is taken whole and the list becomes empty.
std::vector<Lookup> LookupsOfList(std::string_view list)
{
    std::vector<Lookup> lookups;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view caption = list.substr(0, comma);
        for (const Lookup lookup : kAllLookups) {
            if (LookupCaption(lookup) == caption)
                lookups.push_back(lookup);
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return lookups;
}

std::string CannotRead(HistoryProblem problem, const std::filesystem::path& database, std::string_view sqliteMessage)
{
    return "无法读取历史记录：" + DescribeProblem(problem, database.string(), sqliteMessage) + "。";
}

int ReadRows(SqliteDatabase& connection, std::int64_t version, RecordedPass& pass)
{
    DetailForms forms(connection);
    SqliteStatement select;
    int result = connection.Prepare(SelectRowsSql(version), select);
    if (result != SQLITE_OK)
        return result;
    select.Bind(1, pass.id);
    // The loop ends with SQLITE_DONE on success; any other code is returned for the caller to
    // report.
    while ((result = select.Step()) == SQLITE_ROW) {
        const std::int64_t listRow = select.Int64(0);
        // Places outside 0 to INT_MAX are skipped instead of being cast to int, so a bad stored
        // value cannot wrap.
        if (listRow < 0 || listRow > std::numeric_limits<int>::max())
            continue;
        PassRow& recorded = pass.rows.emplace_back();
        recorded.listRow = static_cast<int>(listRow);
        ReadRowColumns(select, 1, version, forms, recorded.row);
    }
    return result;
}

}  // namespace

LastPassRead ReadLastPass(const std::filesystem::path& database, const std::string& listFile)
{
    LastPassRead read;
    std::error_code error;
    // A missing file gives neither pass nor problem; exists with an error_code returns false on an
    // error too, so that case also ends here.
    if (!std::filesystem::exists(database, error))
        return read;

    SqliteDatabase connection;
    int result = connection.Open(database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, kHistoryBusyTimeoutMs);
    if (result != SQLITE_OK) {
        read.problem = CannotRead(ProblemOfResultCode(result), database, connection.ErrorMessage());
        return read;
    }
    bool empty = false;
    const SchemaCheck check = CheckForReading(connection, empty);
    if (check.problem != HistoryProblem::kNone) {
        read.problem = CannotRead(check.problem, database, check.sqliteMessage);
        return read;
    }
    // An older layout recorded no pass's list; the writer upgrades it.
    if (empty || check.version < kFirstVersionWithLists)
        return read;

    SqliteStatement select;
    result = connection.Prepare(kSelectPass, select);
    if (result == SQLITE_OK) {
        select.Bind(1, listFile);
        result = select.Step();
        if (result == SQLITE_ROW) {
            RecordedPass& pass = read.pass.emplace();
            pass.id = select.Int64(0);
            pass.startedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(select.Int64(1)));
            pass.cutShort = select.Int64(2) != 0;
            pass.threadLimit = static_cast<int>(select.Int64(3));
            pass.lookups = LookupsOfList(select.Text(4));
            pass.listKey = select.Text(5);
            // Only a cut-short pass needs its rows; an ended one sets SQLITE_DONE so that it
            // passes the check below.
            result = pass.cutShort ? ReadRows(connection, check.version, pass) : SQLITE_DONE;
        }
    }
    // SQLITE_DONE also comes from a select that found no pass, which leaves the pass empty with no
    // problem; any other code drops a half-filled pass.
    if (result != SQLITE_DONE) {
        read.pass.reset();
        read.problem = CannotRead(ProblemOfResultCode(result), database, connection.ErrorMessage());
    }
    return read;
}

}  // namespace tarvelo
