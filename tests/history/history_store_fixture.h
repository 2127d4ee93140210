#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "history/history_store.h"
#include "history/history_test_support.h"
#include "history/sqlite_database.h"

// What the store's suites share: a fresh file per test, a pass to record into and a
// way to read one text back from the file.
namespace tarvelo::history_test {

// Long enough that only Flush() commits, so a test decides when batches are written.
inline constexpr HistoryStoreOptions kCommitOnFlushOnly{std::chrono::hours(1)};

inline PassInfo SomePass(std::int64_t startedAtMs = 1'700'000'000'000)
{
    return {test::UtcMilliseconds(startedAtMs),
            100,
            {Lookup::kInclusionBacklinks, Lookup::kSnapshotDate, Lookup::kKeywordRanking}};
}

inline std::string QueryString(const std::filesystem::path& database, const char* sql)
{
    SqliteDatabase connection;
    EXPECT_EQ(connection.Open(database, SQLITE_OPEN_READONLY, 1000), SQLITE_OK);
    std::string value;
    EXPECT_EQ(connection.QueryText(sql, value), SQLITE_OK) << sql;
    return value;
}

class HistoryStoreTest : public testing::Test {
protected:
    std::filesystem::path Database() const { return directory_.Path() / "tarvelo.db"; }

    test::TemporaryDirectory directory_;
};

}  // namespace tarvelo::history_test
