#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "history/history_problem.h"
#include "results/outcome.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// What is known of a pass when it starts.
struct PassInfo {
    std::chrono::system_clock::time_point startedAt;
    int threadLimit = 0;
    std::vector<Lookup> lookups;  // the ticked ones
    // For a pass over the whole list: the list's file and a key of its rows, so that
    // the pass can be continued over the same list. Empty for other passes.
    std::string listFile;
    std::string listKey;
};

struct HistoryStoreOptions {
    // The longest a recorded row waits before it is committed, so a crash loses at most
    // this much (plus the commit itself).
    std::chrono::milliseconds commitInterval{500};
    // What rows waiting for the disk may take in memory; rows past it are not recorded.
    // A quarter of it commits at once without waiting for the interval.
    std::size_t maxQueuedBytes = 16u << 20;
};

struct HistoryStoreStatistics {
    std::uint64_t rowsRecorded = 0;     // committed to the database
    std::uint64_t rowsNotRecorded = 0;  // dropped: recording off, queue full, shutting down
    std::uint64_t commits = 0;          // transactions that wrote rows or passes
};

// The results history in an SQLite file ("tarvelo.db"). Callers hand over passes and
// finished rows from any thread and never wait for the disk: everything goes through a
// queue to one writer thread, which commits in batches at least every commitInterval.
// A database that is locked, read-only, full or damaged never stops the caller: the
// writer keeps the rows and tries again while the problem may pass, and otherwise stops
// recording. It never replaces, truncates or deletes the file, nor repairs it.
class HistoryStore {
public:
    using PassId = std::int64_t;
    // For rows that belong to no pass.
    static constexpr PassId kNoPass = 0;

    // Never throws and never waits for the disk: the file is opened, created or
    // upgraded on the writer thread, once there is something to write. A store that
    // cannot use the file records nothing and says why through TakeProblem().
    static std::unique_ptr<HistoryStore> Open(std::filesystem::path database, HistoryStoreOptions options = {});

    // Unless Close() did so already: commits what is queued (waiting a little while a
    // lock or a full disk lasts), then stops the writer.
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // A new pass; its id is only for this store's RecordRow and EndPass calls.
    PassId BeginPass(const PassInfo& pass);
    // One finished row, as the list shows it. The pass's row counts by status come from
    // these calls, recorded or not.
    void RecordRow(PassId pass, RowSnapshot row, std::chrono::system_clock::time_point finishedAt);
    // The same for the row at 0-based `listRow` of the pass's list.
    void RecordRow(PassId pass, int listRow, RowSnapshot row, std::chrono::system_clock::time_point finishedAt);
    // The name of the page rules the rows recorded from now on were read with.
    void SetRulesName(std::string name);
    void EndPass(PassId pass, std::chrono::system_clock::time_point endedAt);

    // Carries on a pass already in the file (its id there), cut short earlier: rows
    // recorded under the id returned belong to it, and EndPass gives it its end and its
    // row counts, `finishedRows` (the rows it had already finished) counted in.
    PassId ContinuePass(std::int64_t recordedPass, const std::vector<RowSnapshot>& finishedRows);

    // Has the writer try at once to commit everything handed over so far, and waits for
    // that one try (which may wait up to a second on another program's lock). True when
    // every row and pass ever handed to this store is now in the database.
    bool Flush();

    // Rows handed over and not yet committed: queued, or in the writer's try under way.
    std::size_t RowsHeld() const;

    // What keeps the held rows from the file now, in plain Chinese (UTF-8) without a full
    // stop ("历史数据库正被其他程序锁定（…）"); nothing when the last try went through.
    std::optional<std::string> HoldingReason() const;

    // Has the writer try at once, and again every tenth of a second while a lock or a
    // full disk lasts, and waits at most `limit` for everything handed over to be
    // committed. True when nothing is held any more: all of it is in the file, or
    // recording stopped and what it held is counted as not recorded.
    bool WaitUntilWritten(std::chrono::milliseconds limit);

    // Stops the writer once its try under way ends, without another: whatever it still
    // holds is never written and counts as not recorded, and so does any row handed over
    // later. Returns how many rows this store never recorded, which is then final.
    std::uint64_t Close();

    // Once for each kind of problem, the first time it holds rows back or has stopped
    // recording: what was not recorded and why, in plain Chinese (UTF-8). Otherwise
    // nothing.
    std::optional<std::string> TakeProblem();

