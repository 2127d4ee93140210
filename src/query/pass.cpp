#include "query/pass.h"

#include <exception>
#include <optional>
#include <utility>

#include "query/row_run.h"
#include "query/thread_start.h"

namespace tarvelo {

std::shared_ptr<Pass> PassBoard::Begin(PassKind kind, int threadLimit, int rowsToVisit)
{
    auto pass = std::make_shared<Pass>();
    pass->kind = kind;
    {
        std::lock_guard lock(mutex_);
        pass->id = ++lastPassId_;
        pass->epoch = stopEpoch_.load();
        if (activePasses_++ == 0) {
            progress_ = PassProgress{};
            progress_.started = std::chrono::steady_clock::now();
        }
        progress_.running = true;
        progress_.rowsToVisit += rowsToVisit;
    }
    if (QueryObserver* observer = observer_.load())
        observer->PassStarted(pass->id, kind, threadLimit);
    return pass;
}

void PassBoard::Leave(Pass& pass)
{
    if (pass.members.fetch_sub(1) != 1)
        return;
    if (QueryObserver* observer = observer_.load())
        observer->PassEnded(pass.id);
    std::lock_guard lock(mutex_);
    if (--activePasses_ == 0)
        progress_.running = false;
}

void PassBoard::CountVisited(int rows)
{
    std::lock_guard lock(mutex_);
    progress_.visited += rows;
}

void PassBoard::CountHandedOut()
{
    std::lock_guard lock(mutex_);
    ++progress_.visited;
    ++progress_.handedOut;
}

void PassBoard::UndoHandOut()
{
    std::lock_guard lock(mutex_);
    --progress_.handedOut;
}

void PassBoard::CountFinished(Outcome rowOutcome)
{
    std::lock_guard lock(mutex_);
    ++progress_.finished;
    progress_.failed += IsProblem(rowOutcome) && rowOutcome != Outcome::kBlocked ? 1 : 0;
    progress_.blocked += rowOutcome == Outcome::kBlocked ? 1 : 0;
}

PassProgress PassBoard::Progress() const
{
    std::lock_guard lock(mutex_);
    return progress_;
}

void PassBoard::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopEpoch_.fetch_add(1);
    }
    changed_.notify_all();
}

void PassBoard::Close()
{
    {
        std::lock_guard lock(mutex_);
        closing_.store(true);
    }
    changed_.notify_all();
}

RowRef PassBoard::RefFor(RowStore& store, RowStore::Generation generation, int row, const Pass* pass) const
{
    RowRef ref{store, generation, row, &closing_};
    if (pass) {
        ref.stopEpoch = &stopEpoch_;
        ref.epoch = pass->epoch;
    }
    return ref;
}

void PassBoard::HandOutBegan()
{
    std::lock_guard lock(mutex_);
    ++handOuts_;
}

void PassBoard::HandOutEnded()
{
    {
        std::lock_guard lock(mutex_);
        --handOuts_;
    }
    changed_.notify_all();
}

void PassBoard::ThreadBegan()
{
    std::lock_guard lock(mutex_);
    ++liveThreads_;
}

void PassBoard::ThreadEnded()
{
    {
        std::lock_guard lock(mutex_);
        --liveThreads_;
    }
    changed_.notify_all();
}

bool PassBoard::WaitUntilQuiet(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    const auto quiet = [this] { return handOuts_ == 0 && liveThreads_ == 0; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        changed_.wait(lock, quiet);
        return true;
    }
    return changed_.wait_until(lock, deadline, quiet);
}

namespace {

void HandOutRows(const HandOut& handOut, int limit, const std::shared_ptr<Pass>& pass)
{
    RowStore& store = handOut.store;
    WorkerPool& pool = handOut.pool;
    PassBoard& board = handOut.board;
    const WorkerPool::StopCheck stopped = [&board, epoch = pass->epoch] { return board.Stopped(epoch); };
    // The generation first: if the list changes before the count is read, every write
    // of this pass is refused and the pass ends at its first row.
    const RowStore::Generation generation = store.CurrentGeneration();
    const int rowCount = store.RowCount();

    for (int row = 0; row < rowCount; ++row) {
        if (static_cast<std::size_t>(row) < pass->finished.size() && pass->finished[static_cast<std::size_t>(row)]) {
            board.CountVisited(1);
            continue;
        }
        if (pass->kind == PassKind::kFailedRows) {
            // The wait comes before the test, for every row.
            if (!pool.WaitForFreeSlot(limit, stopped))
                return;
            if (!handOut.needsRetry(row, generation)) {
                board.CountVisited(1);
                continue;
            }
        }
        // A free slot is no reason to hand out a row the worker would only abandon.
        if (!pool.TakeSlot(limit, stopped))
            return;
        std::optional<StatusCell> statusBefore;
        try {
            statusBefore = MarkRowSearching(store, generation, row);
        } catch (const std::exception&) {
            pool.ReleaseSlot();
            throw;
        }
        if (!statusBefore) {
            // The list was cleared or reloaded: the rows this pass counted are gone.
            pool.ReleaseSlot();
            return;
        }
        board.CountHandedOut();
        try {
            PassBoard::Join(*pass);
            try {
                pool.Run([&runRow = handOut.runRow, row, generation, status = *statusBefore, pass] {
                    runRow(row, generation, status, pass);
                });
            } catch (const std::exception&) {
                pass->members.fetch_sub(1);
                throw;
            }
        } catch (const std::exception&) {
            // No worker will ever finish this row: undo the hand-out. Its result cells
            // are untouched, so a retry pass still sees what it lacks.
            pool.ReleaseSlot();
            store.WriteStatus(generation, row, std::move(*statusBefore));
            board.UndoHandOut();
        }
    }
}

}  // namespace

void RunPass(const HandOut& handOut, int limit, PassKind kind, std::shared_ptr<Pass> pass)
{
    handOut.board.HandOutBegan();
    try {
        if (!pass)
            pass = handOut.board.Begin(kind, limit, handOut.store.RowCount());
        try {
            HandOutRows(handOut, limit, pass);
        } catch (const std::exception&) {
            handOut.board.Leave(*pass);
            throw;
        }
        handOut.board.Leave(*pass);
    } catch (const std::exception&) {
        // Out of memory, say: the pass ends early, but it must still be counted out, or
        // the engine would wait for it for ever.
    }
    handOut.board.HandOutEnded();
}

void PassThreads::Start(std::function<void()> body)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread = StartThread([body = std::move(body), done] {
        body();
        done->store(true);
    });
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(mutex_);
        // Threads of passes that have ended are joined here, so they do not pile up.
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->done->load()) {
                finished.push_back(std::move(it->thread));
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
        threads_.push_back({std::move(thread), std::move(done)});
    }
    for (std::thread& old : finished)
        old.join();
}

void PassThreads::JoinAll()
{
    std::vector<Entry> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (Entry& entry : threads)
        entry.thread.join();
}

}  // namespace tarvelo
