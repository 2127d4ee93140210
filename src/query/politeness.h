#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "query/page_verdict.h"
#include "settings/settings.h"
#include "web/clock.h"
#include "web/fetch.h"
#include "web/host_backoff.h"
#include "web/host_pacer.h"
#include "web/proxy_pool.h"

namespace tarvelo {

// The services' patience as the settings ask for it, shared by every worker of an
// engine: per-host pacing, back-off after a block, and the proxies.
class Politeness {
public:
    explicit Politeness(const Settings& settings, Clock& clock = ProcessClock());
    Politeness(const Politeness&) = delete;
    Politeness& operator=(const Politeness&) = delete;

    HostPacer& Pacer() { return pacer_; }
    ProxyPool& Proxies() { return proxies_; }
    HostBackoff& Backoff() { return backoff_; }
    Clock& TheClock() { return clock_; }

private:
    Clock& clock_;
    HostBackoff backoff_;
    HostPacer pacer_;
    ProxyPool proxies_;
};

// What one row's fetches go through on a worker's thread while it lives: its share of
// the engine's politeness, the proxy the row was given, when to give up waiting, and
// whom to tell about a pause. Without one, fetches go out at once and directly.
class ScopedRowPoliteness {
public:
    ScopedRowPoliteness(Politeness* politeness, std::optional<ProxyAssignment> proxy, CancelCheck cancelled,
                        PauseNotice paused);
    ~ScopedRowPoliteness();
    ScopedRowPoliteness(const ScopedRowPoliteness&) = delete;
    ScopedRowPoliteness& operator=(const ScopedRowPoliteness&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
    State* previous_;
};

// Fetches one page with the context it is given.
using PageFetch = std::function<FetchResponse(const FetchContext& context)>;

// Sends one request of a look-up through the row's politeness: it waits for the host's
// turn, goes through the row's proxy, and when the service blocks it, pauses the host
// and sends it again, as the settings say; the proxy and the back-off learn how it went.
// Without a row politeness on this thread it is `fetch` alone, directly.
FetchResponse FetchPolitely(Service service, const std::string& url, const PageFetch& fetch);

}  // namespace tarvelo
