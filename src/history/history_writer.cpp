/*
 * The writer thread's side of the history store. Write opens the file on first use, then commits a
 * batch of queued messages in one transaction, handing each message by its kind to InsertPass,
 * InsertRow, ContinuePass or UpdatePass. Store pass ids map to the file's pass row ids. A batch's
 * new mappings gather in a local map and join passRowIds_ only after COMMIT, so a rolled-back
 * batch leaves no id pointing at a row never written. Any failure rolls back and calls Forget on
 * the detail forms; unless the file was locked, it also closes the connection, so the next try
 * reopens and rechecks the file.
 */
#include "history/history_writer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "history/history_schema.h"
#include "text/codepage.h"

namespace tarvelo {
namespace {

std::int64_t MillisecondsSinceEpoch(std::chrono::system_clock::time_point time)
{
    // duration_cast truncates, so sub-millisecond parts of the time are dropped.
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Captions are joined by commas with no spaces, so two lookups give "A,B" and none gives an empty
// text.
std::string LookupList(const std::vector<Lookup>& lookups)
{
    std::string list;
    for (Lookup lookup : lookups) {
        if (!list.empty())
            list += ',';
        list += LookupCaption(lookup);
    }
    return list;
}

// The first five parameters are fixed, each cell from 1 on takes the next number from ?6, and
// outcomes, details, ranks and rules take the last four. InsertRow binds in exactly this order, so
// the two must change together.
std::string InsertRowSql()
{
    std::string columns = "pass_id, finished_at_ms, domain, keywords, list_row";
    std::string values = "?1, ?2, ?3, ?4, ?5";
    int parameter = 6;
    for (int cell = 1; cell < kColumnCount; ++cell) {
        columns += ", " + std::string(kHistoryCellColumns[cell]);
        values += ", ?" + std::to_string(parameter++);
    }
    columns += ", outcomes, details, ranks, rules";
    values += ", ?" + std::to_string(parameter) + ", ?" + std::to_string(parameter + 1) + ", ?"
              + std::to_string(parameter + 2) + ", ?" + std::to_string(parameter + 3);
    return "INSERT INTO site_result (" + columns + ") VALUES (" + values + ")";
}

// An empty text gives nothing, and InsertPass then binds no value for that column.
std::optional<std::string_view> TextOrNull(const std::string& text)
{
    return text.empty() ? std::nullopt : std::optional<std::string_view>(text);
}

}  // namespace

// A default Result means success. A call with an empty batch only opens (and checks or upgrades)
// the file.
HistoryStore::Writer::Result HistoryStore::Writer::Write(const std::deque<Message>& batch)
{
    if (!database_.IsOpen()) {
        Result opened = OpenDatabase();
        if (opened.problem != HistoryProblem::kNone)
            return opened;
    }
    if (batch.empty())
        return {};
    // IMMEDIATE takes the write lock at once, so a lock held elsewhere shows here and
    // not halfway through the batch.
    int result = database_.Execute("BEGIN IMMEDIATE");
    if (result != SQLITE_OK)
        return Fail(result);
    // Pass ids begun or continued in this batch; kept apart so a failed batch adds none of them.
    std::map<PassId, std::int64_t> begun;
    for (const Message& message : batch) {
        result = WriteMessage(message, begun);
        // Each step gives SQLITE_DONE when it went through; any other code rolls back the whole
        // batch.
        if (result != SQLITE_DONE)
            return Fail(result);
    }
    result = database_.Execute("COMMIT");
    if (result != SQLITE_OK)
        return Fail(result);
    // Only now are the batch's pass rows surely in the file, so later batches may refer to them.
    passRowIds_.merge(begun);
    return {};
}

// The prepared statements are released before the connection closes, so none still holds it when
// it goes.
void HistoryStore::Writer::Close()
{
    insertPass_ = {};
    insertRow_ = {};
    updatePass_ = {};
    findPass_ = {};
    forms_.reset();
    database_.Close();
}

// Checks come in this order: an empty path is refused, the file is inspected, its write permission
// is checked, and only then is it opened and prepared. Nothing is written before all of that has
// passed.
HistoryStore::Writer::Result HistoryStore::Writer::OpenDatabase()
{
    // SQLite takes an empty name for a temporary database that vanishes on close.
    if (path_.empty())
        return {HistoryProblem::kCannotOpen, {}};
    // Whatever the file is, it is read before anything is written to it.
    if (SchemaCheck inspected = InspectBeforeWriting(path_); inspected.problem != HistoryProblem::kNone)
        return {inspected.problem, std::move(inspected.sqliteMessage)};
    // SQLite would open a file it may not write read-only without a word, and leave
    // its journal files beside it. A file without any write bit is one its owner wants
    // kept as it is, even from root, who could write it anyway.
    std::error_code error;
    // An error here, such as a file that does not exist yet, skips the permission check so SQLite
    // can create the file.
    const auto status = std::filesystem::status(path_, error);
    constexpr auto kAnyWrite = std::filesystem::perms::owner_write | std::filesystem::perms::group_write
                               | std::filesystem::perms::others_write;
    // AT_EACCESS checks against the effective user, the one SQLite would write as.
    if (!error && std::filesystem::is_regular_file(status)
        && ((status.permissions() & kAnyWrite) == std::filesystem::perms::none
            || faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0))
        return {HistoryProblem::kReadOnly, {}};

    int result =
        database_.Open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, kHistoryBusyTimeoutMs);
    if (result != SQLITE_OK) {
        SchemaCheck failed = DescribeFailure(database_, result);
        return {failed.problem, std::move(failed.sqliteMessage)};
    }
    // A file that fails the check or its upgrade is closed at once, leaving no half-prepared
    // connection behind.
    SchemaCheck check = PrepareForWriting(database_, upgrading_);
    if (check.problem != HistoryProblem::kNone) {
        Close();
        return {check.problem, std::move(check.sqliteMessage)};
    }
    result = database_.Prepare(
        "INSERT INTO pass (started_at_ms, thread_limit, lookups, list_file, list_key) VALUES (?1, ?2, ?3, ?4, ?5)",
        insertPass_);
    if (result == SQLITE_OK)
        result = database_.Prepare(InsertRowSql(), insertRow_);
    forms_ = std::make_unique<DetailForms>(database_);
    if (result == SQLITE_OK) {
        result = database_.Prepare(
            "UPDATE pass SET ended_at_ms = ?2, rows_finished = ?3, rows_complete = ?4, rows_blocked = ?5, "
            "rows_failed = ?6 WHERE id = ?1",
            updatePass_);
    }
    if (result == SQLITE_OK)
        result = database_.Prepare("SELECT count(*) FROM pass WHERE id = ?1", findPass_);
    if (result != SQLITE_OK)
        return Fail(result);
    return {};
}

// The failure is described before the rollback, so the message tells of the failing call and not
// of the ROLLBACK.
HistoryStore::Writer::Result HistoryStore::Writer::Fail(int resultCode)
{
    SchemaCheck described = DescribeFailure(database_, resultCode);
    Result failure{described.problem, std::move(described.sqliteMessage)};
    if (database_.InTransaction())
        database_.Execute("ROLLBACK");
    if (forms_)
        forms_->Forget();
    // A lock is waited out on the same connection; after anything else the next try
    // opens the file afresh and checks it again.
    if (failure.problem != HistoryProblem::kLocked)
        Close();
    return failure;
}

// PassEnd is the only alternative left once the other three are ruled out.
int HistoryStore::Writer::WriteMessage(const Message& message, std::map<PassId, std::int64_t>& begun)
{
    if (const auto* start = std::get_if<PassStart>(&message.content))
        return InsertPass(message.pass, *start, begun);
    if (const auto* finished = std::get_if<FinishedRow>(&message.content))
        return InsertRow(message.pass, *finished, begun);
    if (const auto* continued = std::get_if<PassContinued>(&message.content))
        return ContinuePass(message.pass, *continued, begun);
    return UpdatePass(message.pass, std::get<PassEnd>(message.content), begun);
}

// The new pass's row id goes into `begun`, so rows later in the same batch can already point to
// it.
int HistoryStore::Writer::InsertPass(PassId pass, const PassStart& start, std::map<PassId, std::int64_t>& begun)
{
    insertPass_.Reset();
    insertPass_.Bind(1, MillisecondsSinceEpoch(start.info.startedAt));
    insertPass_.Bind(2, static_cast<std::int64_t>(start.info.threadLimit));
    insertPass_.Bind(3, LookupList(start.info.lookups));
    if (const auto file = TextOrNull(start.info.listFile))
        insertPass_.Bind(4, *file);
    if (const auto key = TextOrNull(start.info.listKey))
        insertPass_.Bind(5, *key);
    const int result = insertPass_.Step();
    if (result == SQLITE_DONE)
        begun[pass] = database_.LastInsertRowId();
    return result;
}

// Texts come in as GBK and are stored as UTF-8. A row of an unknown pass gets a NULL pass_id. A
// listRow of -1 leaves list_row unbound. Ranks and rules become NULL when there are none. A
// failure while encoding the details aborts the batch with its code.
int HistoryStore::Writer::InsertRow(PassId pass, const FinishedRow& finished,
                                    const std::map<PassId, std::int64_t>& begun)
{
    const RowSnapshot& row = finished.row;
    insertRow_.Reset();
    if (const auto rowId = PassRowId(pass, begun))
        insertRow_.Bind(1, *rowId);
    else
        insertRow_.BindNull(1);
    insertRow_.Bind(2, MillisecondsSinceEpoch(finished.finishedAt));
    insertRow_.Bind(3, GbkToUtf8(row.cells[kColumnSite]));
    insertRow_.Bind(4, GbkToUtf8(row.keywords));
    if (finished.listRow >= 0)
        insertRow_.Bind(5, static_cast<std::int64_t>(finished.listRow));
    int parameter = 6;
    for (int cell = 1; cell < kColumnCount; ++cell)
        insertRow_.Bind(parameter++, GbkToUtf8(row.cells[cell]));
    insertRow_.Bind(parameter++, PackOutcomes(row));
    std::string details;
    if (const int result = EncodeDetails(row, *forms_, details); result != SQLITE_OK)
        return result;
    insertRow_.Bind(parameter++, details);
    if (const std::optional<std::string> ranks = EncodeRanks(row))
        insertRow_.Bind(parameter++, std::string_view(*ranks));
    else
        insertRow_.BindNull(parameter++);
    if (finished.rules.empty())
        insertRow_.BindNull(parameter);
    else
        insertRow_.Bind(parameter, std::string_view(finished.rules));
    return insertRow_.Step();
}

// A pass with no row id (its start never written, or a continued pass gone from the file) gets no
// update, and the batch still goes on.
int HistoryStore::Writer::UpdatePass(PassId pass, const PassEnd& end, const std::map<PassId, std::int64_t>& begun)
{
    const auto rowId = PassRowId(pass, begun);
    if (!rowId)
        return SQLITE_DONE;
    updatePass_.Reset();
    updatePass_.Bind(1, *rowId);
    updatePass_.Bind(2, MillisecondsSinceEpoch(end.endedAt));
    updatePass_.Bind(3, static_cast<std::int64_t>(end.rowsFinished));
    updatePass_.Bind(4, static_cast<std::int64_t>(end.rowsComplete));
    updatePass_.Bind(5, static_cast<std::int64_t>(end.rowsBlocked));
    updatePass_.Bind(6, static_cast<std::int64_t>(end.rowsFailed));
    return updatePass_.Step();
}

// The count query must give SQLITE_ROW; any other code is passed on as a failure of the batch.
int HistoryStore::Writer::ContinuePass(PassId pass, const PassContinued& continued,
                                       std::map<PassId, std::int64_t>& begun)
{
    findPass_.Reset();
    findPass_.Bind(1, continued.recordedPass);
    int result = findPass_.Step();
    if (result != SQLITE_ROW)
        return result;
    // A pass no longer in the file (another program dropped it) leaves its later rows
    // without a pass, as a row of no pass.
    if (findPass_.Int64(0) > 0)
        begun[pass] = continued.recordedPass;
    return SQLITE_DONE;
}

// The batch's own mappings are looked up first, then those from earlier committed batches; a pass
// found in neither has no row.
std::optional<std::int64_t> HistoryStore::Writer::PassRowId(PassId pass,
                                                            const std::map<PassId, std::int64_t>& begun) const
{
    if (const auto found = begun.find(pass); found != begun.end())
        return found->second;
    if (const auto found = passRowIds_.find(pass); found != passRowIds_.end())
        return found->second;
    return std::nullopt;
}

}  // namespace tarvelo
