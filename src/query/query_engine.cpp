#include "query/query_engine.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <array>
#include <exception>
#include <mutex>

#include "query/lookups.h"
#include "query/politeness.h"
#include "query/thread_start.h"
#include "web/fetch_cancel.h"
#include "text/ascii.h"
#include "text/codepage.h"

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
    std::string statusBefore;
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

// Cuts a worker's transfers short once its row's work is no longer wanted.
class QueryEngine::RowCancel : public FetchCancel {
public:
    explicit RowCancel(const RowRef& ref) : ref_(ref) {}
    bool Cancelled() const override { return !ref_.Live(); }

private:
    const RowRef& ref_;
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
    const int limit = std::clamp(threadLimit, 1, kThreadLimitCap);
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
        const int limit = std::clamp(threadLimit, 1, kThreadLimitCap);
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
        {
            std::lock_guard lock(coordination_->mutex);
            ++coordination_->progress.visited;
            ++coordination_->progress.handedOut;
        }
        try {
            Enqueue(Task{row, generation, statusBefore, pass});
        } catch (const std::exception&) {
            // No worker will ever finish this row: undo the hand-out. Its result cells
            // are untouched, so a retry pass still sees what it lacks.
            ReleaseSlot();
            store_.WriteCell(generation, row, kColumnStatus, std::move(statusBefore));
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

namespace {

bool ProblemOutcome(Outcome outcome)
{
    return outcome == Outcome::kFailed || outcome == Outcome::kBlocked;
}

// Whether a retry runs the look-up again: it left a cell empty, failed, was blocked or
// never ran. Cell 8 is never empty (it shows the keywords), so the ranking goes by its
// outcome alone.
bool LookupNeedsRun(const RowSnapshot& row, Lookup lookup)
{
    const ColumnSpan span = LookupColumns(lookup);
    for (int column = span.first; column <= span.last; ++column) {
        const auto index = static_cast<std::size_t>(column);
        const Outcome outcome = row.outcomes[index].outcome;
        if (ProblemOutcome(outcome) || outcome == Outcome::kNotRun)
            return true;
        if (column != kColumnKeywordRanking && row.cells[index].empty())
            return true;
    }
    return false;
}

// The first line of a detail, for the row's summary.
std::string_view FirstLine(std::string_view detail)
{
    return detail.substr(0, detail.find('\n'));
}

}  // namespace

bool QueryEngine::NeedsRetry(int row, RowStore::Generation generation) const
{
    const RowSnapshot snapshot = store_.Snapshot(generation, row);
    for (int column = kColumnInclusion; column <= kColumnSiteIp; ++column) {
        if (snapshot.cells[static_cast<std::size_t>(column)].empty())
            return true;
    }
    return ProblemOutcome(snapshot.outcomes[kColumnKeywordRanking].outcome);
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

void QueryEngine::SetLookupHookForTesting(std::function<void(int row, Lookup lookup)> hook)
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
                              const std::optional<std::string>& statusBefore,
                              const std::shared_ptr<PassState>& pass, const std::function<void()>& beforeRelease)
{
    std::optional<CellOutcome> rowOutcome;
    std::string status;
    try {
        if (std::optional<UnfitRow> unfit = CheckSite(row, generation)) {
            rowOutcome = std::move(unfit->outcome);
            status = std::move(unfit->status);
        } else {
            rowOutcome = RunLookups(row, generation, pass.get());
        }
    } catch (const std::exception& error) {
        // Out of memory on a huge page, say: the row ends as failed, never as done.
        rowOutcome = CellOutcome{Outcome::kFailed, std::string("失败：查询中出错（") + error.what() + "）"};
    }
    // Abandoned at shutdown, the row must not go on showing "正在查找" with nothing
    // looking it up; after a clear the write is dropped anyway.
    try {
        if (rowOutcome) {
            if (status.empty())
                status = rowOutcome->outcome == Outcome::kBlocked  ? kStatusBlocked
                         : rowOutcome->outcome == Outcome::kFailed ? kStatusPartlyFailed
                                                                   : kStatusDone;
            const bool written = store_.WriteCell(generation, row, kColumnStatus, std::move(status), *rowOutcome);
            {
                std::lock_guard lock(coordination_->mutex);
                PassProgress& progress = coordination_->progress;
                ++progress.finished;
                progress.failed += rowOutcome->outcome == Outcome::kFailed ? 1 : 0;
                progress.blocked += rowOutcome->outcome == Outcome::kBlocked ? 1 : 0;
            }
            QueryObserver* observer = observer_.load();
            if (written && observer && pass)
                observer->RowFinished(pass->id, row, store_.Snapshot(generation, row));
        } else if (statusBefore) {
            store_.WriteCell(generation, row, kColumnStatus, *statusBefore);
        }
    } catch (const std::exception&) {
    }
    if (pass)
        LeavePass(pass);
    if (beforeRelease)
        beforeRelease();
    // Always, or the slot would be lost to every later pass.
    ReleaseSlot();
}

std::optional<QueryEngine::UnfitRow> QueryEngine::CheckSite(int row, RowStore::Generation generation) const
{
    // The domain goes into every URL as it stands, so one that would change a URL's
    // meaning is never sent anywhere.
    const std::string reason = UnfitSiteReason(store_.ReadCell(generation, row, kColumnSite));
    if (reason.empty())
        return std::nullopt;
    return UnfitRow{std::string(kStatusUnfitSitePrefix) + Utf8ToGbk(reason),
                    CellOutcome{Outcome::kFailed, "失败：没有查询，请在“编辑网址”里改正这一行的网址"}};
}

std::optional<CellOutcome> QueryEngine::RunLookups(int row, RowStore::Generation generation,
                                                   const PassState* pass)
{
    const PassKind kind = pass ? pass->kind : PassKind::kAllRows;
    RowRef ref{store_, generation, row, &coordination_->stopping};
    if (pass) {
        ref.stopEpoch = &coordination_->stopEpoch;
        ref.epoch = pass->epoch;
    }
    const RowCancel cancel(ref);
    const ScopedFetchCancel cancelScope(&cancel);

    // The row keeps the politeness it started with, and one proxy for all its requests.
    std::shared_ptr<Politeness> politeness;
    {
        std::lock_guard lock(politenessMutex_);
        politeness = politeness_;
    }
    const CancelCheck cancelled = [&ref] { return !ref.Live(); };
    std::optional<ProxyAssignment> proxy;
    if (politeness && !politeness->Proxies().Empty()) {
        proxy = politeness->Proxies().AssignForRow(cancelled);
        if (!proxy)
            return std::nullopt;  // stopped while every proxy rested
    }
    Clock* clock = politeness ? &politeness->TheClock() : nullptr;
    const PauseNotice paused = [this, &ref, clock](Clock::TimePoint until) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(until - clock->Now()).count();
        store_.WriteCell(ref.generation, ref.row, kColumnStatus, std::string(kStatusSearching),
                         CellOutcome{Outcome::kNotRun, "等待：服务拦截了请求，暂停约 " + std::to_string(seconds)
                                                           + " 秒后再发送"});
    };
    const ScopedRowPoliteness politenessScope(politeness.get(), proxy, cancelled, paused);
    // A retry runs only what is missing; answers it has keep their cells and cost nothing.
    const RowSnapshot before = store_.Snapshot(generation, row);
    const std::array<std::atomic<bool>*, kLookupCount> ticked = {
        &switches_.inclusionBacklinks, &switches_.snapshotDate, &switches_.weightTraffic,
        &switches_.siteIp, &switches_.keywordRanking};
    Outcome worst = Outcome::kAnswered;
    for (const Lookup lookup : kAllLookups) {
        if (!ref.Live())
            return std::nullopt;
        // Each switch is read only when its step is reached, so a box changed during a
        // pass affects every step not yet begun.
        if (!ticked[static_cast<std::size_t>(lookup)]->load())
            continue;
        if (kind == PassKind::kFailedRows && !LookupNeedsRun(before, lookup))
            continue;
        if (lookupHook_)
            lookupHook_(row, lookup);
        Outcome outcome = Outcome::kNotRun;
        switch (lookup) {
        case Lookup::kInclusionBacklinks:
            outcome = LookupInclusionBacklinks(ref);
            break;
        case Lookup::kSnapshotDate:
            outcome = LookupSnapshotDate(ref);
            break;
        case Lookup::kWeightTraffic:
            outcome = LookupWeightTraffic(ref, rankCookies_);
            break;
        case Lookup::kSiteIp:
            outcome = LookupSiteIp(ref);
            break;
        case Lookup::kKeywordRanking:
            outcome = LookupKeywordRanking(ref);
            break;
        }
        if (ProblemOutcome(outcome))
            worst = WorseOutcome(worst, outcome);
    }
    if (!ref.Live())
        return std::nullopt;
    if (worst == Outcome::kAnswered)
        return CellOutcome{Outcome::kAnswered, "完成：每个查询都读到了页面"};
    // Name every look-up that did not get its page, with its first line.
    const RowSnapshot after = store_.Snapshot(generation, row);
    std::string detail;
    for (const Lookup lookup : kAllLookups) {
        const CellOutcome outcome = LookupOutcomeOf(after, lookup);
        if (!ProblemOutcome(outcome.outcome))
            continue;
        if (!detail.empty())
            detail += '\n';
        detail += LookupCaption(lookup);
        detail += "：";
        detail += FirstLine(outcome.detail);
    }
    return CellOutcome{worst, std::move(detail)};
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
