#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "query/query_engine.h"

namespace tarvelo {

// Keeps the engine's runs in a history store: each run becomes a pass of the store,
// each finished row a recorded row. Every call hands its work to the store's queue and
// returns; a worker never waits for the disk.
class HistoryRecorder final : public QueryObserver {
public:
    using UtcClock = std::function<std::chrono::system_clock::time_point()>;

    // `switches` are read when a pass starts, for the look-ups it has ticked. Both must
    // outlive the recorder. `now` gives the UTC times recorded; the system clock when
    // empty.
    HistoryRecorder(HistoryStore& store, const LookupSwitches& switches, UtcClock now = {});

    void PassStarted(std::int64_t pass, PassKind kind, int threadLimit) override;
    void RowFinished(std::int64_t pass, int row, const RowSnapshot& snapshot) override;
    void PassEnded(std::int64_t pass) override;

    // Call just before the engine is told to stop its passes: the passes running now
    // will not have visited all their rows, so they are left without an end, which the
    // history reads as cut short. Passes started later are recorded as usual.
    void MarkRunningPassesCutShort();

    // The store's pass the engine's running `pass` is recorded as, or kNoPass.
    HistoryStore::PassId StorePassOf(std::int64_t pass);

    // The list the engine's passes run over: a pass over all its rows records the file
    // (as PassListFile names it) and the rows' key, so it can be continued if cut short.
    // `rows` must outlive the recorder.
    void SetSiteList(std::string listFile, const RowStore& rows);
    // The next pass over all rows carries on `recordedPass` of the history instead of
    // beginning a new one; `finishedRows` are the rows it had finished.
    void ContinueNextPass(std::int64_t recordedPass, std::vector<RowSnapshot> finishedRows);

private:
    struct RecordedPass {
        HistoryStore::PassId id = HistoryStore::kNoPass;
        bool cutShort = false;
    };

    std::chrono::system_clock::time_point Now() const;

    HistoryStore& store_;
    const LookupSwitches& switches_;
    const UtcClock now_;

    std::mutex mutex_;
    std::map<std::int64_t, RecordedPass> passes_;  // engine pass -> store pass, while running
    std::string listFile_;
    const RowStore* rows_ = nullptr;
    struct PendingContinuation {
        std::int64_t recordedPass = 0;
        std::vector<RowSnapshot> finishedRows;
    };
    std::optional<PendingContinuation> continuation_;
};

}  // namespace tarvelo
