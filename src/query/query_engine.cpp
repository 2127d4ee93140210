#include "query/query_engine.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <array>
#include <exception>
#include <mutex>

#include "query/lookups.h"
#include "query/politeness.h"
#include "query/retry_rule.h"
#include "query/row_run.h"
#include "query/thread_limit.h"
#include "query/thread_start.h"
#include "text/ascii.h"
#include "text/codepage.h"

namespace tarvelo {

namespace {

// A waiting pass is woken as soon as a worker ends; this is only its longest nap.
constexpr auto kSlotWait = std::chrono::milliseconds(200);

}  // namespace

struct QueryEngine::PassState {
    std::int64_t id = 0;
    PassKind kind = PassKind::kAllRows;
    // The engine's stop count when the pass began; a stop since ends the pass.
    std::uint64_t epoch = 0;
    // The hand-out and each worker of the pass; the last to leave ends it.
    std::atomic<int> members{1};
    // Rows an earlier run of this pass finished, by place; it hands them out no more.
    std::vector<bool> finished;
};

struct QueryEngine::Task {
    int row = 0;
    RowStore::Generation generation = 0;
    StatusCell statusBefore;
    std::shared_ptr<PassState> pass;
};

struct QueryEngine::Coordination {
    std::mutex mutex;
    PassProgress progress;
    int activePasses = 0;  // passes not yet ended, their workers included
    std::int64_t lastPassId = 0;
    // Notified when a slot is given back, a thread ends, or a pass ends.
    std::condition_variable changed;
    std::atomic<bool> stopping{false};
    // Raised by every stop; passes and rows begun before it give up.
    std::atomic<std::uint64_t> stopEpoch{0};
    int passes = 0;       // passes running, on any thread
    int liveThreads = 0;  // pass threads that have not finished with the engine

