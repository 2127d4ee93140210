#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "settings/settings.h"
#include "web/clock.h"
#include "web/host_backoff.h"

namespace tarvelo {

class HostPacer;

// How a request ended, as far as pacing and back-off care.
enum class RequestEnd {
    kAnswered,  // the service gave the page asked for (or a genuine "not there")
    kBlocked,   // a verification, captcha or refusal page
    kFailed,    // no verdict on the service: the network failed, the transfer was cut
};

// Told when a request starts waiting out a host's pause, with the pause's end; once per
// pause, so a row can say why it waits.
using PauseNotice = std::function<void(Clock::TimePoint until)>;

// The right to send one request to a host now. Move-only; gives its place back when it
// goes, if Finish was not called.
class HostTurn {
public:
    HostTurn() = default;
    HostTurn(HostTurn&& other) noexcept;
    HostTurn& operator=(HostTurn&& other) noexcept;
    HostTurn(const HostTurn&) = delete;
    HostTurn& operator=(const HostTurn&) = delete;
    ~HostTurn();

    // False for a turn that was cancelled before it came.
    explicit operator bool() const { return pacer_ != nullptr; }
    Clock::TimePoint StartedAt() const { return startedAt_; }

    // The request is going out now (its connection is up). The host's gap counts from
    // here, not from the turn, so the time it took to get going cannot shorten the gap
    // the host sees. Only the first call counts.
    void MarkSent();

    // The request ended: its place is free, and the back-off learns how it went.
    void Finish(RequestEnd end);

private:
    friend class HostPacer;
    struct HostQueue;
    HostTurn(HostPacer* pacer, HostQueue* queue, std::string host, Clock::TimePoint startedAt);

    HostPacer* pacer_ = nullptr;
    HostQueue* queue_ = nullptr;  // null for a host without pacing
    std::string host_;
    Clock::TimePoint startedAt_{};
    Clock::Duration gap_{};         // this turn's gap, jitter included
    std::uint64_t sendTicket_ = 0;  // non-zero while the next turn waits for this one's send
    bool marked_ = false;
};

// One shared scheduler per host for all workers: the starts of two requests to a host
// are at least its gap apart (plus a random 0..jitter drawn per gap), no more than its
// cap are in flight, and nothing starts while the host is paused by the back-off. A
// turn sent through SendWithBackoff holds the next turn until it is marked sent (or
// ends, or kSendWaitLimit passes), and its gap then counts from the send.
// Waiting requests start in the order they asked. A waiting thread holds no lock of
// the pacer's while it sleeps, and its cancel check is asked at least every 100 ms. A
// host without a table in the settings costs a map lookup and the back-off's check.
class HostPacer {
public:
    // `hosts` as in Settings (lower-case names); `seed` fixes the jitter for tests.
    HostPacer(const std::map<std::string, HostPacing>& hosts, HostBackoff& backoff, Clock& clock,
              std::uint64_t seed = std::random_device{}());
    ~HostPacer();
    HostPacer(const HostPacer&) = delete;
    HostPacer& operator=(const HostPacer&) = delete;

    // How long a turn not yet sent holds up the next one: a connection that slow (a
    // dead proxy, say) must not stall every request to the host.
    static constexpr std::chrono::seconds kSendWaitLimit{2};

    // Waits for the turn of a request to `host` and takes it; an empty turn when
    // `cancelled` said so first.
    HostTurn Acquire(std::string_view host, const CancelCheck& cancelled = {}, const PauseNotice& paused = {});

    struct Sent {
        RequestEnd end = RequestEnd::kFailed;
        int sends = 0;
        bool cancelled = false;  // a turn never came; `end` is the last send's, if any
    };
    // One request with the back-off's patience: `send` runs in a turn of its own, which
    // it marks sent when its bytes go out; when it ends blocked it runs again after the
    // pause, up to the back-off's Tries() sends in all. Returns how the last send ended:
    // kBlocked after the last try.
    Sent SendWithBackoff(std::string_view host, const std::function<RequestEnd(HostTurn& turn)>& send,
                         const CancelCheck& cancelled = {}, const PauseNotice& paused = {});

    // Requests to `host` waiting for their turn now (always 0 for a host without pacing).
    std::size_t Waiting(std::string_view host) const;

    // For the window title: whether `host` is paused, and until when.
    std::optional<Clock::TimePoint> PausedUntil(std::string_view host) const { return backoff_.PausedUntil(host); }
    std::vector<HostPause> Pauses() const { return backoff_.Pauses(); }

private:
    friend class HostTurn;
    using HostQueue = HostTurn::HostQueue;

    HostTurn TakeTurn(std::string_view host, const CancelCheck& cancelled, const PauseNotice& paused,
                      bool holdsNextUntilSent);
    bool WaitOutPause(const std::string& host, const CancelCheck& cancelled, const PauseNotice& paused);
    void Release(HostTurn& turn);

    HostBackoff& backoff_;
    Clock& clock_;
    // Made once and never changed, so a lookup needs no lock.
    std::unordered_map<std::string, std::unique_ptr<HostQueue>> queues_;
};

}  // namespace tarvelo
