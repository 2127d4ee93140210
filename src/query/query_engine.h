#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "query/lookup_switches.h"
#include "query/row_run.h"
#include "results/outcome.h"
#include "settings/settings.h"
#include "sitelist/row_store.h"
#include "web/clock.h"
#include "web/host_backoff.h"
#include "web/shared_cookie_text.h"

namespace tarvelo {

// How far the passes that are running have come, summed over all of them. Counts start
// afresh when a pass starts while none runs.
struct PassProgress {
    bool running = false;
    int rowsToVisit = 0;  // rows of the list the passes walk
    int visited = 0;      // rows walked so far, handed out or left alone
    int handedOut = 0;
    int finished = 0;     // rows whose worker ended
    int failed = 0;       // of those, ended "部分失败"
    int blocked = 0;      // of those, ended "被拦截"
    std::chrono::steady_clock::time_point started;
};

// The kind of run a finished row came from.
enum class PassKind { kAllRows, kFailedRows, kSingleRow };

// What the engine tells about its runs, for the history and the batch runner. Called on
// engine and worker threads; implementations must be quick and thread-safe.
class QueryObserver {
public:
    virtual ~QueryObserver() = default;
    // `pass` numbers the runs of this engine from 1; a single-row re-run is a run too.
    virtual void PassStarted(std::int64_t pass, PassKind kind, int threadLimit) = 0;
    // `row` is the finished row's 0-based place in the list.
    virtual void RowFinished(std::int64_t pass, int row, const RowSnapshot& snapshot) = 0;
    // After the last of its rows ended.
    virtual void PassEnded(std::int64_t pass) = 0;
};

// Hands rows to worker threads, never more running at once than a pass's limit, and
// runs the ticked look-ups for each row. One engine per row store; every pass shares
// its RunningWorkers count, so workers of an earlier pass count against a later one.
class Politeness;

class QueryEngine {
public:
    explicit QueryEngine(RowStore& store);
    // Waits for the passes and workers still running, so nothing outlives the store.
    ~QueryEngine();
    QueryEngine(const QueryEngine&) = delete;
    QueryEngine& operator=(const QueryEngine&) = delete;

    // "查询": every row, top down. Blocks the calling thread until the last row has been
    // handed to a worker; workers may still be running when it returns.
    void QueryAll(int threadLimit);
    // "失败重查": only rows with an empty cell among columns 2 to 7.
    void RetryFailed(int threadLimit);

    // The same passes on a thread of the engine's own, so a window never waits for one.
    void StartQueryAll(int threadLimit);
    void StartRetryFailed(int threadLimit);
    // "查询" carried on after an earlier one was cut short: a pass over the whole list
    // that leaves alone the rows marked in `finished` (by place; rows past its end are
    // asked), as if it had already been through them.
    void StartQueryRest(int threadLimit, std::vector<bool> finished);

    // Hands out no further rows in any running pass and abandons the rows being looked
    // up: transfers in progress are cut within about 100 ms, abandoned rows keep the
    // cells already written and get their earlier status back. Passes started later
    // run as usual.
    void StopPasses();

    // The single-row re-run: counts as a running worker and runs the ticked look-ups for
    // `row` on the calling thread, then writes "完成". A row outside the list does nothing.
    void RunRow(int row);

    LookupSwitches& Switches() { return switches_; }

    // Pacing, back-off and proxies from now on, for rows handed out after the call. An
    // engine given none sends every request at once and directly.
    void ApplySettings(const Settings& settings);
    // The same on `clock`, which must outlive the engine; for tests.
    void ApplySettings(const Settings& settings, Clock& clock);
    // The hosts paused after a block now, the soonest end first.
    std::vector<HostPause> Pauses() const;
    PassProgress Progress() const;
    // Set before the first pass; nullptr removes it once no pass runs.
    void SetObserver(QueryObserver* observer) { observer_.store(observer); }
    SharedCookieText& RankCookies() { return rankCookies_; }
    int RunningWorkers() const { return runningWorkers_.load(); }

    // True once no pass and no worker is running; false if `timeout` passed first.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);

    // Worker threads started so far; they are kept and reused between rows.
    int WorkerThreadsStarted() const;
    // Test seam: called on the worker's thread before each look-up it runs.
    void SetLookupHookForTesting(LookupHook hook);

private:
    struct PassState;
    struct Task;
    struct PassThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // What detached threads share with the engine; they keep it alive past the engine's
    // own end, since the last thread still notifies after the engine may be gone.
    struct Coordination;

    // `pass` was begun by the caller, or is begun here when null.
    void RunPass(int threadLimit, PassKind kind, std::shared_ptr<PassState> pass = nullptr);
    void HandOutRows(int limit, PassKind kind, const std::shared_ptr<PassState>& pass);
    std::shared_ptr<PassState> BeginPass(PassKind kind, int threadLimit, int rowsToVisit);
    void CountVisited(int rows);
    // A worker or the hand-out is done with the pass; the last one ends it.
    void LeavePass(const std::shared_ptr<PassState>& pass);
    void StartPass(int threadLimit, PassKind kind, std::vector<bool> finishedBefore = {});
    // Raises RunningWorkers when it is below `limit`, as one atomic step, waiting while
    // it is not. False when the engine is shutting down.
    bool TakeSlot(int limit, std::uint64_t epoch);
    // Waits while RunningWorkers is not below `limit`; false when shutting down or
    // stopped since `epoch`.
    bool WaitForFreeSlot(int limit, std::uint64_t epoch);
    bool Stopped(std::uint64_t epoch) const;
    // Queues a handed-out row for the pool, starting a worker when none is idle.
    void Enqueue(Task task);
    void WorkerLoop();
    void ReleaseSlot();
    bool NeedsRetry(int row, RowStore::Generation generation) const;
    // `statusBefore` is what the row's status cell goes back to when its look-ups are
    // abandoned; nothing when the row was not marked "正在查找" for this run.
    // `beforeRelease` runs just before the slot is given back.
    void QueryWorker(int row, RowStore::Generation generation, const std::optional<StatusCell>& statusBefore,
                     const std::shared_ptr<PassState>& pass, const std::function<void()>& beforeRelease = {});
    RowStore& store_;
    LookupSwitches switches_;
    SharedCookieText rankCookies_;
    std::atomic<int> runningWorkers_{0};
    std::atomic<QueryObserver*> observer_{nullptr};
    LookupHook lookupHook_;
    mutable std::mutex politenessMutex_;
    std::shared_ptr<Politeness> politeness_;
    std::shared_ptr<Coordination> coordination_;

    // The worker pool: threads kept for the engine's life, each running one row at a
    // time. Pass threads are kept too, and joined once their pass has ended.
    std::mutex poolMutex_;
    std::condition_variable poolChanged_;
    std::deque<Task> tasks_;
    std::vector<std::thread> workers_;
    std::vector<PassThread> passThreads_;
    int busyWorkers_ = 0;  // workers with a row whose slot is not yet given back
    bool poolClosing_ = false;
    std::atomic<int> workersStarted_{0};
};

}  // namespace tarvelo
