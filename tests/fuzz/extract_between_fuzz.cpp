// ExtractBetween and FindText against a plain byte-by-byte search, for any markers,
// start position and letter case.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "text/extract_between.h"

namespace {

using tarvelo::LetterCase;
using tarvelo::fuzz::Check;

constexpr std::string_view kQuotePlaceholder = "#\xd2\xfd\xba\xc5";  // #引号

// Only ASCII A–Z fold, by adding 32 to reach lowercase. Every other byte, GBK bytes included, must
// match exactly.
char Fold(char c, LetterCase letterCase)
{
    return letterCase == LetterCase::kIgnoreAscii && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

std::size_t PlainFind(std::string_view hay, std::string_view needle, std::size_t from, LetterCase letterCase)
{
    // The bound keeps hay[i + k] in range. An empty needle matches at from when from is no more
    // than the size, so from 5 in a 5-byte hay returns 5.
    for (std::size_t i = from; i <= hay.size() && hay.size() - i >= needle.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && Fold(hay[i + k], letterCase) == Fold(needle[k], letterCase))
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

std::string Resolve(std::string_view marker)
{
    std::string resolved;
    for (std::size_t i = 0; i < marker.size();) {
        // The placeholder is replaced by a double quote before searching, so a marker can carry a
        // quote.
        if (marker.substr(i, kQuotePlaceholder.size()) == kQuotePlaceholder) {
            resolved += '"';
            i += kQuotePlaceholder.size();
        } else {
            resolved += marker[i++];
        }
    }
    return resolved;
}

std::string PlainExtract(std::string_view source, std::string_view startMarker, std::string_view endMarker,
                         long long startPosition, LetterCase letterCase)
{
    if (startMarker.empty() || endMarker.empty())
        return {};
    // Positions count from 1, and any value below 1 starts at the beginning: 3 gives offset 2, and
    // INT_MIN gives 0.
    const std::size_t from = startPosition < 1 ? 0 : static_cast<std::size_t>(startPosition - 1);
    if (from >= source.size())
        return {};
    const std::string start = Resolve(startMarker);
    const std::string end = Resolve(endMarker);
    const std::size_t at = PlainFind(source, start, from, letterCase);
    if (at == std::string_view::npos)
        return {};
    // The end marker is searched only from the first byte after the start marker, so the two never
    // overlap.
    const std::size_t valueAt = at + start.size();
    const std::size_t endAt = PlainFind(source, end, valueAt, letterCase);
    // A start marker with no end marker after it gives an empty result, not the rest of the text.
    return endAt == std::string_view::npos ? std::string() : std::string(source.substr(valueAt, endAt - valueAt));
}

int StartPosition(std::uint8_t choice, std::uint8_t small, std::size_t sourceSize)
{
    // Picks one of six kinds of start position. Choice 0 gives 1, and choices 1 and 2 give the int
    // extremes. Choice 3 lands near the end: a 10-byte source gives 11, 10 or 9. Choices 4 and 5
    // give small minus 2, which runs from -2 to 253.
    switch (choice % 6) {
    case 0:
        return 1;
    case 1:
        return INT_MIN;
    case 2:
        return INT_MAX;
    case 3:
        return static_cast<int>(sourceSize) + 1 - small % 3;  // around the end
    default:
        return static_cast<int>(small) - 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tarvelo::fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    const std::uint8_t small = input.Byte();
    const std::string startMarker = input.Text(12);
    const std::string endMarker = input.Text(12);
    const std::string_view source = input.Rest();
    // The low bit of flags picks the letter case, and the other seven bits pick the kind of start
    // position.
    const LetterCase letterCase = flags & 1 ? LetterCase::kExact : LetterCase::kIgnoreAscii;
    const int startPosition = StartPosition(static_cast<std::uint8_t>(flags >> 1), small, source.size());

    Check(tarvelo::ExtractBetween(source, startMarker, endMarker, startPosition, letterCase)
              == PlainExtract(source, startMarker, endMarker, startPosition, letterCase),
          "ExtractBetween agrees with a plain search");

    // Unlike ExtractBetween, FindText gets the marker with the placeholder unresolved, so the
    // reference searches for the raw marker bytes.
    const std::size_t plain =
        startMarker.empty()
            ? std::string_view::npos
            : PlainFind(source, startMarker, startPosition < 1 ? 0 : static_cast<std::size_t>(startPosition) - 1,
                        letterCase);
    // FindText answers with a 1-based position, or -1 when nothing is found: a match at offset 0
    // expects 1.
    const std::ptrdiff_t expected = plain == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(plain) + 1;
    Check(tarvelo::FindText(source, startMarker, startPosition, letterCase) == expected,
          "FindText agrees with a plain search");
    return 0;
}
