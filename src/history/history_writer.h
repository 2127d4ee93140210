#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "history/history_rows.h"
#include "history/history_schema.h"
#include "history/history_store.h"
#include "history/sqlite_database.h"

namespace tarvelo {

// The SQLite side of the store; lives on the writer thread only.
class HistoryStore::Writer {
public:
    struct Result {
        HistoryProblem problem = HistoryProblem::kNone;
        std::string sqliteMessage;
    };

    Writer(std::filesystem::path path, UpgradeNotice upgrading)
        : path_(std::move(path))
        , upgrading_(std::move(upgrading))
    {
    }

    // Opens the file first when it is not open. All of `batch` or none of it is written.
    Result Write(const std::deque<Message>& batch);
    void Close();

private:
    Result OpenDatabase();
    Result Fail(int resultCode);
    int WriteMessage(const Message& message, std::map<PassId, std::int64_t>& begun);
    int InsertPass(PassId pass, const PassStart& start, std::map<PassId, std::int64_t>& begun);
    int InsertRow(PassId pass, const FinishedRow& finished, const std::map<PassId, std::int64_t>& begun);
    int UpdatePass(PassId pass, const PassEnd& end, const std::map<PassId, std::int64_t>& begun);
    int ContinuePass(PassId pass, const PassContinued& continued, std::map<PassId, std::int64_t>& begun);
    int MarkSuspect(PassId pass, const std::map<PassId, std::int64_t>& begun);
    std::optional<std::int64_t> PassRowId(PassId pass, const std::map<PassId, std::int64_t>& begun) const;

    const std::filesystem::path path_;
    const UpgradeNotice upgrading_;
    // Statements before the connection, so they are finalized first.
    SqliteDatabase database_;
    SqliteStatement insertPass_;
    SqliteStatement insertRow_;
    SqliteStatement updatePass_;
    std::unique_ptr<DetailForms> forms_;
    SqliteStatement findPass_;
    SqliteStatement markSuspect_;
    std::map<PassId, std::int64_t> passRowIds_;  // committed passes of this store
};

}  // namespace tarvelo
