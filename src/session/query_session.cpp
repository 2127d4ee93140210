/*
 * Ties the query engine to the history and to change finding for one list of rows. The engine
 * calls PassStarted, RowFinished and PassEnded from its threads; these forward to the recorder
 * and, under the mutex, gather the pass's latest row results. Pump runs on the face's thread: it
 * drains what was gathered, decides whether the pass has ended, hands the pass's rows to the
 * ChangeFinder and tells the observer. The history, recorder and finder exist only when a database
 * path is given. The destructor removes the engine first.
 */
#include "session/query_session.h"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "history/history_recorder.h"
#include "history/history_store.h"
#include "query/page_keeping.h"
#include "query/retry_rule.h"
#include "session/change_finder.h"

namespace tarvelo {

using Steady = std::chrono::steady_clock;

namespace {

// A look-up the pass did not run leaves the row's cells as an earlier run wrote them:
// they are not this pass's answers, and must not be compared as if they were.
void WithoutLookupsNotRun(RowSnapshot& row, const std::array<bool, kLookupCount>& ticked)
{
    // For each look-up that was not ticked, every outcome in its column span goes back to kNotRun.
    // If the snapshot look-up is unticked, for example, outcome 4 is cleared.
    for (const Lookup lookup : kAllLookups) {
        if (ticked[static_cast<std::size_t>(lookup)])
            continue;
        const ColumnSpan columns = LookupColumns(lookup);
        for (int column = columns.first; column <= columns.last; ++column)
            row.outcomes[static_cast<std::size_t>(column)] = CellOutcome{};
        // The ranking also came from an earlier run, so it is dropped as well.
        if (lookup == Lookup::kKeywordRanking)
            row.ranking.reset();
    }
}

}  // namespace

QuerySession::QuerySession(RowStore& rows, Options options)
    : rows_(rows)
    , options_(std::move(options))
    , engine_(std::make_unique<QueryEngine>(rows))
{
    // Without a database, history_, recorder_ and changes_ stay null, and every use below checks
    // for that.
    if (!options_.database.empty()) {
        history_ = HistoryStore::Open(options_.database);
        history_->SetRulesName(pageRulesName_);
        recorder_ = std::make_unique<HistoryRecorder>(*history_, engine_->Switches());
        if (!options_.listFile.empty())
            recorder_->SetSiteList(PassListFile(options_.listFile), rows_);
        changes_ =
            std::make_unique<ChangeFinder>(options_.database, history_.get(),
                                           [](std::string_view url, std::string_view body,
                                              const FetchContext& context) { return PostWebhook(url, body, context); });
    }
    // Set after the members above exist, so a callback can find them.
    engine_->SetObserver(this);
}

QuerySession::~QuerySession()
{
    // Removed first, so that no worker calls into the members below once they are gone.
    engine_.reset();
    // Its work under way reads the history's file and may POST: bounded, but waited for.
    changes_.reset();
    // After the engine, which calls the recorder; the store writes what is queued.
    recorder_.reset();
    history_.reset();
}

void QuerySession::SetLookups(const std::array<bool, kLookupCount>& ticked)
{
    LookupSwitches& switches = engine_->Switches();
    // A look-up's underlying value indexes `ticked`, in the same order as kAllLookups.
    for (const Lookup lookup : kAllLookups)
        switches[lookup] = ticked[static_cast<std::size_t>(lookup)];
}

std::array<bool, kLookupCount> QuerySession::Lookups() const
{
    const LookupSwitches& switches = engine_->Switches();
    std::array<bool, kLookupCount> ticked{};
    for (const Lookup lookup : kAllLookups)
        ticked[static_cast<std::size_t>(lookup)] = switches[lookup].load();
    return ticked;
}

void QuerySession::SetPageRules(PageRules rules, std::filesystem::path keptPagesFolder)
{
    // Kept even without a history.
    pageRulesName_ = rules.name;
    if (history_)
        history_->SetRulesName(rules.name);
    // A new PageReading is built on every call and handed over whole; the rules inside it are
    // shared and const.
    auto reading = std::make_shared<PageReading>();
    reading->rules = std::make_shared<const PageRules>(std::move(rules));
    if (!keptPagesFolder.empty())
        reading->keep = KeepPagesIn(std::move(keptPagesFolder));
    engine_->SetPageReading(std::move(reading));
}

void QuerySession::ApplySettings(const Settings& settings)
{
    engine_->ApplySettings(settings);
    keepDays_ = settings.history.keepDays;
    std::lock_guard lock(mutex_);
    // Under the lock, because Pump copies it into each change job.
    alerts_ = settings.alerts;
}

void QuerySession::Start(RunKind kind, int threadLimit, std::vector<bool> finished)
{
    {
        std::lock_guard lock(mutex_);
        // running_ is set before the engine starts, so Pump sees a pass under way; clearing
        // stopped_ keeps an earlier Stop from marking this run as stopped.
        running_ = true;
        stopped_ = false;
    }
    // A carry-on with an empty finished list runs as a full query.
    if (kind == RunKind::kRetryFailed)
        engine_->StartRetryFailed(threadLimit);
    else if (kind == RunKind::kCarryOn && !finished.empty())
        engine_->StartQueryRest(threadLimit, std::move(finished));
    else
        engine_->StartQueryAll(threadLimit);
}

void QuerySession::RunRow(int row)
{
    {
        std::lock_guard lock(mutex_);
        running_ = true;
        stopped_ = false;
    }
    engine_->RunRow(row);
}

void QuerySession::Stop()
{
    {
        std::lock_guard lock(mutex_);
        // Only the first Stop after a start sets the deadline, so repeated stops never push it
        // later. Without stopPatience there is no deadline, and a pass is never cut short.
        if (!stopped_) {
            stopped_ = true;
            if (options_.stopPatience)
                stopDeadline_ = Steady::now() + *options_.stopPatience;
        }
    }
    // Before the stop, so the passes it cuts short are known as such when they end.
    if (recorder_)
        recorder_->MarkRunningPassesCutShort();
    engine_->StopPasses();
}

Continuation QuerySession::PlanCarryOn() const
{
    return PlanContinuation(options_.database, options_.listFile, rows_);
}

PassClaim QuerySession::ClaimCarryOn(const Continuation& plan)
{
    // The pass is claimed by this process's id at the current time; ReleaseCarryOn gives it back
    // under the same id.
    return ClaimPass(options_.database, plan.recordedPass, getpid(), std::chrono::system_clock::now());
}

void QuerySession::ReleaseCarryOn(const Continuation& plan)
{
    ReleasePass(options_.database, plan.recordedPass, getpid());
}

bool QuerySession::CarryOn(const Continuation& plan)
{
    // On failure, neither the look-ups nor the recorder are touched.
    if (!RestoreFinishedRows(rows_, plan))
        return false;
    // The rest is asked as that pass asked, so its rows agree.
    std::array<bool, kLookupCount> ticked{};
    for (const Lookup lookup : plan.lookups)
        ticked[static_cast<std::size_t>(lookup)] = true;
    SetLookups(ticked);
    if (recorder_)
        recorder_->ContinueNextPass(plan.recordedPass, plan.FinishedSnapshots());
    return true;
}

bool QuerySession::Pump(std::chrono::milliseconds wait)
{
    const bool idle = engine_->WaitUntilIdle(wait);
    const auto now = Steady::now();
    std::vector<std::pair<int, RowSnapshot>> finished;
    std::optional<PassEnd> end;
    std::optional<ChangesJob> job;
    {
        std::lock_guard lock(mutex_);
        finished = std::exchange(finished_, {});
        // Idle after a stop gives kStopped, and idle otherwise gives kCompleted. A pass that is
        // not idle but past the stop deadline gives kCutShort: with a patience of 10 s, a Pump 11
        // s after Stop, while a worker still runs, cuts the pass short.
        if (running_ && idle)
            end = stopped_ ? PassEnd::kStopped : PassEnd::kCompleted;
        else if (running_ && stopped_ && options_.stopPatience && now >= stopDeadline_)
            end = PassEnd::kCutShort;
        // Cleared so each end is reported only once.
        if (end)
            running_ = false;
        // changesPass_ is 0 for a single-row pass and when there is no database, so no job is
        // built.
        if (end && changesPass_ != 0) {
            // Rows still running after a stop's patience are left out: they never finished.
            ChangesJob& work = job.emplace();
            work.startedAt = changesStartedAt_;
            work.alerts = alerts_;
            work.historyPass = changesHistoryPass_;
            for (auto& [place, row] : passRows_) {
                WithoutLookupsNotRun(row, changesLookups_);
                work.places.push_back(place);
                work.rows.push_back(std::move(row));
            }
            passRows_.clear();
            // Reset so that later rows of the ended pass are no longer gathered.
            changesPass_ = 0;
        }
    }
    if (job && changes_)
        changes_->Submit(std::move(*job));
    // The observer is called outside the mutex.
    SessionObserver* observer = observer_.load();
    if (observer) {
        for (const auto& [row, snapshot] : finished)
            observer->RowFinished(row, snapshot);
        if (end)
            observer->PassEnded(*end);
    }
    TellChanges();
    // True when the engine is idle or the pass was just cut short.
    return idle || end == PassEnd::kCutShort;
}

bool QuerySession::WaitForChanges(std::chrono::milliseconds wait)
{
    // Without a finder, there is nothing to wait for.
    const bool done = !changes_ || changes_->WaitUntilDone(wait);
    TellChanges();
    return done;
}

void QuerySession::TellChanges()
{
    if (!changes_)
        return;
    std::vector<ChangeFinder::Found> found = changes_->Take();
    SessionObserver* observer = observer_.load();
    // Items are taken even with no observer, so in that case they are dropped.
    if (!observer)
        return;
    for (const ChangeFinder::Found& item : found) {
        if (const auto* changes = std::get_if<PassChanges>(&item))
            observer->ChangesFound(*changes);
        else if (const auto* posted = std::get_if<WebhookResult>(&item))
            observer->WebhookDone(*posted);
    }
}

void QuerySession::TellHistory(HistoryLines when)
{
    SessionObserver* observer = observer_.load();
    if (!history_ || !observer)
        return;
    // Notices always pass through; problems are held back during the run when rows are only being
    // held and none has gone unrecorded.
    while (const std::optional<std::string> notice = history_->TakeNotice())
        observer->HistoryLine(*notice);
    // Rows only held back are the end's business: it waits for them and then says what
    // became of them, where a word now could only promise a retry.
    if (when == HistoryLines::kDuringTheRun && history_->HoldingReason() && history_->Statistics().rowsNotRecorded == 0)
        return;
    while (const std::optional<std::string> problem = history_->TakeProblem())
        observer->HistoryLine(*problem);
}

std::optional<std::string> QuerySession::TakeHistoryProblem()
{
    if (!history_)
        return std::nullopt;
    return history_->TakeProblem();
}

std::vector<RowSnapshot> QuerySession::Snapshots() const
{
    std::vector<RowSnapshot> rows;
    const int count = rows_.RowCount();
    rows.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row)
        rows.push_back(rows_.Snapshot(row));
    return rows;
}

