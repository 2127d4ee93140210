#include "query/query_engine.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "query/lookups.h"
#include "query/thread_start.h"
#include "text/ascii.h"

namespace tarvelo {

namespace {

// The box's arrows stop at 100, but any text can be typed. A cap keeps a stray "1e9"
// from starting a thread per row of a long list, and leaves most of the process's
// default 1024 descriptors for connections.
constexpr int kThreadLimitCap = 500;
// A waiting pass is woken as soon as a worker ends; this is only its longest nap.
constexpr auto kSlotWait = std::chrono::milliseconds(200);

// What a row shows again when the worker it was handed to never ran it to the end. A
// "正在查找" found there belonged to another worker, which writes its own end; putting it
// back after that worker has ended would leave the row searching for ever.
std::string StatusToRestore(std::string statusBefore)
{
    return statusBefore == kStatusSearching ? std::string() : std::move(statusBefore);
}

}  // namespace

int ParseThreadLimit(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size() && IsAsciiBlank(text[begin]))
        ++begin;
    if (begin < text.size() && text[begin] == '+')
        ++begin;
    const char* first = text.data() + begin;
    const char* last = text.data() + text.size();
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::invalid_argument)
        return 1;
    if (error == std::errc::result_out_of_range) {
        // Too large or too close to zero for a double; the text says which.
        const std::string_view number(first, static_cast<std::size_t>(end - first));
        const bool negative = number.front() == '-';
        const bool tiny = number.find("e-") != std::string_view::npos
            || number.find("E-") != std::string_view::npos;
        return negative || tiny ? 1 : kThreadLimitCap;
    }
    // Also catches NaN; trailing text after the number is ignored.
    if (!(value >= 1))
        return 1;
    if (value >= kThreadLimitCap)
        return kThreadLimitCap;
    return static_cast<int>(value);
}

