/*
 * QueryEngine ties a row store to a pass board, a slot-counted worker pool and a hand-out that
 * feeds rows to workers. A pass is begun on the board, and handOut_ gives each row to a worker
 * holding a pool slot. That row runs as a RowRun through RunHandedOutRow, which counts its end and
 * leaves the pass. Politeness and page reading are swapped under one mutex and copied per row as
 * shared pointers, so a row keeps what it started with.
 */
#include "query/query_engine.h"

#include <exception>
#include <utility>

#include "query/lookups.h"
#include "query/politeness.h"
#include "query/retry_rule.h"
#include "query/thread_limit.h"

namespace tarvelo {

// handOut_ takes references to store_, pool_ and *board_, so it must stay declared after them to
// be built once they exist.
QueryEngine::QueryEngine(RowStore& store)
    : store_(store)
    , board_(std::make_shared<PassBoard>())
    , handOut_{store_, pool_, *board_,
               [this](int row, RowStore::Generation generation) { return NeedsRetry(row, generation); },
               [this](int row, RowStore::Generation generation, const StatusCell& statusBefore,
                      const std::shared_ptr<Pass>& pass) { RunHandedOutRow(row, generation, statusBefore, pass); }}
{
}

QueryEngine::~QueryEngine()
{
    // Passes hand out no more rows, and workers cut their transfers and skip their
    // remaining look-ups.
    board_->Close();
    // Slot waiters re-check their stop now instead of after their next nap.
    pool_.WakeWaiters();
    const auto never = std::chrono::steady_clock::time_point::max();
    // Passes first, then slots: a pass still handing out could take a slot after the count had
    // reached zero.
    board_->WaitUntilQuiet(never);
    pool_.WaitUntilNoSlotHeld(never);
    // Worker threads are joined only once no job holds a slot; the pass threads are joined last.
    pool_.Close();
    passThreads_.JoinAll();
}

void QueryEngine::QueryAll(int threadLimit)
{
    RunPass(handOut_, ClampThreadLimit(threadLimit), PassKind::kAllRows);
}

void QueryEngine::RetryFailed(int threadLimit)
{
    RunPass(handOut_, ClampThreadLimit(threadLimit), PassKind::kFailedRows);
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
    // Built outside the lock, which is held only for the swap; running rows keep the old one
    // through their own pointer.
    auto politeness = std::make_shared<Politeness>(settings, clock);
    std::lock_guard lock(politenessMutex_);
    politeness_ = std::move(politeness);
}

void QueryEngine::SetPageReading(std::shared_ptr<const PageReading> reading)
{
    std::lock_guard lock(politenessMutex_);
    reading_ = std::move(reading);
}

std::shared_ptr<const PageReading> QueryEngine::CurrentPageReading() const
{
    std::lock_guard lock(politenessMutex_);
    return reading_;
}

std::shared_ptr<Politeness> QueryEngine::CurrentPoliteness() const
{
    std::lock_guard lock(politenessMutex_);
    return politeness_;
}

std::vector<HostPause> QueryEngine::Pauses() const
{
    const std::shared_ptr<Politeness> politeness = CurrentPoliteness();
    // With no settings applied there is no back-off, so no host is paused.
    return politeness ? politeness->Backoff().Pauses() : std::vector<HostPause>();
}

PassProgress QueryEngine::Progress() const
{
    return board_->Progress();
}

void QueryEngine::StopPasses()
{
    board_->Stop();
    pool_.WakeWaiters();
}

void QueryEngine::StartPass(int threadLimit, PassKind kind, std::vector<bool> finishedBefore)
{
    // Begun here, so the pass counts as running the moment the command returns.
    const int limit = ClampThreadLimit(threadLimit);
    std::shared_ptr<Pass> pass = board_->Begin(kind, limit, store_.RowCount());
    pass->finished = std::move(finishedBefore);
    // Counted before the thread exists, so WaitUntilQuiet cannot see the board quiet in between;
    // the catch balances it when the start fails.
    board_->ThreadBegan();
    try {
        passThreads_.Start([this, board = board_, limit, kind, pass] {
            RunPass(handOut_, limit, kind, pass);
            board->ThreadEnded();
        });
    } catch (const std::exception&) {
        board_->ThreadEnded();
        // Better a window that waits for the pass than a command that silently does nothing.
        RunPass(handOut_, limit, kind, std::move(pass));
    }
}

bool QueryEngine::NeedsRetry(int row, RowStore::Generation generation) const
{
    // Judged on the row as it stands in the pass's generation, not the current one.
    return RowNeedsRetry(store_.Snapshot(generation, row));
}

int QueryEngine::WorkerThreadsStarted() const
{
    return pool_.ThreadsStarted();
}

void QueryEngine::SetLookupHookForTesting(LookupHook hook)
{
    lookupHook_ = std::move(hook);
}

void QueryEngine::RunRow(int row)
{
    // Read before the bounds check, so the row is judged against the list it was asked of.
    const RowStore::Generation generation = store_.CurrentGeneration();
    if (row < 0 || row >= store_.RowCount())
        return;
    // Taken outside any limit, so a re-run adds to RunningWorkers even past a running pass's
    // limit.
    pool_.TakeExtraSlot();
    std::shared_ptr<Pass> pass;
    // If Begin throws, pass stays null and the row still runs, but is neither reported to the
    // observer nor left.
    try {
        pass = board_->Begin(PassKind::kSingleRow, 1, 1);
        PassBoard::Join(*pass);
        board_->Leave(*pass);  // the hand-out's share: this row is all there is
        board_->CountHandedOut();
    } catch (const std::exception&) {
    }
    // No status to restore: this path never marked the row "正在查找".
    RunHandedOutRow(row, generation, std::nullopt, pass);
    // Always, or the slot would be lost to every later pass.
    pool_.ReleaseSlot();
}

void QueryEngine::RunHandedOutRow(int row, RowStore::Generation generation,
                                  const std::optional<StatusCell>& statusBefore, const std::shared_ptr<Pass>& pass)
{
    LookupFilter filter;
    // Only failed-row passes filter look-ups; other passes run every ticked one.
    if (pass && pass->kind == PassKind::kFailedRows)
        filter = LookupNeedsRun;
    RowRun run(rowServices_, board_->RefFor(store_, generation, row, pass.get()), CurrentPoliteness(),
               std::move(filter), CurrentPageReading());
    // No end means the run was abandoned, and nothing is counted.
    if (const std::optional<RowRunEnd> end = run.Run(statusBefore)) {
        // A throwing count or observer must not skip the Leave below, without which the pass never
        // ends.
        try {
            board_->CountFinished(end->outcome.outcome);
            QueryObserver* observer = board_->Observer();
            if (end->written && observer && pass)
                observer->RowFinished(pass->id, row, store_.Snapshot(generation, row));
        } catch (const std::exception&) {
        }
    }
    if (pass)
        board_->Leave(*pass);
}

bool QueryEngine::WaitUntilIdle(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // One deadline for both waits, so the whole call takes at most `timeout`.
    return board_->WaitUntilQuiet(deadline) && pool_.WaitUntilNoSlotHeld(deadline);
}

}  // namespace tarvelo