int QuerySession::RowsARetryTakes() const
{
    const std::vector<RowSnapshot> rows = Snapshots();
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), RowNeedsRetry));
}

SessionTally QuerySession::Tally() const
{
    return TallyRows(Snapshots());
}

bool QuerySession::Settled()
{
    // A zero wait makes the history check a poll rather than a wait.
    return !engine_->Progress().running && engine_->RunningWorkers() == 0
           && (!history_ || history_->WaitUntilWritten(std::chrono::milliseconds(0)));
}

HeldRows QuerySession::Held() const
{
    HeldRows held;
    if (history_) {
        held.rows = history_->RowsHeld();
        held.reason = history_->HoldingReason();
    }
    return held;
}

std::uint64_t QuerySession::FinishHistory(Steady::duration patience, std::chrono::milliseconds tick,
                                          const std::function<bool(const HeldRows&)>& keepWaiting)
{
    if (!history_)
        return 0;
    const auto started = Steady::now();
    const auto deadline = started + patience;
    // Checks once per tick until the history is written, the deadline passes or keepWaiting
    // refuses; with patience 30 s and tick 500 ms, that is about 60 checks. The store is closed in
    // every case, and what it lost is returned.
    while (!history_->WaitUntilWritten(tick)) {
        const auto now = Steady::now();
        if (now >= deadline)
            break;
        HeldRows held = Held();
        held.waited = now - started;
        held.left = deadline - now;
        if (!keepWaiting(held))
            break;
    }
    const std::uint64_t lost = history_->Close();
    TellHistory(HistoryLines::kClosed);
    return lost;
}

