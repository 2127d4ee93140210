#pragma once

#include <chrono>
#include <optional>

namespace tarvelo {

// One value of a site at one pass; no value where the check gave none (failed, blocked,
// or a text without a number), which a chart draws as a gap, never as a zero.
struct SeriesPoint {
    std::chrono::system_clock::time_point at;  // when the pass started
    std::optional<double> value;
};

}  // namespace tarvelo
