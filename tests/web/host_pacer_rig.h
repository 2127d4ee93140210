#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "web/clock.h"
#include "web/fake_clock.h"
#include "web/host_backoff.h"
#include "web/host_pacer.h"

// What the pacer's suites share: one paced host behind a pacer on a fake clock.
namespace tarvelo::pacer_test {

inline constexpr std::string_view kHost = "www.baidu.com";
inline const BackoffSettings kBackoffOff{false, 30, 600, 3};

inline Clock::Duration Ms(long long ms)
{
    return std::chrono::milliseconds(ms);
}

// A pacer over one paced host, on a fake clock.
struct Rig {
    explicit Rig(HostPacing hostPacing, BackoffSettings backoffSettings = kBackoffOff)
        : pacing(hostPacing)
        , backoff(backoffSettings, clock)
        , pacer({{std::string(kHost), pacing}}, backoff, clock, 7)
    {
    }

    HostPacing pacing;
    test::FakeClock clock;
    HostBackoff backoff;
    HostPacer pacer;
};

}  // namespace tarvelo::pacer_test
