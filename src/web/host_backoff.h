#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "settings/settings.h"
#include "web/clock.h"

namespace tarvelo {

// A host's pause, for the window title.
struct HostPause {
    std::string host;
    Clock::TimePoint until;
};

// Waiting out a block instead of hammering: once a request to a host ends blocked,
// every request to it pauses for the first pause, doubled on each further block up to
// the longest pause; an answered request makes the next pause the first one again
// (the pause under way still runs out). Reports about a request sent before (or as) the
// latest pause began belong to the block that started it and change nothing, so
// that parallel requests caught by one block count once. Thread-safe.
class HostBackoff {
public:
    HostBackoff(const BackoffSettings& settings, Clock& clock);

    bool Enabled() const { return settings_.enabled; }
    // Sends of one request while it ends blocked; 1 with the back-off off.
    int Tries() const { return settings_.enabled ? settings_.tries : 1; }

    // A request to `host` that started at `startedAt` ended blocked, or answered.
    void ReportBlocked(std::string_view host, Clock::TimePoint startedAt);
    void ReportAnswered(std::string_view host, Clock::TimePoint startedAt);

    // When the pause of `host` ends, or nothing when it is not paused now.
    std::optional<Clock::TimePoint> PausedUntil(std::string_view host) const;

    // Every host paused now, the soonest end first.
    std::vector<HostPause> Pauses() const;

private:
    struct HostState {
        Clock::TimePoint began = Clock::TimePoint::min();  // when the latest pause began
        Clock::TimePoint until = Clock::TimePoint::min();
        int blocks = 0;  // blocks since the last answer
    };

    BackoffSettings settings_;
    Clock& clock_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, HostState> hosts_;  // lower-case names
};

}  // namespace tarvelo
