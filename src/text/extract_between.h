#pragma once

#include <string>
#include <string_view>

namespace tarvelo {

// The bytes of `source` between the first `startMarker` found from the 1-based
// `startPosition` and the first `endMarker` after it; the empty text when either is
// missing. In both markers "#引号" (GBK) stands for a double quote. Unless
// `caseSensitive`, ASCII letters match either case; every other byte matches exactly.
// An empty marker gives the empty text.
std::string ExtractBetween(std::string_view source, std::string_view startMarker,
                           std::string_view endMarker, int startPosition = 1,
                           bool caseSensitive = false);

}  // namespace tarvelo
