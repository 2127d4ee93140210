#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "query/lookups.h"
#include "query/worker_pool.h"
#include "results/outcome.h"
#include "sitelist/row_store.h"

namespace tarvelo {

// How far the passes that are running have come, summed over all of them. Counts start
// afresh when a pass starts while none runs.
struct PassProgress {
    bool running = false;
    int rowsToVisit = 0;  // rows of the list the passes walk
    int visited = 0;      // rows walked so far, handed out or left alone
    int handedOut = 0;
    int finished = 0;  // rows whose worker ended
    int failed = 0;    // of those, ended "部分失败"
    int blocked = 0;   // of those, ended "被拦截"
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

// One run over the list.
struct Pass {
    std::int64_t id = 0;
    PassKind kind = PassKind::kAllRows;
    // The stop count when the pass began; a stop since ends the pass.
    std::uint64_t epoch = 0;
    // The hand-out and each worker of the pass; the last to leave ends it.
    std::atomic<int> members{1};
    // Rows an earlier run of this pass finished, by place; it hands them out no more.
    std::vector<bool> finished;
};

// The passes of one engine: their numbers, their progress, stops, and when each ends.
// Threads that run passes keep it alive past the engine's own end, since the last one
// still tells it so after the engine may be gone.
class PassBoard {
public:
    void SetObserver(QueryObserver* observer) { observer_.store(observer); }
    QueryObserver* Observer() const { return observer_.load(); }

    // A new pass, numbered and counted as running, with `rowsToVisit` added to the
    // progress; the observer hears of it.
    std::shared_ptr<Pass> Begin(PassKind kind, int threadLimit, int rowsToVisit);
    // A worker or the hand-out is done with the pass; the last one ends it.
    static void Join(Pass& pass) { pass.members.fetch_add(1); }
    void Leave(Pass& pass);

    void CountVisited(int rows);
    void CountHandedOut();
    void UndoHandOut();
    void CountFinished(Outcome rowOutcome);
    PassProgress Progress() const;

    // Every pass running hands out no further row, and the rows being looked up give up.
    // Passes begun later run as usual.
    void Stop();
    // For good: the engine is closing.
    void Close();
    bool Stopped(std::uint64_t epoch) const { return closing_.load() || stopEpoch_.load() != epoch; }
    // Where a row handed out by `pass` writes and when it gives up; a row run outside
    // any pass gives up only when the engine closes or the list changes.
    RowRef RefFor(RowStore& store, RowStore::Generation generation, int row, const Pass* pass) const;

    // A hand-out or a thread that runs passes, running or done; the engine waits for
    // both to end before it goes.
    void HandOutBegan();
    void HandOutEnded();
    void ThreadBegan();
    void ThreadEnded();
    // True once no hand-out and no pass thread runs; false if `deadline` passed first.
    bool WaitUntilQuiet(std::chrono::steady_clock::time_point deadline);

private:
    mutable std::mutex mutex_;
    // Notified when a hand-out or a pass thread ends.
    std::condition_variable changed_;
    PassProgress progress_;
    int activePasses_ = 0;  // passes not yet ended, their workers included
    std::int64_t lastPassId_ = 0;
    int handOuts_ = 0;     // hand-outs running, on any thread
    int liveThreads_ = 0;  // pass threads that have not finished with the engine
    std::atomic<bool> closing_{false};
    // Raised by every stop; passes and rows begun before it give up.
    std::atomic<std::uint64_t> stopEpoch_{0};
    std::atomic<QueryObserver*> observer_{nullptr};
};

// What a pass's hand-out works with.
struct HandOut {
    RowStore& store;
    WorkerPool& pool;
    PassBoard& board;
    // Whether a retry looks the row up again.
    std::function<bool(int row, RowStore::Generation generation)> needsRetry;
    // The row's run, on a worker, holding the slot taken for it.
    std::function<void(int row, RowStore::Generation generation, const StatusCell& statusBefore,
                       const std::shared_ptr<Pass>& pass)>
        runRow;
};

// Walks the list top down and hands each row the pass asks for to a worker, never more
// running than `limit` (1 to the cap). Begins the pass when `pass` is null. Returns once
// the last row is handed out, the pass was stopped or the list changed; the pass ends
// when its last worker does.
void RunPass(const HandOut& handOut, int limit, PassKind kind, std::shared_ptr<Pass> pass = nullptr);

// The threads that run passes for a caller that must not wait, each joined once its
// pass is done.
class PassThreads {
public:
    PassThreads() = default;
    PassThreads(const PassThreads&) = delete;
    PassThreads& operator=(const PassThreads&) = delete;
    // Starts `body` on a thread of its own and joins the threads already done. Throws
    // std::system_error when no thread can start; `body` has then not run.
    void Start(std::function<void()> body);
    // Joins every thread; each must be done with the engine or about to be.
    void JoinAll();

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::vector<Entry> threads_;
};

}  // namespace tarvelo