    void ThreadEnded()
    {
        {
            std::lock_guard lock(mutex);
            --liveThreads;
        }
        changed.notify_all();
    }
};

QueryEngine::QueryEngine(RowStore& store)
    : store_(store), coordination_(std::make_shared<Coordination>())
{
}

QueryEngine::~QueryEngine()
{
    Coordination& sync = *coordination_;
    {
        std::unique_lock lock(sync.mutex);
        // Passes hand out no more rows, and workers cut their transfers and skip their
        // remaining look-ups.
        sync.stopping.store(true);
        sync.changed.notify_all();
        sync.changed.wait(lock, [&] {
            return sync.passes == 0 && sync.liveThreads == 0 && runningWorkers_.load() == 0;
        });
    }
    std::vector<std::thread> workers;
    std::vector<std::thread> passThreads;
    {
        std::lock_guard lock(poolMutex_);
        poolClosing_ = true;
        workers.swap(workers_);
        for (PassThread& pass : passThreads_)
            passThreads.push_back(std::move(pass.thread));
        passThreads_.clear();
    }
    poolChanged_.notify_all();
    for (std::thread& worker : workers)
        worker.join();
    for (std::thread& pass : passThreads)
        pass.join();
}

void QueryEngine::QueryAll(int threadLimit)
{
    RunPass(threadLimit, PassKind::kAllRows);
}

void QueryEngine::RetryFailed(int threadLimit)
{
    RunPass(threadLimit, PassKind::kFailedRows);
}

void QueryEngine::StartQueryAll(int threadLimit)
{
    StartPass(threadLimit, PassKind::kAllRows);
}

void QueryEngine::StartRetryFailed(int threadLimit)
{
    StartPass(threadLimit, PassKind::kFailedRows);
}

void QueryEngine::StartQueryRest(int threadLimit, std::vector<bool> finished)
{
    StartPass(threadLimit, PassKind::kAllRows, std::move(finished));
}

void QueryEngine::ApplySettings(const Settings& settings)
{
    ApplySettings(settings, ProcessClock());
}

void QueryEngine::ApplySettings(const Settings& settings, Clock& clock)
{
    auto politeness = std::make_shared<Politeness>(settings, clock);
    std::lock_guard lock(politenessMutex_);
    politeness_ = std::move(politeness);
}

std::vector<HostPause> QueryEngine::Pauses() const
{
    std::shared_ptr<Politeness> politeness;
    {
        std::lock_guard lock(politenessMutex_);
        politeness = politeness_;
    }
    return politeness ? politeness->Backoff().Pauses() : std::vector<HostPause>();
}

void QueryEngine::StopPasses()
{
    Coordination& sync = *coordination_;
    {
        std::lock_guard lock(sync.mutex);
        sync.stopEpoch.fetch_add(1);
    }
    sync.changed.notify_all();
}

void QueryEngine::StartPass(int threadLimit, PassKind kind, std::vector<bool> finishedBefore)
{
    // Begun here, so the pass counts as running the moment the command returns.
    const int limit = ClampThreadLimit(threadLimit);
    std::shared_ptr<PassState> pass = BeginPass(kind, limit, store_.RowCount());
    pass->finished = std::move(finishedBefore);
    {
        std::lock_guard lock(coordination_->mutex);
        ++coordination_->liveThreads;
    }
    try {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread = StartThread([this, sync = coordination_, limit, kind, pass, done] {
            RunPass(limit, kind, pass);
            done->store(true);
            sync->ThreadEnded();
        });
        std::vector<std::thread> finished;
        {
            std::lock_guard lock(poolMutex_);
            // Threads of passes that have ended are joined here, so they do not pile up.
            for (auto it = passThreads_.begin(); it != passThreads_.end();) {
                if (it->done->load()) {
                    finished.push_back(std::move(it->thread));
                    it = passThreads_.erase(it);
                } else {
                    ++it;
                }
            }
            passThreads_.push_back({std::move(thread), std::move(done)});
        }
        for (std::thread& old : finished)
            old.join();
    } catch (const std::exception&) {
        coordination_->ThreadEnded();
        // Better a window that waits for the pass than a command that silently does nothing.
        RunPass(limit, kind, std::move(pass));
    }
}

std::shared_ptr<QueryEngine::PassState> QueryEngine::BeginPass(PassKind kind, int threadLimit, int rowsToVisit)
{
    auto pass = std::make_shared<PassState>();
    pass->kind = kind;
    {
        Coordination& sync = *coordination_;
        std::lock_guard lock(sync.mutex);
        pass->id = ++sync.lastPassId;
        pass->epoch = sync.stopEpoch.load();
        if (sync.activePasses++ == 0) {
            sync.progress = PassProgress{};
            sync.progress.started = std::chrono::steady_clock::now();
        }
        sync.progress.running = true;
        sync.progress.rowsToVisit += rowsToVisit;
    }
    if (QueryObserver* observer = observer_.load())
        observer->PassStarted(pass->id, kind, threadLimit);
    return pass;
}

void QueryEngine::CountVisited(int rows)
{
    std::lock_guard lock(coordination_->mutex);
    coordination_->progress.visited += rows;
}

void QueryEngine::LeavePass(const std::shared_ptr<PassState>& pass)
{
    if (pass->members.fetch_sub(1) != 1)
        return;
    if (QueryObserver* observer = observer_.load())
        observer->PassEnded(pass->id);
    std::lock_guard lock(coordination_->mutex);
    if (--coordination_->activePasses == 0)
        coordination_->progress.running = false;
}

PassProgress QueryEngine::Progress() const
{
    std::lock_guard lock(coordination_->mutex);
    return coordination_->progress;
}

void QueryEngine::RunPass(int threadLimit, PassKind kind, std::shared_ptr<PassState> pass)
{
    Coordination& sync = *coordination_;
    {
        std::lock_guard lock(sync.mutex);
        ++sync.passes;
    }
    try {
        const int limit = ClampThreadLimit(threadLimit);
        if (!pass)
            pass = BeginPass(kind, limit, store_.RowCount());
        try {
            HandOutRows(limit, kind, pass);
        } catch (const std::exception&) {
            LeavePass(pass);
            throw;
        }
        LeavePass(pass);
    } catch (const std::exception&) {
        // Out of memory, say: the pass ends early, but it must still be counted out, or
        // the engine would wait for it for ever.
    }
    {
        std::lock_guard lock(sync.mutex);
        --sync.passes;
    }
    sync.changed.notify_all();
}

void QueryEngine::HandOutRows(int limit, PassKind kind, const std::shared_ptr<PassState>& pass)
{
    // The generation first: if the list changes before the count is read, every write
    // of this pass is refused and the pass ends at its first row.
    const RowStore::Generation generation = store_.CurrentGeneration();
    const int rowCount = store_.RowCount();

    for (int row = 0; row < rowCount; ++row) {
        if (static_cast<std::size_t>(row) < pass->finished.size() && pass->finished[static_cast<std::size_t>(row)]) {
            CountVisited(1);
            continue;
        }
        if (kind == PassKind::kFailedRows) {
            // The wait comes before the test, for every row.
            if (!WaitForFreeSlot(limit, pass->epoch))
                return;
            if (!NeedsRetry(row, generation)) {
                CountVisited(1);
                continue;
            }
        }
        if (!TakeSlot(limit, pass->epoch))
            return;
        std::optional<StatusCell> statusBefore;
        try {
            statusBefore = MarkRowSearching(store_, generation, row);
        } catch (const std::exception&) {
            ReleaseSlot();
            throw;
        }
        if (!statusBefore) {
            // The list was cleared or reloaded: the rows this pass counted are gone.
            ReleaseSlot();
            return;
        }
        {
            std::lock_guard lock(coordination_->mutex);
            ++coordination_->progress.visited;
            ++coordination_->progress.handedOut;
        }
        try {
            Enqueue(Task{row, generation, *statusBefore, pass});
        } catch (const std::exception&) {
            // No worker will ever finish this row: undo the hand-out. Its result cells
            // are untouched, so a retry pass still sees what it lacks.
            ReleaseSlot();
            store_.WriteStatus(generation, row, std::move(*statusBefore));
            std::lock_guard lock(coordination_->mutex);
            --coordination_->progress.handedOut;
        }
    }
}

bool QueryEngine::Stopped(std::uint64_t epoch) const
{
    return coordination_->stopping.load() || coordination_->stopEpoch.load() != epoch;
}

bool QueryEngine::TakeSlot(int limit, std::uint64_t epoch)
{
    for (;;) {
        // A free slot is no reason to hand out a row the worker would only abandon.
        if (Stopped(epoch))
            return false;
        int running = runningWorkers_.load();
        while (running < limit) {
            // Another pass may take the slot between the test and the raise; the
            // exchange fails then and the test is made again.
            if (runningWorkers_.compare_exchange_weak(running, running + 1))
                return true;
        }
        if (!WaitForFreeSlot(limit, epoch))
            return false;
    }
}

bool QueryEngine::WaitForFreeSlot(int limit, std::uint64_t epoch)
{
    Coordination& sync = *coordination_;
    std::unique_lock lock(sync.mutex);
    // Slots are given back under this lock, so a release between the test and the
    // wait cannot be missed.
    while (!Stopped(epoch) && runningWorkers_.load() >= limit)
        sync.changed.wait_for(lock, kSlotWait);
    return !Stopped(epoch);
}

void QueryEngine::ReleaseSlot()
{
    // Once the count is down the engine may be destroyed (a single-row re-run is no
    // thread of ours and holds it back no longer), so only this copy is used after.
    const std::shared_ptr<Coordination> sync = coordination_;
    {
        std::lock_guard lock(sync->mutex);
        runningWorkers_.fetch_sub(1);
    }
    sync->changed.notify_all();
}

bool QueryEngine::NeedsRetry(int row, RowStore::Generation generation) const
{
    return RowNeedsRetry(store_.Snapshot(generation, row));
}

void QueryEngine::Enqueue(Task task)
{
    const std::shared_ptr<PassState> pass = task.pass;
    pass->members.fetch_add(1);
    std::unique_lock lock(poolMutex_);
    tasks_.push_back(std::move(task));
    // Every queued task holds a slot, so the pool never grows past the largest limit. A
    // worker counts as free from the moment its row gave its slot back.
    if (static_cast<int>(workers_.size()) - busyWorkers_ < static_cast<int>(tasks_.size())) {
        try {
            workers_.push_back(StartThread([this] { WorkerLoop(); }));
            workersStarted_.fetch_add(1);
        } catch (const std::exception&) {
            // A busy worker takes the row up later; with none at all it would wait for ever.
            if (workers_.empty()) {
                tasks_.pop_back();
                lock.unlock();
                pass->members.fetch_sub(1);
                throw;
            }
        }
    }
    lock.unlock();
    poolChanged_.notify_one();
}

void QueryEngine::WorkerLoop()
{
    // The window's thread comes first when the machine is busy.
    LowerThisThreadPriority();
    for (;;) {
        Task task;
        {
            std::unique_lock lock(poolMutex_);
            poolChanged_.wait(lock, [this] { return poolClosing_ || !tasks_.empty(); });
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            ++busyWorkers_;
        }
        QueryWorker(task.row, task.generation, task.statusBefore, task.pass, [this] {
            std::lock_guard lock(poolMutex_);
            --busyWorkers_;
        });
    }
}

int QueryEngine::WorkerThreadsStarted() const
{
    return workersStarted_.load();
}

void QueryEngine::SetLookupHookForTesting(LookupHook hook)
{
    lookupHook_ = std::move(hook);
}

void QueryEngine::RunRow(int row)
{
    const RowStore::Generation generation = store_.CurrentGeneration();
    if (row < 0 || row >= store_.RowCount())
        return;
    runningWorkers_.fetch_add(1);
    std::shared_ptr<PassState> pass;
    try {
        pass = BeginPass(PassKind::kSingleRow, 1, 1);
        pass->members.fetch_add(1);
        LeavePass(pass);  // the hand-out's share: this row is all there is
        std::lock_guard lock(coordination_->mutex);
        ++coordination_->progress.visited;
        ++coordination_->progress.handedOut;
    } catch (const std::exception&) {
    }
    QueryWorker(row, generation, std::nullopt, pass);
}

void QueryEngine::QueryWorker(int row, RowStore::Generation generation,
                              const std::optional<StatusCell>& statusBefore,
                              const std::shared_ptr<PassState>& pass, const std::function<void()>& beforeRelease)
{
    RowRef ref{store_, generation, row, &coordination_->stopping};
    LookupFilter filter;
    if (pass) {
        ref.stopEpoch = &coordination_->stopEpoch;
        ref.epoch = pass->epoch;
        if (pass->kind == PassKind::kFailedRows)
            filter = LookupNeedsRun;
    }
    std::shared_ptr<Politeness> politeness;
    {
        std::lock_guard lock(politenessMutex_);
        politeness = politeness_;
    }
    const RowRunServices services{switches_, rankCookies_, lookupHook_};
    RowRun run(services, ref, std::move(politeness), std::move(filter));
    if (const std::optional<RowRunEnd> end = run.Run(statusBefore)) {
        try {
            {
                std::lock_guard lock(coordination_->mutex);
                PassProgress& progress = coordination_->progress;
                ++progress.finished;
                progress.failed += end->outcome.outcome == Outcome::kFailed ? 1 : 0;
                progress.blocked += end->outcome.outcome == Outcome::kBlocked ? 1 : 0;
            }
            QueryObserver* observer = observer_.load();
            if (end->written && observer && pass)
                observer->RowFinished(pass->id, row, store_.Snapshot(generation, row));
        } catch (const std::exception&) {
        }
    }
    if (pass)
        LeavePass(pass);
    if (beforeRelease)
        beforeRelease();
    // Always, or the slot would be lost to every later pass.
    ReleaseSlot();
}

bool QueryEngine::WaitUntilIdle(std::chrono::milliseconds timeout)
{
    Coordination& sync = *coordination_;
    std::unique_lock lock(sync.mutex);
    return sync.changed.wait_for(lock, timeout, [&] {
        return sync.passes == 0 && sync.liveThreads == 0 && runningWorkers_.load() == 0;
    });
}

}  // namespace tarvelo
