#pragma once

#include <array>
#include <atomic>
#include <cstddef>

#include "results/outcome.h"

namespace tarvelo {

// The look-up switches, one per Lookup (收录反链, 快照, 权重流量, 网站ip, 关键字排名),
// mirrored from the window's check boxes and the batch's options. Each starts ticked.
// Workers read a switch at the moment they reach its step.
class LookupSwitches {
public:
    LookupSwitches()
    {
        for (std::atomic<bool>& on : on_)
            on.store(true);
    }
    LookupSwitches(const LookupSwitches&) = delete;
    LookupSwitches& operator=(const LookupSwitches&) = delete;

    std::atomic<bool>& operator[](Lookup lookup) { return on_[static_cast<std::size_t>(lookup)]; }
    const std::atomic<bool>& operator[](Lookup lookup) const { return on_[static_cast<std::size_t>(lookup)]; }

private:
    std::array<std::atomic<bool>, kLookupCount> on_;
};

}  // namespace tarvelo
