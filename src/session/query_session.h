#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "changes/pass_changes.h"
#include "history/history_prune.h"
#include "history/pass_claim.h"
#include "history/pass_continuation.h"
#include "query/lookups.h"
#include "query/page_rules.h"
#include "query/query_engine.h"
#include "session/session_tally.h"
#include "settings/settings.h"
#include "sitelist/row_store.h"
#include "web/webhook_post.h"

namespace tarvelo {

class ChangeFinder;
class HistoryRecorder;
class HistoryStore;

// What a face asks the session to run.
enum class RunKind {
    kQueryAll,     // "查询": every row, top down
    kRetryFailed,  // "失败重查": the rows RowsARetryTakes counts
    kCarryOn,      // "查询" carried on after CarryOn put back what a cut-short one had finished
};

// How a run ended, as Pump tells it.
enum class PassEnd {
    kCompleted,  // every row it was to run ended
    kStopped,    // Stop() ended it: no row handed out after, the running ones abandoned
    kCutShort,   // stopped, but rows did not let go within the stop's patience; they
                 // still hold the session, which must then never be destroyed
};

// When the history's lines are asked for: during a run, rows only held back wait for the
// end, which says what became of them.
enum class HistoryLines { kDuringTheRun, kClosed };

// What the session tells its face. Every call comes on the thread that called Pump,
// TellHistory or FinishHistory, never on a worker, so a face may print or paint from it.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    // `row` is the finished row's 0-based place in the list.
    virtual void RowFinished(int row, const RowSnapshot& snapshot) = 0;
    virtual void PassEnded(PassEnd end) = 0;
    // A line of the history's (UTF-8), naming itself.
    virtual void HistoryLine(const std::string& line) = 0;
    // What the pass changed against the earlier answers in the history and the alerts
    // that fired, once known: after PassEnded, from a later Pump (or WaitForChanges).
    // Told for every pass over the list that completed or was stopped, never for a
    // single-row re-run, and only by a session that keeps a history: without one there
    // is nothing to compare with.
    virtual void ChangesFound(const PassChanges& /*changes*/) {}
    // How the POST of the pass's alerts to [alerts] webhook went, when there was one.
    virtual void WebhookDone(const WebhookResult& /*result*/) {}
};

// The rows the history still holds back at the end, for a face that tells the wait.
struct HeldRows {
    std::size_t rows = 0;
    std::optional<std::string> reason;  // UTF-8, without a full stop
    std::chrono::steady_clock::duration waited{};
    std::chrono::steady_clock::duration left{};
};

// One list's queries from start to end: the engine over the rows, the history that
// keeps each pass, the look-ups ticked, the settings and the retry rule. The window and
// tarvelo-batch each make one and turn its events into pixels or lines.
class QuerySession final : private QueryObserver {
public:
    struct Options {
        // The list's file, as the history names the pass; empty records no list.
        std::filesystem::path listFile;
        // The history's file; empty keeps no history.
        std::filesystem::path database;
        // How long Pump waits for stopped rows to let go before it calls the run cut
        // short; none waits as long as they take.
        std::optional<std::chrono::steady_clock::duration> stopPatience;
    };

    QuerySession(RowStore& rows, Options options);
    // Waits for the passes and rows still running (the engine's end does).
    ~QuerySession() override;
    QuerySession(const QuerySession&) = delete;
    QuerySession& operator=(const QuerySession&) = delete;

    // Set before the first run; nullptr removes it.
    void SetObserver(SessionObserver* observer) { observer_.store(observer); }

    // The look-ups from now on; workers read each switch when they reach its step.
    LookupSwitches& Switches() { return engine_->Switches(); }
    void SetLookups(const std::array<bool, kLookupCount>& ticked);
    std::array<bool, kLookupCount> Lookups() const;

    // Pacing, back-off, proxies, the history's keep_days and the alerts for the runs
    // from now on.
    void ApplySettings(const Settings& settings);
    // The rules pages are read with, and where pages that could not be read are kept
    // (empty keeps none), for rows handed out from now on.
    void SetPageRules(PageRules rules, std::filesystem::path keptPagesFolder = {});
    const std::string& PageRulesName() const { return pageRulesName_; }

    // Starts a run on a thread of the engine's own. `finished` (kCarryOn) marks by place
    // the rows the cut-short pass had finished.
    void Start(RunKind kind, int threadLimit, std::vector<bool> finished = {});
    // The single-row re-run, on the calling thread (see QueryEngine::RunRow).
    void RunRow(int row);
    // Hands out no further rows and abandons the running ones; the history keeps the
    // runs going now as cut short.
    void Stop();

