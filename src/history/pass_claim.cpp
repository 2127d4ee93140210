/*
 * Lets one process at a time carry on a cut-short pass by writing its pid and a time into the pass
 * row. ClaimPass opens the history read-write, checks the layout and takes the write lock with
 * BEGIN IMMEDIATE. It then reads the pass and either rolls back with a reason or writes the mark
 * and commits, so the check and the mark fall in one transaction and two runs cannot both succeed.
 * CarrierIsAlive decides whether an existing mark still counts by probing the process and
 * comparing its start time, read from /proc, with the time of the mark. ReleasePass clears a mark
 * only when it is the caller's own.
 */
#include "history/pass_claim.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "history/history_problem.h"
#include "history/history_schema.h"
#include "history/sqlite_database.h"

namespace tarvelo {
namespace {

// Column 0 is 1 while the pass is cut short, columns 1 and 2 hold the current mark, and column 3
// is 1 when this pass is still the newest keyed pass over its list file.
constexpr std::string_view kSelectPass = R"sql(
SELECT ended_at_ms IS NULL, carried_by_pid, carried_at_ms,
       id = (SELECT max(id) FROM pass AS later WHERE later.list_file = pass.list_file AND later.list_key IS NOT NULL)
FROM pass WHERE id = ?1
)sql";
constexpr std::string_view kMark = "UPDATE pass SET carried_by_pid = ?2, carried_at_ms = ?3 WHERE id = ?1";
// The carried_by_pid condition leaves another process's mark untouched.
constexpr std::string_view kRelease =
    "UPDATE pass SET carried_by_pid = NULL, carried_at_ms = NULL WHERE id = ?1 AND carried_by_pid = ?2";
// Another run's recorder holds the write lock only for a moment at a time.
constexpr int kLockTries = 5;

// When the process `pid` started, in ms since 1970, or -1 when it cannot be told.
std::int64_t StartOfProcess(std::int64_t pid)
{
    // Reads Linux procfs; a missing file or a line with no closing parenthesis gives -1.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return -1;
    // The name in parentheses may hold blanks; the fields after it are plain.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // Field 22, the start in clock ticks after boot, is the 20th after the name.
    for (int index = 0; index < 20 && fields >> field; ++index) {
    }
    // The boot time is the btime entry, in whole seconds since 1970.
    std::ifstream system("/proc/stat");
    std::int64_t bootSeconds = -1;
    for (std::string entry; system >> entry;) {
        if (entry == "btime") {
            system >> bootSeconds;
            break;
        }
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    // The stream fails when fewer than 20 fields follow the name, and in that case `field` is not
    // the start time.
    if (!fields || bootSeconds < 0 || ticks <= 0)
        return -1;
    const std::int64_t started = std::stoll(field);
    // Example: btime 1,000,000 s and a start of 500 ticks at 100 ticks per second give
    // 1,000,000,000 + 5,000 = 1,000,005,000 ms.
    return bootSeconds * 1000 + started * 1000 / ticks;
}

PassClaim Problem(const std::filesystem::path& database, HistoryProblem problem, const std::string& message)
{
    return {PassClaim::Result::kProblem, 0, DescribeProblem(problem, database.string(), message)};
}

}  // namespace

bool CarrierIsAlive(std::int64_t pid, std::int64_t markedAtMs)
{
    // Ids of zero or below, which kill treats as process groups, and ids that do not fit pid_t
    // count as gone.
    if (pid <= 0 || pid != static_cast<pid_t>(pid))
        return false;
    // Signal 0 only tests whether the process exists; EPERM means it exists under another user, so
    // it still counts.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    const std::int64_t started = StartOfProcess(pid);
    // The boot time is told to the second: a process that started within it of the mark
    // may still be the one that set it.
    constexpr std::int64_t kClockSlackMs = 2000;
    // An unknown start time keeps the mark. Example: for a mark at 10,000 ms, a start at 11,500
    // passes (11,500 is at most 12,000), while a start at 12,500 marks a later process that reused
    // the id.
    return started < 0 || started <= markedAtMs + kClockSlackMs;
}

PassClaim ClaimPass(const std::filesystem::path& database, std::int64_t passId, std::int64_t pid,
                    std::chrono::system_clock::time_point now, const CarrierCheck& alive)
{
    SqliteDatabase connection;
    int result = connection.Open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, kHistoryBusyTimeoutMs);
    if (result != SQLITE_OK)
        return Problem(database, ProblemOfResultCode(result), connection.ErrorMessage());
    bool empty = false;
    const SchemaCheck check = CheckForReading(connection, empty);
    if (check.problem != HistoryProblem::kNone)
        return Problem(database, check.problem, check.sqliteMessage);
    // An empty file has no pass to carry on.
    if (empty)
        return {PassClaim::Result::kGone};
    // Layouts older than kFirstRulesVersion have no mark columns, so the caller carries on without
    // a mark.
    if (check.version < kFirstRulesVersion)
        return {PassClaim::Result::kUnmarked};

