#pragma once

#include <cstddef>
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

// The 1-based position of the first `needle` in `source` at or after `startPosition`, or
// -1. Exact bytes unless `caseSensitive` is false, then with the same ASCII-only folding
// as ExtractBetween. No placeholder is replaced. An empty needle is never found.
std::ptrdiff_t FindText(std::string_view source, std::string_view needle,
                        std::ptrdiff_t startPosition = 1, bool caseSensitive = true);

}  // namespace tarvelo
