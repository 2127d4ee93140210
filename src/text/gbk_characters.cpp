#include "text/gbk_characters.h"

namespace tarvelo {

std::size_t GbkCharacterLength(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return 0;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x81 || lead == 0xFF || at + 1 >= text.size())
        return 1;
    const auto trail = static_cast<unsigned char>(text[at + 1]);
    return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

std::size_t FindGbkText(std::string_view text, std::string_view piece, std::size_t from)
{
    if (from > text.size())
        return std::string_view::npos;
    if (piece.empty())
        return from;
    // Boundaries are only known walking from the start, but ASCII bytes (below 0x80)
    // always end a character, so the walk may begin after the last one before `from`.
    std::size_t at = from;
    while (at > 0 && static_cast<unsigned char>(text[at - 1]) >= 0x80)
        --at;
    // The loop's bound keeps `at` below the end, where every character is at least one byte.
    for (; piece.size() <= text.size() - at; at += GbkCharacterLength(text, at)) {
        if (at >= from && text.compare(at, piece.size(), piece) == 0)
            return at;
    }
    return std::string_view::npos;
}

}  // namespace tarvelo