    // Only SQLITE_BUSY is retried, for at most kLockTries attempts; any other error stops at once.
    for (int tries = 1;; ++tries) {
        result = connection.Execute("BEGIN IMMEDIATE");
        if (result == SQLITE_OK || PrimaryCode(result) != SQLITE_BUSY || tries == kLockTries)
            break;
    }
    if (result != SQLITE_OK)
        return Problem(database, ProblemOfResultCode(result), connection.ErrorMessage());
    // The error text is taken before the ROLLBACK, whose own result would otherwise replace it.
    const auto fail = [&](int code) {
        const std::string message = connection.ErrorMessage();
        connection.Execute("ROLLBACK");
        return Problem(database, ProblemOfResultCode(code), message);
    };
    SqliteStatement select;
    result = connection.Prepare(kSelectPass, select);
    if (result != SQLITE_OK)
        return fail(result);
    select.Bind(1, passId);
    result = select.Step();
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        return fail(result);
    // No row, an ended pass, or a pass that is no longer the newest over its list all leave
    // nothing to take.
    if (result == SQLITE_DONE || select.Int64(0) == 0 || select.Int64(3) == 0) {
        connection.Execute("ROLLBACK");
        return {PassClaim::Result::kGone};
    }
    if (!select.IsNull(1)) {
        const std::int64_t carrier = select.Int64(1);
        // A mark of the caller's own is taken again, and so is one whose carrier `alive` judges
        // gone.
        if (carrier != pid && alive(carrier, select.Int64(2))) {
            connection.Execute("ROLLBACK");
            return {PassClaim::Result::kTakenByOther, carrier};
        }
    }
    select = SqliteStatement();
    SqliteStatement mark;
    result = connection.Prepare(kMark, mark);
    if (result != SQLITE_OK)
        return fail(result);
    mark.Bind(1, passId);
    mark.Bind(2, pid);
    // The mark time is in ms since 1970, the unit CarrierIsAlive compares with /proc start times.
    mark.Bind(3, std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    result = mark.Step();
    if (result != SQLITE_DONE)
        return fail(result);
    mark = SqliteStatement();
    result = connection.Execute("COMMIT");
    if (result != SQLITE_OK)
        return fail(result);
    return {PassClaim::Result::kTaken};
}

void ReleasePass(const std::filesystem::path& database, std::int64_t passId, std::int64_t pid)
{
    SqliteDatabase connection;
    // No transaction is opened, so the single UPDATE commits on its own; every failure just
    // returns.
    if (connection.Open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, kHistoryBusyTimeoutMs) != SQLITE_OK)
        return;
    SqliteStatement release;
    if (connection.Prepare(kRelease, release) != SQLITE_OK)
        return;
    release.Bind(1, passId);
    release.Bind(2, pid);
    // A mark left behind is stale once this process is gone; nothing more to do.
    static_cast<void>(release.Step());
}

}  // namespace tarvelo
