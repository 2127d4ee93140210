#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "web/clock.h"

namespace tarvelo {

// The proxy a row's requests all go through, so that its cookies stay with one address.
struct ProxyAssignment {
    static constexpr std::size_t kDirect = static_cast<std::size_t>(-1);

    std::size_t index = kDirect;  // in the settings' list; kDirect without proxies
    // The URL for the transfer, password included; empty means "no proxy" (libcurl's
    // CURLOPT_PROXY "" also keeps proxies named in the environment away).
    std::string url;
    std::string shownAs;  // the URL with its password masked, for people and logs

    bool Direct() const { return index == kDirect; }
};

// A proxy's state, for display.
struct ProxyStatus {
    std::string shownAs;
    int failuresInARow = 0;
    std::optional<Clock::TimePoint> restingUntil;
};

// The proxies of the settings, handed out to rows round robin over those not resting.
// A proxy rests after `restAfterFailures` failures in a row or one block; reports
// about it while it rests change nothing, and it comes back with a clean count. When
// all rest, a row waits for the first to come back. Proxies come only from the
// settings, never from the environment; no text it gives out holds a password.
// Thread-safe.
class ProxyPool {
public:
    ProxyPool(const ProxySettings& settings, Clock& clock);

    bool Empty() const { return proxies_.empty(); }
    std::size_t Size() const { return proxies_.size(); }

    // The proxy for a new row: a direct assignment at once when there are no proxies,
    // nothing when `cancelled` said so while all proxies rested.
    std::optional<ProxyAssignment> AssignForRow(const CancelCheck& cancelled = {});

    // How a request through proxy `index` went. A direct assignment's reports are ignored.
    void ReportSuccess(std::size_t index);
    void ReportFailure(std::size_t index);
    void ReportBlocked(std::size_t index);

    bool IsResting(std::size_t index) const;
    std::vector<ProxyStatus> Statuses() const;

private:
    struct Proxy {
        std::string url;
        std::string shownAs;
        int failuresInARow = 0;
        Clock::TimePoint restingUntil = Clock::TimePoint::min();
    };

    bool RestingNow(const Proxy& proxy, Clock::TimePoint now) const { return proxy.restingUntil > now; }
    void Rest(Proxy& proxy, Clock::TimePoint now);

    Clock& clock_;
    int restAfterFailures_;
    std::chrono::seconds rest_;
    mutable std::mutex mutex_;
    std::vector<Proxy> proxies_;  // fixed at construction
    std::size_t next_ = 0;        // where the round robin looks first
};

}  // namespace tarvelo