    HistoryStoreStatistics Statistics() const;

    // An older file is brought up to the current layout when the store opens it, which
    // on a large history takes a moment: true while that goes on, so a front-end can
    // show it is busy. Settled() turns true once the first try of an existing file is
    // over (or at once when there is no file yet); no upgrade starts after that.
    bool Upgrading() const;
    bool Settled() const;
    // Lines saying what the store does at length (an upgrade begun, an upgrade done),
    // each once, in plain Chinese (UTF-8); otherwise nothing.
    std::optional<std::string> TakeNotice();

    const std::filesystem::path& Path() const { return path_; }

private:
    using Clock = std::chrono::steady_clock;

    struct PassStart {
        PassInfo info;
    };
    struct PassContinued {
        std::int64_t recordedPass = 0;
    };
    struct PassEnd {
        std::chrono::system_clock::time_point endedAt;
        int rowsFinished = 0;
        int rowsComplete = 0;
        int rowsBlocked = 0;
        int rowsFailed = 0;
    };
    struct FinishedRow {
        RowSnapshot row;
        std::chrono::system_clock::time_point finishedAt;
        int listRow = -1;   // none
        std::string rules;  // the page rules' name; empty when not known
    };
    struct Message {
        PassId pass = kNoPass;
        std::variant<PassStart, FinishedRow, PassEnd, PassContinued> content;
        std::size_t bytes = 0;
    };
    struct ProblemRecord {
        HistoryProblem problem = HistoryProblem::kNone;
        std::string sqliteMessage;
        std::uint64_t rowsLost = 0;
        bool reported = false;
    };
    class Writer;

    HistoryStore(std::filesystem::path database, HistoryStoreOptions options);

    // Adds a finished row to a pass's counts by its status.
    static void CountRow(PassEnd& counts, const RowSnapshot& row);

    void EnqueueLocked(Message message);
    void UpgradeStarting(std::int64_t rows);
    void RunWriter();
    bool AttemptDueLocked(Clock::time_point now, Clock::time_point& wakeAt) const;
    ProblemRecord& NoteProblemLocked(HistoryProblem problem, std::string sqliteMessage = {});
    void LoseRowsLocked(HistoryProblem problem, std::uint64_t rows);
    void DropQueueLocked(HistoryProblem problem);
    std::string ComposeMessageLocked(const ProblemRecord& record) const;

    const std::filesystem::path path_;
    const HistoryStoreOptions options_;
    std::unique_ptr<Writer> writer_;  // touched by the writer thread only

    mutable std::mutex mutex_;
    std::string rulesName_;  // under mutex_
    std::condition_variable wakeWriter_;
    std::condition_variable attemptDone_;
    std::deque<Message> queue_;
    std::size_t queuedBytes_ = 0;
    std::size_t queuedRows_ = 0;
    std::size_t inFlightBytes_ = 0;  // taken by the writer's current try
    std::size_t inFlightRows_ = 0;
    Clock::time_point oldestQueuedAt_;
    Clock::time_point retryAt_;
    Clock::time_point shutdownDeadline_;
    bool flushWanted_ = false;
    bool openWanted_ = false;  // an existing file is opened (and upgraded) at once
    bool upgrading_ = false;
    bool settled_ = true;
    Clock::time_point upgradeStartedAt_;
    std::deque<std::string> notices_;
    bool draining_ = false;  // someone waits for everything to be written
    bool stopping_ = false;
    bool disabled_ = false;  // recording is off for good
    bool writerExited_ = false;
    bool lastAttemptOk_ = false;  // false until the file has been opened
    bool retrying_ = false;       // the last try failed in a way that may pass
    HistoryProblem disabledBy_ = HistoryProblem::kNone;
    std::uint64_t attemptsStarted_ = 0;
    std::uint64_t attemptsFinished_ = 0;
    HistoryProblem holdingProblem_ = HistoryProblem::kNone;  // keeps the queued rows back now
    std::uint64_t unexplainedLosses_ = 0;                    // rows turned away during a try whose end tells why
    std::vector<ProblemRecord> problems_;                    // one per kind, in the order they arose
    PassId lastPass_ = kNoPass;
    std::map<PassId, PassEnd> passCounts_;  // passes begun and not yet ended
    HistoryStoreStatistics statistics_;
    std::thread thread_;
};

}  // namespace tarvelo
