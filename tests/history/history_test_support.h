#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/history_store.h"
#include "sitelist/row_store.h"

namespace tarvelo::test {

// A fresh directory under the system's temporary one, removed with all it holds.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The names of everything in it, sorted, so a stray journal file shows up.
    std::vector<std::string> Entries() const;

private:
    std::filesystem::path path_;
};

// The rows' table as layouts 1 to 3 shipped it, every outcome a word and every detail
// in full, for files made the way an older program made them.
inline constexpr std::string_view kShippedRowsTable = R"sql(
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
    ranking TEXT NOT NULL, ranking_outcome TEXT NOT NULL, ranking_detail TEXT NOT NULL
);
)sql";

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// A result cell as a test writes it: UTF-8 text, its outcome and the outcome's detail.
struct Cell {
    std::string_view text;
    Outcome outcome = Outcome::kAnswered;
    std::string_view detail = {};
};

// A finished row as the list holds it (GBK texts): the domain, the kept keyword field
// and cells 1 to 8.
RowSnapshot MakeRow(std::string_view domain, std::string_view keywords, const std::array<Cell, 8>& cells);

// A typical row of a pass that went well: a domain of about twelve characters, three
// keywords, short answers and no details.
RowSnapshot TypicalRow(std::string_view domain);

// A row of a pass as a test records it: its place in the list, and the row.
using PlacedRow = std::pair<int, RowSnapshot>;

// Records passes a day apart, the first starting at `firstDayMs` (UTC milliseconds),
// each with its rows (a second apart, in the order given) and its end; their ids.
// Fails the test when the store reports a problem.
std::vector<HistoryStore::PassId> RecordDailyPasses(const std::filesystem::path& database, std::int64_t firstDayMs,
                                                    const std::vector<std::vector<PlacedRow>>& passes);

// One number a query over `database` gives (-1, and a failure, when it gives none).
std::int64_t QueryNumber(const std::filesystem::path& database, const char* sql);

// A full disk, for the history's connections only: once switched on, every connection
// then opened to `path` may not grow the file by one page, so SQLite reports SQLITE_FULL
// exactly as for a disk with no room left.
class FullDisk {
public:
    explicit FullDisk(const std::filesystem::path& path);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    static void Set(bool full);
};

// A time given as milliseconds since 1970-01-01 UTC.
inline std::chrono::system_clock::time_point UtcMilliseconds(std::int64_t milliseconds)
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds));
}

}  // namespace tarvelo::test
