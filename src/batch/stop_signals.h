#pragma once

#include <atomic>
#include <csignal>
#include <thread>

namespace tarvelo {

// Turns SIGINT and SIGTERM into a request to stop that the run polls. The handler only
// writes the signal's number to a pipe; a watcher thread reads it and records the
// first one. A second signal ends the process at once, as the default action would, for
// a user who will not wait. One instance at a time: the handlers are process-wide.
class StopSignals {
public:
    StopSignals();
    // Restores the previous handlers and ends the watcher.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first signal received, or 0.
    int Received() const { return received_.load(); }

private:
    void Watch();

    int pipe_[2] = {-1, -1};
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
    std::atomic<int> received_{0};
    std::thread watcher_;
};

// The exit status of a run ended by `signal`: 128 + its number (130 for SIGINT).
constexpr int ExitStatusForSignal(int signal)
{
    return 128 + signal;
}

}  // namespace tarvelo