std::uint64_t QuerySession::CloseHistory()
{
    // Closes without waiting for the history to be written.
    return history_ ? history_->Close() : 0;
}

std::optional<PruneResult> QuerySession::PruneHistory() const
{
    // [history] keep_days: after the pass, so its own rows are never what goes.
    if (!history_ || keepDays_ <= 0)
        return std::nullopt;
    return tarvelo::PruneHistory(options_.database, keepDays_);
}

void QuerySession::PassStarted(std::int64_t pass, PassKind kind, int threadLimit)
{
    // Taken before the recorder takes the time it records, so the earlier answers, read
    // from before this moment, never take in this pass's own rows.
    const auto startedAt = std::chrono::system_clock::now();
    // Single-row passes, and runs without a database, gather nothing for comparison.
    if (kind != PassKind::kSingleRow && !options_.database.empty()) {
        const std::array<bool, kLookupCount> ticked = Lookups();
        std::lock_guard lock(mutex_);
        changesPass_ = pass;
        changesStartedAt_ = startedAt;
        changesLookups_ = ticked;
        // Cleared here, then filled below once the recorder has a store pass.
        changesHistoryPass_ = 0;
        passRows_.clear();
    }
    if (recorder_) {
        recorder_->PassStarted(pass, kind, threadLimit);
        const HistoryStore::PassId recorded = recorder_->StorePassOf(pass);
        std::lock_guard lock(mutex_);
        // Written only when this pass is the one being gathered, which is never the case for a
        // single-row pass.
        if (pass == changesPass_)
            changesHistoryPass_ = recorded;
    }
}

void QuerySession::RowFinished(std::int64_t pass, int row, const RowSnapshot& snapshot)
{
    if (recorder_)
        recorder_->RowFinished(pass, row, snapshot);
    // Kept for the face's own thread: a worker never waits on a terminal or a window.
    const bool told = observer_.load() != nullptr;
    std::lock_guard lock(mutex_);
    if (told)
        finished_.emplace_back(row, snapshot);
    // A row run again within the pass counts with its last result.
    if (pass == changesPass_)
        passRows_.insert_or_assign(row, snapshot);
}

void QuerySession::PassEnded(std::int64_t pass)
{
    if (recorder_)
        recorder_->PassEnded(pass);
}

}  // namespace tarvelo
