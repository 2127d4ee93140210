#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace tarvelo {

// Asked by a waiting thread whether to give up; an empty check never says so.
using CancelCheck = std::function<bool()>;

inline bool IsCancelled(const CancelCheck& cancelled)
{
    return cancelled && cancelled();
}

// How often a waiting thread asks its cancel check, so that a stopped pass never
// waits out a long gap or pause.
inline constexpr std::chrono::milliseconds kCancelPoll{100};

// The time the request schedulers wait on. Production uses the steady clock; tests
// drive a fake one, so no test sleeps and measures.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    virtual TimePoint Now() const = 0;

    // Returns true once `deadline` has come, or false as soon as `cancelled` says so;
    // `cancelled` is asked at least every kCancelPoll. Holds no lock of the caller's.
    virtual bool SleepUntil(TimePoint deadline, const CancelCheck& cancelled) = 0;
};

class SteadyClock final : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }

    bool SleepUntil(TimePoint deadline, const CancelCheck& cancelled) override
    {
        for (;;) {
            if (IsCancelled(cancelled))
                return false;
            const TimePoint now = Now();
            if (now >= deadline)
                return true;
            std::this_thread::sleep_for(std::min<Duration>(deadline - now, kCancelPoll));
        }
    }
};

// The process's one steady clock, for schedulers that are given no other.
inline Clock& ProcessClock()
{
    static SteadyClock clock;
    return clock;
}

}  // namespace tarvelo
