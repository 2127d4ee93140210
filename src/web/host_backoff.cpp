#include "web/host_backoff.h"

#include <algorithm>
#include <tuple>

namespace tarvelo {

HostBackoff::HostBackoff(const BackoffSettings& settings, Clock& clock) : settings_(settings), clock_(clock) {}

void HostBackoff::ReportBlocked(std::string_view host, Clock::TimePoint startedAt)
{
    if (!settings_.enabled)
        return;
    const Clock::TimePoint now = clock_.Now();
    std::lock_guard lock(mutex_);
    HostState& state = hosts_[ToLowerAscii(host)];
    if (startedAt <= state.began)
        return;
    // Doubling stops at the longest pause, long before the shift could overflow.
    const long long first = settings_.firstPauseS;
    const long long longest = settings_.maxPauseS;
    const long long pause = std::min(longest, first << std::min(state.blocks, 20));
    state.began = now;
    state.until = std::max(state.until, now + std::chrono::seconds(pause));
    state.blocks = std::min(state.blocks + 1, 20);
}

void HostBackoff::ReportAnswered(std::string_view host, Clock::TimePoint startedAt)
{
    if (!settings_.enabled)
        return;
    std::lock_guard lock(mutex_);
    const auto found = hosts_.find(ToLowerAscii(host));
    if (found == hosts_.end() || startedAt <= found->second.began)
        return;
    found->second.blocks = 0;
}

std::optional<Clock::TimePoint> HostBackoff::PausedUntil(std::string_view host) const
{
    if (!settings_.enabled)
        return std::nullopt;
    const Clock::TimePoint now = clock_.Now();
    std::lock_guard lock(mutex_);
    if (hosts_.empty())
        return std::nullopt;
    const auto found = hosts_.find(ToLowerAscii(host));
    if (found == hosts_.end() || found->second.until <= now)
        return std::nullopt;
    return found->second.until;
}

std::vector<HostPause> HostBackoff::Pauses() const
{
    const Clock::TimePoint now = clock_.Now();
    std::vector<HostPause> pauses;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [host, state] : hosts_) {
            if (state.until > now)
                pauses.push_back({host, state.until});
        }
    }
    std::sort(pauses.begin(), pauses.end(), [](const HostPause& a, const HostPause& b) {
        return std::tie(a.until, a.host) < std::tie(b.until, b.host);
    });
    return pauses;
}

}  // namespace tarvelo
