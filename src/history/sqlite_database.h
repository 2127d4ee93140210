#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

namespace tarvelo {

// A prepared statement, finalized when it goes. Values are only ever bound, never
// spliced into the SQL text.
class SqliteStatement {
public:
    SqliteStatement() = default;
    ~SqliteStatement();
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool IsPrepared() const { return statement_ != nullptr; }

    // Parameters count from 1, as in the SQL ("?1").
    void Bind(int parameter, std::int64_t value);
    void Bind(int parameter, std::string_view text);
    void BindNull(int parameter);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step();
    // Ready to run again, with every parameter unbound.
    void Reset();

    // Columns count from 0. A NULL text reads as the empty text.
    std::int64_t Int64(int column) const;
    std::string Text(int column) const;
    bool IsNull(int column) const;

private:
    friend class SqliteDatabase;
    explicit SqliteStatement(sqlite3_stmt* statement) : statement_(statement) {}

    sqlite3_stmt* statement_ = nullptr;
};

// One connection, closed when it goes. Used by one thread at a time.
class SqliteDatabase {
public:
    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Opens `path` (not a URI) with SQLITE_OPEN_* `flags` and extended result codes.
    // Returns the result code; on failure the connection stays closed and
    // ErrorMessage() tells why.
    int Open(const std::filesystem::path& path, int flags, int busyTimeoutMs);
    void Close();
    bool IsOpen() const { return database_ != nullptr; }

    // Runs SQL that takes no parameters and whose rows, if any, are not wanted.
    int Execute(const char* sql);
    // The first column of the first row of a query without parameters.
    int QueryInt64(const char* sql, std::int64_t& value);
    int QueryText(const char* sql, std::string& value);
    int Prepare(std::string_view sql, SqliteStatement& statement);

    // Makes `name` a function of this connection's own statements (never of a view or
    // trigger the file holds), called with `data`; a null `function` removes it.
    using SqlFunction = void (*)(sqlite3_context* context, int count, sqlite3_value** values);
    int CreateFunction(const char* name, int arguments, void* data, SqlFunction function);

    std::int64_t LastInsertRowId() const;
    bool IsReadOnly() const;
    bool InTransaction() const;
    // The last error in SQLite's own (English) words.
    std::string ErrorMessage() const;
    // The operating system's errno behind the last failed file operation, or 0.
    int SystemErrno() const;

private:
    sqlite3* database_ = nullptr;
    std::string openError_;
    int openErrno_ = 0;
};

// The primary code of an extended SQLite result code.
inline int PrimaryCode(int resultCode)
{
    return resultCode & 0xff;
}

}  // namespace tarvelo
