#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "changes/pass_changes.h"
#include "settings/settings.h"
#include "sitelist/row_store.h"
#include "web/fetch_cancel.h"
#include "web/fetch_context.h"
#include "web/webhook_post.h"

namespace tarvelo {

class HistoryStore;

// What a finished pass is compared from: its rows, by place, and when it began.
struct ChangesJob {
    std::vector<int> places;  // 0-based in the list, one per row
    std::vector<RowSnapshot> rows;
    std::chrono::system_clock::time_point startedAt;
    AlertSettings alerts;
    // The pass in the history store, which records a suspect one as such; 0 for none.
    std::int64_t historyPass = 0;
};

// Works out what passes changed, one after another on a thread of its own, so that
// neither the face's thread (a window's) nor a worker ever waits for the history's file
// or a webhook. What it finds waits in order until the face takes it.
class ChangeFinder {
public:
    using WebhookPoster =
        std::function<WebhookResult(std::string_view url, std::string_view body, const FetchContext& context)>;
    // A pass's changes, or the outcome of the POST of its alerts.
    using Found = std::variant<PassChanges, WebhookResult>;

    // `history`, when given, is waited for (a bounded time) so an earlier pass's last rows
    // are in the file before it is read; it must outlive the finder.
    ChangeFinder(std::filesystem::path database, HistoryStore* history, WebhookPoster post);
    // Drops the jobs not begun, cancels a POST under way (a window being closed must not
    // wait out an unreachable webhook's time-outs) and waits for the job under way, which
    // the history's read bound.
    ~ChangeFinder();
    ChangeFinder(const ChangeFinder&) = delete;
    ChangeFinder& operator=(const ChangeFinder&) = delete;

    void Submit(ChangesJob job);
    // What was found since the last call, in order.
    std::vector<Found> Take();
    // Waits up to `wait` for every job handed over to be done (its POST too). True when
    // none is left.
    bool WaitUntilDone(std::chrono::milliseconds wait);

private:
    void Run();
    PassChanges Compare(const ChangesJob& job) const;

    const std::filesystem::path database_;
    HistoryStore* const history_;
    const WebhookPoster post_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ChangesJob> jobs_;
    std::vector<Found> found_;
    bool busy_ = false;  // a job is under way
    bool stopping_ = false;
    std::thread thread_;  // started with the first job

    struct Closing final : FetchCancel {
        std::atomic<bool> closing{false};
        bool Cancelled() const override { return closing.load(); }
    };
    Closing closing_;
};

}  // namespace tarvelo
