#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvelo {

// How the letters of a marker match the source.
enum class LetterCase {
    kIgnoreAscii,  // ASCII letters match either case; every other byte matches exactly
    kExact,        // every byte matches exactly
};

// The bytes of `source` between the first `startMarker` found from the 1-based
// `startPosition` and the first `endMarker` after it; the empty text when either is
// missing. In both markers "#引号" (GBK) stands for a double quote. An empty marker
// gives the empty text. Any `startPosition` is valid: below 1 it counts as 1, and past
// the last byte nothing is found.
std::string ExtractBetween(std::string_view source, std::string_view startMarker, std::string_view endMarker,
                           int startPosition = 1, LetterCase letterCase = LetterCase::kIgnoreAscii);

// The 1-based position of the first `needle` in `source` at or after `startPosition`, or
// -1. No placeholder is replaced. An empty needle is never found. Any `startPosition`
// is valid: below 1 it counts as 1, and past the last byte nothing is found.
std::ptrdiff_t FindText(std::string_view source, std::string_view needle, std::ptrdiff_t startPosition = 1,
                        LetterCase letterCase = LetterCase::kExact);

}  // namespace tarvelo
