#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarvelo::test {

// Holds fixture responses until the test lets them go. The wait is bounded, so a test
// that fails before opening it still ends.
class Gate {
public:
    explicit Gate(std::chrono::seconds longest = std::chrono::seconds(20)) : longest_(longest) {}

    void Wait()
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, longest_, [this] { return open_; });
    }
    void Open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    const std::chrono::seconds longest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace tarvelo::test
