#pragma once

#include <optional>
#include <string_view>

namespace tarvelo {

// The number in a count cell (GBK) such as "约1,230", "5,670" or "1.2万"; nothing when
// the text holds no number.
std::optional<double> ParseCount(std::string_view textGbk);

// The same, but only for a cell that is a number and nothing else (an optional "约",
// separators, a fraction, 万 or 亿, spaces around): "3" or "1,200" but not "3 级".
std::optional<double> ParseWholeNumber(std::string_view textGbk);

}  // namespace tarvelo
