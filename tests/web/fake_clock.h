#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "web/clock.h"

namespace tarvelo::test {

// A clock that moves only when the test moves it. Sleepers wake when it passes their
// deadline; a test finds out what they wait for through NextDeadline, so it can step
// from one event to the next without ever sleeping itself.
class FakeClock final : public Clock {
public:
    FakeClock() = default;

    TimePoint Now() const override
    {
        std::lock_guard lock(mutex_);
        return now_;
    }

    bool SleepUntil(TimePoint deadline, const CancelCheck& cancelled) override
    {
        std::unique_lock lock(mutex_);
        const auto me = sleepers_.emplace(deadline, 0);
        changed_.notify_all();
        for (;;) {
            if (now_ >= deadline) {
                sleepers_.erase(me);
                changed_.notify_all();
                return true;
            }
            if (IsCancelled(cancelled)) {
                sleepers_.erase(me);
                changed_.notify_all();
                return false;
            }
            // The cancel check is not a signal; looking again often enough stands for it.
            changed_.wait_for(lock, std::chrono::milliseconds(2));
        }
    }

    void Advance(Duration by) { AdvanceTo(Now() + by); }

    void AdvanceTo(TimePoint to)
    {
        std::lock_guard lock(mutex_);
        if (to > now_)
            now_ = to;
        changed_.notify_all();
    }

    // Threads asleep for a deadline still ahead; one woken but not yet running again
    // is not among them.
    std::size_t SleepersAhead() const
    {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::distance(sleepers_.upper_bound(now_), sleepers_.end()));
    }

    // The earliest deadline still ahead that a thread sleeps for.
    std::optional<TimePoint> EarliestAhead() const
    {
        std::lock_guard lock(mutex_);
        const auto ahead = sleepers_.upper_bound(now_);
        if (ahead == sleepers_.end())
            return std::nullopt;
        return ahead->first;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Far from the epoch, so "before anything happened" is a time like any other.
    TimePoint now_ = TimePoint() + std::chrono::hours(1000);
    std::multimap<TimePoint, int> sleepers_;
};

// Waits, a few seconds at most, for `condition`; false when it never came.
inline bool Eventually(const std::function<bool()>& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits, a few seconds at most, for `future`. When it is not ready, moves `clock` far
// ahead so that whatever sleeps on it ends: the test then fails instead of hanging.
template <typename T>
bool ReadySoon(std::future<T>& future, FakeClock& clock)
{
    if (future.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return true;
    clock.Advance(std::chrono::hours(100'000));
    return false;
}

}  // namespace tarvelo::test
