// The history file's upkeep on a large history: the upgrade of a first-layout file of
// --passes passes of --rows-per-pass rows (1000 x 200 by default) to the current layout,
// as HistoryStore does it when it opens the file, with the file's size before and after.
//
//   history_bench [--passes P] [--rows-per-pass R]

#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "history/history_schema.h"
#include "history/history_store.h"
#include "history/sqlite_database.h"

namespace {

using Clock = std::chrono::steady_clock;

// The version-1 layout: each look-up is stored as three text columns (value, outcome, detail), and
// user_version is set to 1 to mark the layout.
constexpr const char* kFirstLayout = R"sql(
CREATE TABLE pass (
    id INTEGER PRIMARY KEY,
    started_at_ms INTEGER NOT NULL,
    ended_at_ms INTEGER,
    thread_limit INTEGER NOT NULL,
    lookups TEXT NOT NULL
);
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
PRAGMA user_version = 1;
)sql";

// ?1 is the pass id, ?2 the finish time, ?3 the domain, and ?4 and ?5 the status text and outcome.
// Every other look-up gets a fixed answer, and ?3 is appended to each detail after a line break
// (char(10)), so details differ from site to site.
constexpr std::string_view kInsertRow = R"sql(
INSERT INTO site_result VALUES (NULL, ?1, ?2, ?3, '优化-1,优化-2,优化-3',
    ?4, ?5, '完成：每个查询都读到了页面',
    '约1,230', 'answered', '成功（用时 136 毫秒）' || char(10) || 'http://www.baidu.com/s?wd=site:' || ?3,
    '5,670', 'answered', '成功（用时 50 毫秒）' || char(10) || 'http://www.baidu.com/s?wd=domain:' || ?3,
    '2024-05-01', 'answered', '成功（用时 50 毫秒）' || char(10) || 'http://www.baidu.com/s?wd=' || ?3,
    '4', 'answered', '成功（用时 51 毫秒）' || char(10) || 'http://baidurank.aizhan.com/baidu/' || ?3,
    '1,234', 'answered', '成功（用时 51 毫秒）' || char(10) || 'http://baidurank.aizhan.com/baidu/' || ?3,
    '10.0.21.21', 'answered', '成功（用时 52 毫秒）' || char(10) || 'http://www.ip138.com/ips138.asp?ip=' || ?3,
    '优化-1【1】页 优化-2【1】页 优化-3【1】页 ', 'answered', '成功：已查完每个关键字')
)sql";

// SQLITE_DONE passes as well as SQLITE_OK, so a finished INSERT step is not taken for an error.
bool Check(int result, const tarvelo::SqliteDatabase& database, const char* what)
{
    if (result == SQLITE_OK || result == SQLITE_DONE)
        return true;
    // A bench's message to the terminal; there is nowhere else to report it.
    static_cast<void>(std::fprintf(stderr, "history_bench: %s: %s\n", what, database.ErrorMessage().c_str()));
    return false;
}

// A first-layout file as a year of daily passes would leave it; one row in ten blocked
// or failed, so every count has something to count.
bool WriteFirstLayout(const std::filesystem::path& path, int passes, int rowsPerPass)
{
    tarvelo::SqliteDatabase database;
    // BEGIN comes before the layout, so tables and all rows go in with the single COMMIT at the
    // end instead of one transaction per insert.
    if (!Check(database.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 1000), database, "open")
        || !Check(database.Execute("BEGIN"), database, "begin")
        || !Check(database.Execute(kFirstLayout), database, "layout"))
        return false;
    tarvelo::SqliteStatement pass;
    tarvelo::SqliteStatement row;
    // Each pass row gets thread_limit 20 and a fixed look-up list; ?1 is the id, ?2 the start, ?3
    // the end.
    if (!Check(database.Prepare("INSERT INTO pass VALUES (?1, ?2, ?3, 20, '收录反链,快照,权重流量,网站ip,关键字排名')",
                                pass),
               database, "prepare")
        || !Check(database.Prepare(kInsertRow, row), database, "prepare"))
        return false;
    // Milliseconds in a day. Passes sit one day apart from a fixed start in epoch milliseconds,
    // and each ends 600,000 ms (ten minutes) after it starts.
    const std::int64_t day = std::int64_t{24} * 3600 * 1000;
    const std::int64_t start = 1'700'000'000'000;
    for (int p = 1; p <= passes; ++p) {
        pass.Reset();
        pass.Bind(1, std::int64_t{p});
        pass.Bind(2, start + p * day);
        pass.Bind(3, start + p * day + 600'000);
        if (!Check(pass.Step(), database, "pass"))
            return false;
        for (int r = 0; r < rowsPerPass; ++r) {
            // Rows 3, 13, 23 and so on are blocked and rows 7, 17, 27 and so on failed; with 200
            // rows a pass, that is 20 of each and 160 answered.
            const bool blocked = r % 10 == 3;
            const bool failed = r % 10 == 7;
            // Reset before binding so the same prepared statement can be stepped again for the
            // next row.
            row.Reset();
            row.Bind(1, std::int64_t{p});
            // Each row finishes one second after the one before it in its pass.
            row.Bind(2, start + p * day + std::int64_t{r} * 1000);
            row.Bind(3, "site" + std::to_string(r) + ".example");
            row.Bind(4, std::string_view(blocked ? "被拦截" : failed ? "部分失败" : "完成"));
            row.Bind(5, std::string_view(blocked ? "blocked" : failed ? "failed" : "answered"));
            if (!Check(row.Step(), database, "row"))
                return false;
        }
    }
    return Check(database.Execute("COMMIT"), database, "commit");
}

