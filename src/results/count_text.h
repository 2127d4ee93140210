#pragma once

#include <optional>
#include <string_view>

namespace tarvelo {

// The number in a count cell (GBK), only when the whole cell is written as the pages
// write a number: an optional "约", digits either plain or in groups of three split by
// commas, an optional fraction, an optional 万 or 亿, blanks and tags around ("约1,230",
// "5,670", "1.2万", "<b>7</b>"). Anything else ("约x7y", "约2013年1月", "3 级",
// "100~200") is text, not a number: nothing.
std::optional<double> ParseCount(std::string_view textGbk);

}  // namespace tarvelo
