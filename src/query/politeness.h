#pragma once

#include <functional>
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

// What one row's requests go through, handed to its look-ups: its share of the engine's
// politeness, the proxy the row was given, when to give up waiting, whom to tell about
// a pause, and the context every request of the row is fetched with (the row's proxy
// and cancel). Default made, its requests go out at once and directly, uncancelled.
// Used by one thread at a time.
class RowPoliteness {
public:
    RowPoliteness() = default;
    RowPoliteness(Politeness* politeness, std::optional<ProxyAssignment> proxy, const FetchCancel* cancel,
                  CancelCheck cancelled, PauseNotice paused);

    // Reads one page of a look-up: waits for the host's turn, fetches through the row's
    // proxy, and when the service blocks it, pauses the host and sends it again, as the
    // settings say; the proxy and the back-off learn how it went. Each response is
    // judged once, and the last one comes back with its verdict.
    JudgedPage ReadPage(Service service, const std::string& url, const PageFetch& fetch);

private:
    Politeness* politeness_ = nullptr;
    std::optional<ProxyAssignment> proxy_;
    CancelCheck cancelled_;
    PauseNotice paused_;
    FetchContext context_;
};

}  // namespace tarvelo