    // The last pass over the list, and whether it can be carried on.
    Continuation PlanCarryOn() const;
    // Marks the pass of `plan` as carried on by this process, in the history itself, so
    // that no other run (a second tarvelo-batch --resume, the window) takes it on too.
    // Anything but kTaken or kUnmarked means: do not carry it on.
    PassClaim ClaimCarryOn(const Continuation& plan);
    // Gives the mark back, for a pass claimed and then not carried on.
    void ReleaseCarryOn(const Continuation& plan);
    // Puts back the rows `plan` had finished, ticks the look-ups it had, and makes the
    // next kCarryOn run record itself as that pass. False, with nothing else changed,
    // when the list no longer matches it.
    bool CarryOn(const Continuation& plan);

    // Waits up to `wait` for no pass and no row to run, then tells the observer the rows
    // finished meanwhile and, once the run is over, its end. True once it is over.
    bool Pump(std::chrono::milliseconds wait);
    // Waits up to `wait` for the changes of the passes whose end Pump told to be worked
    // out, and their alerts POSTed, then tells the observer what is known, as Pump would.
    // True when nothing is left to come; at once without a history.
    bool WaitForChanges(std::chrono::milliseconds wait);
    // Tells the observer the history's notices and problems. During a run, problems
    // that only hold rows back are kept for the end.
    void TellHistory(HistoryLines when);
    // The history's next problem, once per kind (UTF-8); nothing when it has none.
    std::optional<std::string> TakeHistoryProblem();

    // "失败重查"'s scope: the rows with one of cells 2 to 7 empty or a ranking that did
    // not complete.
    int RowsARetryTakes() const;
    SessionTally Tally() const;
    std::vector<RowSnapshot> Snapshots() const;

    // No run going, no worker running, and nothing held by the history.
    bool Settled();
    HeldRows Held() const;
    // Gives the rows the history holds up to `patience` to reach the file, asking
    // `keepWaiting` every `tick` (false ends the wait), then closes the history. Returns
    // how many rows this session's history never recorded; 0 without one.
    std::uint64_t FinishHistory(std::chrono::steady_clock::duration patience, std::chrono::milliseconds tick,
                                const std::function<bool(const HeldRows&)>& keepWaiting);
    // Closes the history at once; the same count.
    std::uint64_t CloseHistory();
    // Drops the passes older than the settings' keep_days; nothing when it is 0.
    std::optional<PruneResult> PruneHistory() const;

    PassProgress Progress() const { return engine_->Progress(); }
    std::vector<HostPause> Pauses() const { return engine_->Pauses(); }
    bool WaitUntilIdle(std::chrono::milliseconds timeout) { return engine_->WaitUntilIdle(timeout); }
    int RunningWorkers() const { return engine_->RunningWorkers(); }
    QueryEngine& Engine() { return *engine_; }
    // Null when the session keeps no history.
    HistoryStore* History() { return history_.get(); }

private:
    void PassStarted(std::int64_t pass, PassKind kind, int threadLimit) override;
    void RowFinished(std::int64_t pass, int row, const RowSnapshot& snapshot) override;
    void PassEnded(std::int64_t pass) override;
    void TellChanges();

    RowStore& rows_;
    const Options options_;
    int keepDays_ = 0;
    std::string pageRulesName_{kBuiltInRulesName};
    std::atomic<SessionObserver*> observer_{nullptr};

    std::mutex mutex_;
    std::vector<std::pair<int, RowSnapshot>> finished_;  // for the next Pump
    bool running_ = false;                               // a run was started and Pump has not told its end
    bool stopped_ = false;
    std::chrono::steady_clock::time_point stopDeadline_{};
    AlertSettings alerts_;
    // The pass over the list whose changes are wanted when it ends (0 for none), when it
    // began, its look-ups and the rows it finished, by place.
    std::int64_t changesPass_ = 0;
    std::chrono::system_clock::time_point changesStartedAt_{};
    std::array<bool, kLookupCount> changesLookups_{};  // ticked when it began
    std::int64_t changesHistoryPass_ = 0;              // the history store's pass it is recorded as
    std::map<int, RowSnapshot> passRows_;

    // Declared so that the engine goes first: its end waits for the workers, which
    // still call the session, the recorder and the history.
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<HistoryRecorder> recorder_;
    std::unique_ptr<QueryEngine> engine_;
    // Null without a history. Goes before the history, which it reads.
    std::unique_ptr<ChangeFinder> changes_;
};

}  // namespace tarvelo
