/*
 * Turns the engine's observer calls into history store calls. While an engine pass runs, passes_
 * maps its id to a store pass, and each finished row is recorded under that store pass. mutex_
 * guards the map, the list file, the rows pointer and the pending continuation, since calls may
 * come from several threads; calls to the store are made outside the lock. A pass over all rows
 * either begins a new store pass keyed by the list or, after ContinueNextPass, carries on an
 * earlier one. MarkRunningPassesCutShort makes running passes end without EndPass.
 */
#include "history/history_recorder.h"

#include <array>
#include <utility>
#include <vector>

#include "history/pass_continuation.h"

namespace tarvelo {

HistoryRecorder::HistoryRecorder(HistoryStore& store, const LookupSwitches& switches, UtcClock now)
    : store_(store)
    , switches_(switches)
    , now_(std::move(now))
{
}

std::chrono::system_clock::time_point HistoryRecorder::Now() const
{
    // An empty clock falls back to the system clock.
    return now_ ? now_() : std::chrono::system_clock::now();
}

void HistoryRecorder::PassStarted(std::int64_t pass, PassKind kind, int threadLimit)
{
    PassInfo info;
    info.startedAt = Now();
    info.threadLimit = threadLimit;
    // The boxes as they stand when the pass starts; one unticked during the pass still
    // counts, since the rows handed out before it ran its look-up.
    for (const Lookup lookup : kAllLookups) {
        if (switches_[lookup].load())
            info.lookups.push_back(lookup);
    }
    std::optional<PendingContinuation> continued;
    const RowStore* rows = nullptr;
    // Only a pass over all rows takes up a pending continuation or records the list. Other passes
    // leave continuation_ waiting for the next all-rows pass.
    if (kind == PassKind::kAllRows) {
        std::lock_guard lock(mutex_);
        // exchange empties the continuation, so only one pass ever uses it.
        continued = std::exchange(continuation_, std::nullopt);
        rows = rows_;
        info.listFile = listFile_;
    }
    // The list key is kept only for a new pass over a list that has been set. A continued pass, or
    // one with no list, records no list file.
    if (rows && !continued)
        info.listKey = SiteListKey(*rows);
    else
        info.listFile.clear();
    const HistoryStore::PassId id =
        continued ? store_.ContinuePass(continued->recordedPass, continued->finishedRows) : store_.BeginPass(info);
    std::lock_guard lock(mutex_);
    passes_[pass] = RecordedPass{id};
}

void HistoryRecorder::RowFinished(std::int64_t pass, int row, const RowSnapshot& snapshot)
{
    const auto finishedAt = Now();
    HistoryStore::PassId id = HistoryStore::kNoPass;
    {
        std::lock_guard lock(mutex_);
        // A row of a pass begun before the recorder was set still belongs in the
        // history, only without a pass.
        if (const auto found = passes_.find(pass); found != passes_.end())
            id = found->second.id;
    }
    // The time is taken before the lock, and the store is called after it is released.
    store_.RecordRow(id, row, snapshot, finishedAt);
}

HistoryStore::PassId HistoryRecorder::StorePassOf(std::int64_t pass)
{
    std::lock_guard lock(mutex_);
    const auto found = passes_.find(pass);
    return found == passes_.end() ? HistoryStore::kNoPass : found->second.id;
}

// The entry is removed under the lock, and an unknown pass is ignored. A pass marked cut short is
// forgotten without EndPass, so the store keeps it without an end.
void HistoryRecorder::PassEnded(std::int64_t pass)
{
    const auto endedAt = Now();
    RecordedPass ended;
    {
        std::lock_guard lock(mutex_);
        const auto found = passes_.find(pass);
        if (found == passes_.end())
            return;
        ended = found->second;
        passes_.erase(found);
    }
    if (!ended.cutShort)
        store_.EndPass(ended.id, endedAt);
}

// Only a pointer to rows is kept; it is read when the next all-rows pass starts.
void HistoryRecorder::SetSiteList(std::string listFile, const RowStore& rows)
{
    std::lock_guard lock(mutex_);
    listFile_ = std::move(listFile);
    rows_ = &rows;
}

// A later call replaces any continuation still pending.
void HistoryRecorder::ContinueNextPass(std::int64_t recordedPass, std::vector<RowSnapshot> finishedRows)
{
    std::lock_guard lock(mutex_);
    continuation_ = PendingContinuation{recordedPass, std::move(finishedRows)};
}

// Marks only the passes in the map now. Passes started afterwards get a fresh RecordedPass, whose
// cutShort is false.
void HistoryRecorder::MarkRunningPassesCutShort()
{
    std::lock_guard lock(mutex_);
    for (auto& [pass, recorded] : passes_)
        recorded.cutShort = true;
}

}  // namespace tarvelo
