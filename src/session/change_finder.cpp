/*
 * Compares finished passes on a single thread, which the first Submit starts. Submit queues a job
 * under the mutex and wakes Run. Run takes the jobs in order, compares each outside the lock,
 * marks a suspect pass in the history, stores the changes, then POSTs the alerts and stores the
 * result. So a pass's changes always reach Take before its POST outcome. busy_ spans the whole
 * job, POST included, which is what WaitUntilDone waits for.
 */
#include "session/change_finder.h"

#include <string_view>

#include "changes/row_changes.h"
#include "changes/suspect_pass.h"
#include "history/history_store.h"
#include "history/recorded_passes.h"

namespace tarvelo {
namespace {

// How long the history's writer is given to put an earlier pass's last rows in the file.
constexpr std::chrono::seconds kHistoryPatience{5};

std::string WithoutFullStop(std::string text)
{
    // Strips every trailing full stop: "X。。" gives "X".
    constexpr std::string_view kFullStop = "。";
    while (text.ends_with(kFullStop))
        text.resize(text.size() - kFullStop.size());
    return text;
}

}  // namespace

ChangeFinder::ChangeFinder(std::filesystem::path database, HistoryStore* history, WebhookPoster post)
    : database_(std::move(database))
    , history_(history)
    , post_(std::move(post))
{
}

ChangeFinder::~ChangeFinder()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so that Run's wait predicate sees it; the queued jobs are dropped
        // with it.
        stopping_ = true;
        jobs_.clear();
    }
    // Seen by a POST under way through the FetchContext, which lets it give up early.
    closing_.closing.store(true);
    changed_.notify_all();
    // The thread starts only with the first job, so there may be none to join.
    if (thread_.joinable())
        thread_.join();
}

void ChangeFinder::Submit(ChangesJob job)
{
    {
        std::lock_guard lock(mutex_);
        // Once destruction has begun, a job is dropped.
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
        // Started under the lock, so two Submits cannot each start a thread.
        if (!thread_.joinable())
            thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
}

std::vector<ChangeFinder::Found> ChangeFinder::Take()
{
    std::lock_guard lock(mutex_);
    // Leaves found_ empty, so each item is taken exactly once.
    return std::exchange(found_, {});
}

bool ChangeFinder::WaitUntilDone(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    // True only when nothing is queued and no job, nor its POST, is under way.
    return changed_.wait_for(lock, wait, [this] { return jobs_.empty() && !busy_; });
}

void ChangeFinder::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // A stop wins over any job still queued.
        if (stopping_)
            return;
        ChangesJob job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        // Comparing reads the history's file, so the lock is dropped: Submit and Take do not wait
        // on it.
        lock.unlock();

        PassChanges changes = Compare(job);
        // A pass is marked only when it has a history pass; 0 means none.
        if (changes.alerts.suspicion.suspect && history_ && job.historyPass != 0)
            history_->MarkPassSuspect(job.historyPass);
        // A POST happens only with a webhook set and at least one alert.
        const bool post = !job.alerts.webhook.empty() && !changes.alerts.alerts.empty();
        const std::string body = post ? WebhookBody(changes.alerts) : std::string();
        lock.lock();
        found_.emplace_back(std::move(changes));
        lock.unlock();
        // The changes are announced before the POST, so the face can take them while the POST
        // runs.
        changed_.notify_all();

        std::optional<WebhookResult> posted;
        if (post && post_)
            posted = post_(job.alerts.webhook, body, FetchContext{.cancel = &closing_});

        lock.lock();
        if (posted)
            found_.emplace_back(std::move(*posted));
        // busy_ is cleared only after the POST's result has been stored.
        busy_ = false;
        changed_.notify_all();
    }
}

PassChanges ChangeFinder::Compare(const ChangesJob& job) const
{
    PassChanges changes;
    changes.alerts.startedAt = job.startedAt;
    if (history_)
        static_cast<void>(history_->WaitUntilWritten(kHistoryPatience));  // a bounded wait; what is late is not read

    std::vector<std::string> domains;
    domains.reserve(job.rows.size());
    for (const RowSnapshot& row : job.rows)
        domains.push_back(row.cells[kColumnSite]);
    EarlierAnswersRead earlier = ReadEarlierAnswers(database_, domains, job.startedAt);
    // On a read problem, only startedAt and the problem are filled; there are no rows and no
    // alerts.
    if (earlier.problem) {
        changes.problem = WithoutFullStop(std::move(*earlier.problem));
        return changes;
    }
    const EarlierAnswers none;
    // Runs over the shorter of rows and places.
    for (std::size_t i = 0; i < job.rows.size() && i < job.places.size(); ++i) {
        const auto found = earlier.sites.find(job.rows[i].cells[kColumnSite]);
        // A site with no earlier answers is compared against an empty set, and only rows with at
        // least one change are kept.
        std::vector<CellChange> cells = ChangesOfRow(job.rows[i], found == earlier.sites.end() ? none : found->second);
        if (!cells.empty())
            changes.rows.push_back({job.places[i], std::move(cells)});
    }
    // Replaces the alerts set at the top, so the startedAt written there counts only on the early
    // return above.
    changes.alerts = EvaluateAlerts(job.alerts, job.rows, earlier.sites, job.startedAt);
    HoldRankingAlerts(changes.alerts, JudgePass(job.alerts.suspectShare, job.rows, earlier.sites));
    return changes;
}

}  // namespace tarvelo
