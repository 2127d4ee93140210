#pragma once

#include <cstddef>
#include <string_view>

namespace tarvelo {

// The length of the GBK character at byte `at`: 2 for a lead byte 0x81..0xFE followed by
// a trail byte 0x40..0xFE other than 0x7F, else 1 (as the converter reads it). Valid for
// 0 <= at < text.size(); at or past the end no character starts, and the length is 0.
std::size_t GbkCharacterLength(std::string_view text, std::size_t at);

// The first occurrence of `piece` at or after `from` that begins on a character boundary,
// or npos. A byte search could find "|" (0x7C) as the second byte of a character such
// as 亅 (81 7C) and cut that character in half. Valid for 0 <= from <= text.size(); a
// `from` past the end finds nothing, not even an empty piece.
std::size_t FindGbkText(std::string_view text, std::string_view piece, std::size_t from = 0);

}  // namespace tarvelo
