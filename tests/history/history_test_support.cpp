/*
 * Helpers shared by the history tests: a throw-away directory per test, raw file reads and writes,
 * builders of RowSnapshot values that carry what the engine keeps beside the texts, a recorder of
 * passes one day apart, a read-only number query, and a way to stop SQLite growing one file. The
 * full-disk pieces share three globals. FullDisk stores the canonical path and registers
 * LimitPages once as an auto-extension, and Set flips the flag. LimitPages runs as each new
 * connection opens and, while the flag is on, caps the page count of connections to that path.
 */
#include "history/history_test_support.h"

#include "history/ranking_text.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>

#include "history/sqlite_database.h"
#include "support/gbk.h"

namespace tarvelo::test {
namespace {

// Read without the mutex; the path beside it is guarded by fullDiskMutex.
std::atomic<bool> diskFull{false};
std::mutex fullDiskMutex;
std::string fullDiskPath;

// Runs as each connection opens, so Set(true) affects only connections opened after it; a
// connection already open keeps growing.
int LimitPages(sqlite3* database, const char**, const sqlite3_api_routines*)
{
    if (!diskFull.load())
        return SQLITE_OK;
    const char* name = sqlite3_db_filename(database, "main");
    std::lock_guard lock(fullDiskMutex);
    // Both paths are canonicalized so symlinks or relative forms still match; a connection with no
    // main file name is left alone.
    if (name != nullptr && std::filesystem::weakly_canonical(name).string() == fullDiskPath) {
        // Never below what the file holds already: this is "not one page more".
        sqlite3_exec(database, "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr);
    }
    return SQLITE_OK;
}

}  // namespace

TemporaryDirectory::TemporaryDirectory()
{
    // Two random numbers in the name keep each test's directory apart from the others'.
    std::random_device random;
    path_ = std::filesystem::temp_directory_path()
            / ("tarvelo-history-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

TemporaryDirectory::~TemporaryDirectory()
{
    // The error_code overloads keep the destructor from throwing; a failed cleanup is ignored.
    std::error_code error;
    // A test may have taken the write bit away.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path_, error);
}

std::vector<std::string> TemporaryDirectory::Entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Sorted so tests can compare listings without depending on directory iteration order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes)
{
    // Opens a temporary stream that truncates any existing file before writing.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// cells[i] fills column i + 1, since column 0 is the domain.
RowSnapshot MakeRow(std::string_view domain, std::string_view keywords, const std::array<Cell, 8>& cells)
{
    RowSnapshot row;
    row.cells[kColumnSite] = Gbk(domain);
    row.keywords = Gbk(keywords);
    for (int column = 1; column < kColumnCount; ++column) {
        const Cell& cell = cells[column - 1];
        row.cells[column] = Gbk(cell.text);
        row.outcomes[column] = {cell.outcome, std::string(cell.detail)};
    }
    // As the engine would have kept them beside the texts.
    row.status = RowStatusOfText(row.cells[kColumnStatus]);
    // The ranking is left unset when the ranking cell did not run.
    if (row.outcomes[kColumnKeywordRanking].outcome != Outcome::kNotRun)
        row.ranking = RankingOfText(row.keywords, row.cells[kColumnKeywordRanking]);
    return row;
}

std::vector<HistoryStore::PassId> RecordDailyPasses(const std::filesystem::path& database, std::int64_t firstDayMs,
                                                    const std::vector<std::vector<PlacedRow>>& passes)
{
    constexpr std::int64_t kDay = 86'400'000;
    std::vector<HistoryStore::PassId> ids;
    // Passes start one day apart and their rows finish one second apart. For day 1 with two rows,
    // the pass starts at firstDayMs + 86400000, the rows finish 1000 and 2000 ms later, and the
    // pass ends at +3000.
    auto store = HistoryStore::Open(database, HistoryStoreOptions{std::chrono::hours(1)});
    for (std::size_t day = 0; day < passes.size(); ++day) {
        const std::int64_t started = firstDayMs + static_cast<std::int64_t>(day) * kDay;
        const HistoryStore::PassId pass =
            store->BeginPass({UtcMilliseconds(started), 4, {Lookup::kInclusionBacklinks}});
        std::int64_t finished = started;
        for (const auto& [place, row] : passes[day])
            store->RecordRow(pass, place, row, UtcMilliseconds(finished += 1000));
        store->EndPass(pass, UtcMilliseconds(finished + 1000));
        ids.push_back(pass);
    }
    // A single Flush commits every pass. Failures count as test failures, and the ids come back in
    // day order.
    EXPECT_TRUE(store->Flush());
    EXPECT_EQ(store->TakeProblem(), std::nullopt);
    return ids;
}

RowSnapshot TypicalRow(std::string_view domain)
{
    return MakeRow(domain, "seo,网站优化,关键词排名",
                   {Cell{"完成"}, Cell{"约1,230"}, Cell{"5,670"}, Cell{"2024-05-01"}, Cell{"3"}, Cell{"1,200"},
                    Cell{"203.0.113.27"}, Cell{"seo【1】页 网站优化【3】页 "}});
}

std::int64_t QueryNumber(const std::filesystem::path& database, const char* sql)
{
    SqliteDatabase connection;
    EXPECT_EQ(connection.Open(database, SQLITE_OPEN_READONLY, 1000), SQLITE_OK);
    // Stays -1 when the query fails, beside the failed expectation.
    std::int64_t value = -1;
    EXPECT_EQ(connection.QueryInt64(sql, value), SQLITE_OK) << sql;
    return value;
}

FullDisk::FullDisk(const std::filesystem::path& path)
{
    std::lock_guard lock(fullDiskMutex);
    fullDiskPath = std::filesystem::weakly_canonical(path).string();
    // Registered once per process. Later FullDisk objects only change the path, and the extension
    // stays in place, returning early while the flag is off.
    static const bool registered = [] {
        return sqlite3_auto_extension(reinterpret_cast<void (*)()>(&LimitPages)) == SQLITE_OK;
    }();
    EXPECT_TRUE(registered);
}

FullDisk::~FullDisk()
{
    // Clears the flag only; the stored path stays until the next FullDisk replaces it.
    Set(false);
}

void FullDisk::Set(bool full)
{
    diskFull.store(full);
}

}  // namespace tarvelo::test
