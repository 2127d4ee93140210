#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "query/lookup_switches.h"
#include "query/pass.h"
#include "query/row_run.h"
#include "query/worker_pool.h"
#include "results/outcome.h"
#include "settings/settings.h"
#include "sitelist/row_store.h"
#include "web/clock.h"
#include "web/host_backoff.h"
#include "web/shared_cookie_text.h"

namespace tarvelo {

// Hands rows to worker threads, never more running at once than a pass's limit, and
// runs the ticked look-ups for each row. One engine per row store; every pass shares
// its RunningWorkers count, so workers of an earlier pass count against a later one.
// It wires the parts: the pass board and hand-out, the worker pool and a row's run.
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
    // The page rules and the keeping of unreadable pages, for rows handed out after the
    // call. An engine given none reads with the built-in rules and keeps nothing.
    void SetPageReading(std::shared_ptr<const PageReading> reading);
    std::shared_ptr<const PageReading> CurrentPageReading() const;
    // The hosts paused after a block now, the soonest end first.
    std::vector<HostPause> Pauses() const;
    PassProgress Progress() const;
    // Set before the first pass; nullptr removes it once no pass runs.
    void SetObserver(QueryObserver* observer) { board_->SetObserver(observer); }
    SharedCookieText& RankCookies() { return rankCookies_; }
    int RunningWorkers() const { return pool_.SlotsHeld(); }

    // True once no pass and no worker is running; false if `timeout` passed first.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);

    // Worker threads started so far; they are kept and reused between rows.
    int WorkerThreadsStarted() const;
    // Test seam: called on the worker's thread before each look-up it runs.
    void SetLookupHookForTesting(LookupHook hook);

private:
    void StartPass(int threadLimit, PassKind kind, std::vector<bool> finishedBefore = {});
    bool NeedsRetry(int row, RowStore::Generation generation) const;
    // A row's run and what the engine counts and tells of it. `statusBefore` is what the
    // row's status cell goes back to when its look-ups are abandoned; nothing when the
    // row was not marked "正在查找" for this run. The caller holds a slot for it.
    void RunHandedOutRow(int row, RowStore::Generation generation, const std::optional<StatusCell>& statusBefore,
                         const std::shared_ptr<Pass>& pass);
    std::shared_ptr<Politeness> CurrentPoliteness() const;

    RowStore& store_;
    LookupSwitches switches_;
    SharedCookieText rankCookies_;
    LookupHook lookupHook_;
    const RowRunServices rowServices_{switches_, rankCookies_, lookupHook_};
    mutable std::mutex politenessMutex_;
    std::shared_ptr<Politeness> politeness_;
    std::shared_ptr<const PageReading> reading_;
    // Shared with the threads that run passes, which may still end after the engine.
    std::shared_ptr<PassBoard> board_;
    WorkerPool pool_;
    PassThreads passThreads_;
    const HandOut handOut_;
};

}  // namespace tarvelo