struct QueryEngine::Coordination {
    std::mutex mutex;
    // Notified when a slot is given back, a thread ends, or a pass ends.
    std::condition_variable changed;
    std::atomic<bool> stopping{false};
    int passes = 0;       // passes running, on any thread
    int liveThreads = 0;  // engine-started threads that have not finished with the engine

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
    std::unique_lock lock(sync.mutex);
    // Passes hand out no more rows and workers skip their remaining look-ups.
    sync.stopping.store(true);
    sync.changed.notify_all();
    sync.changed.wait(lock, [&] {
        return sync.passes == 0 && sync.liveThreads == 0 && runningWorkers_.load() == 0;
    });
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

void QueryEngine::StartPass(int threadLimit, PassKind kind)
{
    {
        std::lock_guard lock(coordination_->mutex);
        ++coordination_->liveThreads;
    }
    try {
        StartDetachedThread([this, sync = coordination_, threadLimit, kind] {
            RunPass(threadLimit, kind);
            sync->ThreadEnded();
        });
    } catch (const std::exception&) {
        coordination_->ThreadEnded();
        // Better a window that waits for the pass than a command that silently does nothing.
        RunPass(threadLimit, kind);
    }
}

void QueryEngine::RunPass(int threadLimit, PassKind kind)
{
    Coordination& sync = *coordination_;
    {
        std::lock_guard lock(sync.mutex);
        ++sync.passes;
    }
    try {
        HandOutRows(std::clamp(threadLimit, 1, kThreadLimitCap), kind);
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

void QueryEngine::HandOutRows(int limit, PassKind kind)
{
    // The generation first: if the list changes before the count is read, every write
    // of this pass is refused and the pass ends at its first row.
    const RowStore::Generation generation = store_.CurrentGeneration();
    const int rowCount = store_.RowCount();

    for (int row = 0; row < rowCount; ++row) {
        if (kind == PassKind::kFailedRows) {
            // The wait comes before the test, for every row.
            if (!WaitForFreeSlot(limit))
                return;
            if (!NeedsRetry(row, generation))
                continue;
        }
        if (!TakeSlot(limit))
            return;
        std::string statusBefore;
        bool handedOut = false;
        try {
            statusBefore = StatusToRestore(store_.ReadCell(generation, row, kColumnStatus));
            handedOut = store_.WriteCell(generation, row, kColumnStatus, std::string(kStatusSearching));
        } catch (const std::exception&) {
            ReleaseSlot();
            throw;
        }
        if (!handedOut) {
            // The list was cleared or reloaded: the rows this pass counted are gone.
            ReleaseSlot();
            return;
        }
        try {
            StartWorker(row, generation, statusBefore);
        } catch (const std::exception&) {
            // No worker will ever finish this row: undo the hand-out. Its result cells
            // are untouched, so a retry pass still sees what it lacks.
            ReleaseSlot();
            store_.WriteCell(generation, row, kColumnStatus, std::move(statusBefore));
        }
    }
}

bool QueryEngine::TakeSlot(int limit)
{
    for (;;) {
        // A free slot is no reason to hand out a row the worker would only abandon.
        if (coordination_->stopping.load())
            return false;
        int running = runningWorkers_.load();
        while (running < limit) {
            // Another pass may take the slot between the test and the raise; the
            // exchange fails then and the test is made again.
            if (runningWorkers_.compare_exchange_weak(running, running + 1))
                return true;
        }
        if (!WaitForFreeSlot(limit))
            return false;
    }
}

bool QueryEngine::WaitForFreeSlot(int limit)
{
    Coordination& sync = *coordination_;
    std::unique_lock lock(sync.mutex);
    // Slots are given back under this lock, so a release between the test and the
    // wait cannot be missed.
    while (!sync.stopping.load() && runningWorkers_.load() >= limit)
        sync.changed.wait_for(lock, kSlotWait);
    return !sync.stopping.load();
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
    for (int column = kColumnInclusion; column <= kColumnSiteIp; ++column) {
        if (store_.ReadCell(generation, row, column).empty())
            return true;
    }
    return false;
}

void QueryEngine::StartWorker(int row, RowStore::Generation generation, const std::string& statusBefore)
{
    {
        std::lock_guard lock(coordination_->mutex);
        ++coordination_->liveThreads;
    }
    try {
        StartDetachedThread([this, sync = coordination_, row, generation, statusBefore] {
            QueryWorker(row, generation, statusBefore);
            // The engine may be gone from here on; only `sync` is still ours.
            sync->ThreadEnded();
        });
    } catch (const std::exception&) {
        coordination_->ThreadEnded();
        throw;
    }
}

void QueryEngine::RunRow(int row)
{
    const RowStore::Generation generation = store_.CurrentGeneration();
    if (row < 0 || row >= store_.RowCount())
        return;
    runningWorkers_.fetch_add(1);
    QueryWorker(row, generation, std::nullopt);
}

void QueryEngine::QueryWorker(int row, RowStore::Generation generation,
                              const std::optional<std::string>& statusBefore)
{
    bool finished = true;
    try {
        finished = RunLookups(row, generation);
    } catch (const std::exception&) {
        // Out of memory on a huge page, say: the row ends like one whose pages failed.
    }
    // Abandoned at shutdown, the row must not go on showing "正在查找" with nothing
    // looking it up; after a clear the write is dropped anyway.
    try {
        if (finished)
            store_.WriteCell(generation, row, kColumnStatus, std::string(kStatusDone));
        else if (statusBefore)
            store_.WriteCell(generation, row, kColumnStatus, *statusBefore);
    } catch (const std::exception&) {
    }
    // Always, or the slot would be lost to every later pass.
    ReleaseSlot();
}

bool QueryEngine::RunLookups(int row, RowStore::Generation generation)
{
    const RowRef ref{store_, generation, row, &coordination_->stopping};
    // Each switch is read only when its step is reached, so a box changed during a
    // pass affects every step not yet begun.
    if (!ref.Live())
        return false;
    if (switches_.inclusionBacklinks.load())
        LookupInclusionBacklinks(ref);
    if (!ref.Live())
        return false;
    if (switches_.snapshotDate.load())
        LookupSnapshotDate(ref);
    if (!ref.Live())
        return false;
    if (switches_.weightTraffic.load())
        LookupWeightTraffic(ref, rankCookies_);
    if (!ref.Live())
        return false;
    if (switches_.siteIp.load())
        LookupSiteIp(ref);
    if (!ref.Live())
        return false;
    if (switches_.keywordRanking.load())
        LookupKeywordRanking(ref);
    return true;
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
