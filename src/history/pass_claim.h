#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tarvelo {

// Whether the process `pid`, which marked a pass as taken at `markedAtMs` (ms since
// 1970), is still the one that took it.
using CarrierCheck = std::function<bool(std::int64_t pid, std::int64_t markedAtMs)>;

// The rule for a mark left by another process: it holds while a process of that id runs
// and started before the mark was set. A process that is gone, or a later one that took
// over its id, leaves a stale mark that the next run may take over.
bool CarrierIsAlive(std::int64_t pid, std::int64_t markedAtMs);

// What became of taking a cut-short pass on.
struct PassClaim {
    enum class Result {
        kTaken,         // marked as this process's own, in the same transaction that checked it
        kTakenByOther,  // another live process carries it on (`carrier`)
        kGone,          // it ended, or a newer pass over its list began, since it was planned
        kUnmarked,      // the history's layout keeps no mark yet: carried on unmarked
        kProblem,       // the history could not be read or written (`problem`, UTF-8)
    };
    Result result = Result::kTaken;
    std::int64_t carrier = 0;
    std::string problem;
};

// Marks pass `passId` of `database` as carried on by `pid` at `now`, when it is still the
// last pass over its list, still cut short, and no other live process (`alive`) carries
// it on; checked and marked in one write transaction, so of two runs only one takes it.
// A mark of `pid`'s own is taken again.
PassClaim ClaimPass(const std::filesystem::path& database, std::int64_t passId, std::int64_t pid,
                    std::chrono::system_clock::time_point now, const CarrierCheck& alive = CarrierIsAlive);

// Gives up `pid`'s mark on `passId`, for a run that took the pass and then did not carry
// it on. Nothing when another process's mark is there.
void ReleasePass(const std::filesystem::path& database, std::int64_t passId, std::int64_t pid);

}  // namespace tarvelo