std::uintmax_t FileBytes(const std::filesystem::path& path)
{
    std::uintmax_t bytes = 0;
    // Counts the main file and its write-ahead log, since committed pages can still sit in -wal; a
    // missing file adds nothing.
    for (const char* suffix : {"", "-wal"}) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path.string() + suffix, error);
        if (!error)
            bytes += size;
    }
    return bytes;
}

// User plus system time of the whole process, so work on the store's own threads counts too.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv)
{
    int passes = 1000;
    int rowsPerPass = 200;
    // Options come in pairs; a last option without a value is ignored. An unknown option, or a
    // value that is zero, negative or unparsable (strtol then gives 0), prints usage.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        const auto value = static_cast<int>(std::strtol(argv[i + 1], nullptr, 10));
        if (option == "--passes" && value > 0)
            passes = value;
        else if (option == "--rows-per-pass" && value > 0)
            rowsPerPass = value;
        else {
            static_cast<void>(std::fprintf(stderr, "usage: history_bench [--passes P] [--rows-per-pass R]\n"));
            return 2;
        }
    }

    std::error_code error;
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("history_bench." + std::to_string(::getpid()));
    // The error is kept but not checked; a directory that could not be made shows up when the file
    // cannot be opened.
    std::filesystem::create_directories(directory, error);
    const std::filesystem::path database = directory / "tarvelo.db";
    int status = 0;
    if (!WriteFirstLayout(database, passes, rowsPerPass)) {
        status = 1;
    } else {
        const std::uintmax_t before = FileBytes(database);
        const double cpuBefore = CpuSeconds();
        const auto started = Clock::now();
        {
            // Opening the store starts the upgrade; Settled is polled every millisecond, so the
            // time can include up to about a millisecond of polling slack.
            auto store = tarvelo::HistoryStore::Open(database);
            while (!store->Settled())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            // A problem still lets the figures print; it changes only the exit status.
            if (std::optional<std::string> problem = store->TakeProblem()) {
                static_cast<void>(std::fprintf(stderr, "history_bench: %s\n", problem->c_str()));
                status = 1;
            }
            const double cpu = CpuSeconds() - cpuBefore;
            // With the defaults, 1000 × 200 = 200,000 rows, so 1.5 s reads as 7.5 us a row.
            const double rows = static_cast<double>(passes) * rowsPerPass;
            std::printf(
                "upgrade from layout 1 to %d, with the VACUUM that turns on incremental vacuum: %d passes x "
                "%d rows in %.2f s, %.2f s CPU (%.1f us a row)%s\n",
                tarvelo::kHistorySchemaVersion, passes, rowsPerPass, seconds, cpu, seconds * 1e6 / rows,
                seconds < 2.0 ? "" : "  -- over the goal of 2 s");
            std::printf("file: %.1f MB before (%.0f bytes a row)\n", static_cast<double>(before) / 1e6,
                        static_cast<double>(before) / rows);
        }
        // Measured after the block, once the store has been destroyed, so the size is the file as
        // the closed store leaves it.
        const double rows = static_cast<double>(passes) * rowsPerPass;
        std::printf("file: %.1f MB after, the store closed (%.0f bytes a row)\n",
                    static_cast<double>(FileBytes(database)) / 1e6, static_cast<double>(FileBytes(database)) / rows);
    }
    // Removes the database and any side files along with the directory.
    std::filesystem::remove_all(directory, error);
    return status;
}
