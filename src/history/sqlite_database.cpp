/*
 * Owning wrappers over the SQLite C interface. SqliteStatement holds one prepared statement and
 * finalizes it on destruction or when it is moved over. SqliteDatabase holds one connection and
 * keeps the message and errno of a failed open, so the error can still be reported after the
 * handle is gone. Statements should be finalized before their connection closes; Close uses the
 * deferring close, so a statement still alive does not make the close fail.
 */
#include "history/sqlite_database.h"

#include <sqlite3.h>

#include <utility>

namespace tarvelo {

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(statement_);
}

// The source is left null; finalizing a null statement does nothing, so destroying it later is
// harmless.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr))
{
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    if (this != &other) {
        sqlite3_finalize(statement_);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

void SqliteStatement::Bind(int parameter, std::int64_t value)
{
    sqlite3_bind_int64(statement_, parameter, value);
}

void SqliteStatement::Bind(int parameter, std::string_view text)
{
    // SQLITE_TRANSIENT: the caller's buffer may be gone before the statement runs.
    sqlite3_bind_text64(statement_, parameter, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void SqliteStatement::BindNull(int parameter)
{
    sqlite3_bind_null(statement_, parameter);
}

int SqliteStatement::Step()
{
    return sqlite3_step(statement_);
}

// Bindings are cleared as well, so every parameter must be bound again before the next Step; a
// parameter left unbound reads as NULL.
void SqliteStatement::Reset()
{
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

std::int64_t SqliteStatement::Int64(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

// A NULL column gives an empty string, so callers check IsNull to tell the two apart. The length
// comes from sqlite3_column_bytes, called after the text, so embedded zero bytes are kept.
std::string SqliteStatement::Text(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (text == nullptr)
        return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

bool SqliteStatement::IsNull(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

SqliteDatabase::~SqliteDatabase()
{
    Close();
}

SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : database_(std::exchange(other.database_, nullptr))
    , openError_(std::move(other.openError_))
    , openErrno_(other.openErrno_)
{
}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept
{
    if (this != &other) {
        Close();
        database_ = std::exchange(other.database_, nullptr);
        openError_ = std::move(other.openError_);
        openErrno_ = other.openErrno_;
    }
    return *this;
}

int SqliteDatabase::Open(const std::filesystem::path& path, int flags, int busyTimeoutMs)
{
    // Any earlier connection is closed first, and the saved open error is cleared, so a retry
    // starts clean.
    Close();
    openError_.clear();
    openErrno_ = 0;
    sqlite3* database = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &database, flags | SQLITE_OPEN_EXRESCODE, nullptr);
    if (result != SQLITE_OK) {
        // When no handle came back at all, the message comes from the result code alone.
        openError_ = database ? sqlite3_errmsg(database) : sqlite3_errstr(result);
        openErrno_ = database ? sqlite3_system_errno(database) : 0;
        // Even a failed open hands back a connection that must be closed.
        sqlite3_close_v2(database);
        return result;
    }
    database_ = database;
    sqlite3_extended_result_codes(database_, 1);
    // A locked file makes a statement wait up to busyTimeoutMs before it returns SQLITE_BUSY.
    sqlite3_busy_timeout(database_, busyTimeoutMs);
    return SQLITE_OK;
}

void SqliteDatabase::Close()
{
    // The statements are finalized by their owners first; _v2 defers the close until
    // they are, rather than failing.
    sqlite3_close_v2(std::exchange(database_, nullptr));
}

int SqliteDatabase::Execute(const char* sql)
{
    return sqlite3_exec(database_, sql, nullptr, nullptr, nullptr);
}

int SqliteDatabase::CreateFunction(const char* name, int arguments, void* data, SqlFunction function)
{
    // SQLITE_DIRECTONLY lets the function run only from top-level SQL, not from triggers or views.
    return sqlite3_create_function_v2(database_, name, arguments, SQLITE_UTF8 | SQLITE_DIRECTONLY, data, function,
                                      nullptr, nullptr, nullptr);
}

// When the query gives no row, this returns SQLITE_OK and leaves value untouched, so the caller
// must preset a default. QueryText works the same way.
int SqliteDatabase::QueryInt64(const char* sql, std::int64_t& value)
{
    SqliteStatement statement;
    int result = Prepare(sql, statement);
    if (result != SQLITE_OK)
        return result;
    result = statement.Step();
    if (result == SQLITE_ROW) {
        value = statement.Int64(0);
        return SQLITE_OK;
    }
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

int SqliteDatabase::QueryText(const char* sql, std::string& value)
{
    SqliteStatement statement;
    int result = Prepare(sql, statement);
    if (result != SQLITE_OK)
        return result;
    result = statement.Step();
    if (result == SQLITE_ROW) {
        value = statement.Text(0);
        return SQLITE_OK;
    }
    return result == SQLITE_DONE ? SQLITE_OK : result;
}

// The statement's old contents are replaced even when preparing fails; the new statement is then
// null, and the caller sees the failure code.
int SqliteDatabase::Prepare(std::string_view sql, SqliteStatement& statement)
{
    sqlite3_stmt* prepared = nullptr;
    const int result = sqlite3_prepare_v3(database_, sql.data(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    statement = SqliteStatement(prepared);
    return result;
}

std::int64_t SqliteDatabase::LastInsertRowId() const
{
    return sqlite3_last_insert_rowid(database_);
}

bool SqliteDatabase::IsReadOnly() const
{
    // sqlite3_db_readonly returns -1 when "main" names no database, so only 1 counts as read-only.
    return sqlite3_db_readonly(database_, "main") == 1;
}

bool SqliteDatabase::InTransaction() const
{
    // A connection out of autocommit mode has a transaction open; with no connection, this is
    // false.
    return database_ != nullptr && sqlite3_get_autocommit(database_) == 0;
}

std::string SqliteDatabase::ErrorMessage() const
{
    // With no connection, this falls back to the message saved when the open failed.
    return database_ ? sqlite3_errmsg(database_) : openError_;
}

int SqliteDatabase::SystemErrno() const
{
    return database_ ? sqlite3_system_errno(database_) : openErrno_;
}

}  // namespace tarvelo
