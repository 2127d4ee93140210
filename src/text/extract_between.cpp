#include "text/extract_between.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvelo {
namespace {

constexpr std::string_view kQuotePlaceholder = "#\xd2\xfd\xba\xc5";  // #引号

constexpr bool IsAsciiLetter(std::uint8_t b)
{
    return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}

// Setting bit 5 folds exactly the two cases of a letter together and nothing else, so
// the same OR-then-compare serves the vector and the scalar paths.
inline std::uint8_t FoldMask(std::uint8_t b, bool foldCase)
{
    return foldCase && IsAsciiLetter(b) ? 0x20 : 0x00;
}

bool EqualAt(const std::uint8_t* at, std::string_view needle, bool foldCase)
{
    for (std::size_t k = 0; k < needle.size(); ++k) {
        const auto n = static_cast<std::uint8_t>(needle[k]);
        const std::uint8_t mask = FoldMask(n, foldCase);
        if ((at[k] | mask) != (n | mask))
            return false;
    }
    return true;
}

// First occurrence of a non-empty `needle` in `hay` at or after `from`, or npos. Screens
// sixteen positions at a time on the needle's first and last byte and checks the whole
// needle only where both agree, which keeps frequent bytes such as '<' cheap.
std::size_t FindBytes(std::string_view hay, std::string_view needle, std::size_t from, bool foldCase)
{
    const std::size_t m = needle.size();
    if (from > hay.size() || hay.size() - from < m)
        return std::string_view::npos;
    const auto* h = reinterpret_cast<const std::uint8_t*>(hay.data());
    const std::size_t lastStart = hay.size() - m;
    const auto first = static_cast<std::uint8_t>(needle.front());
    const auto last = static_cast<std::uint8_t>(needle.back());
    const std::uint8_t firstMask = FoldMask(first, foldCase);
    const std::uint8_t lastMask = FoldMask(last, foldCase);
    const std::uint8_t firstKey = first | firstMask;
    const std::uint8_t lastKey = last | lastMask;
    std::size_t i = from;

#if defined(__SSE2__)
    const __m128i vFirstMask = _mm_set1_epi8(static_cast<char>(firstMask));
    const __m128i vLastMask = _mm_set1_epi8(static_cast<char>(lastMask));
    const __m128i vFirstKey = _mm_set1_epi8(static_cast<char>(firstKey));
    const __m128i vLastKey = _mm_set1_epi8(static_cast<char>(lastKey));
    for (; i + 15 <= lastStart; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
        const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, vFirstMask), vFirstKey),
                                          _mm_cmpeq_epi8(_mm_or_si128(b, vLastMask), vLastKey));
        auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (bits != 0) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(bits));
            if (EqualAt(h + at, needle, foldCase))
                return at;
            bits &= bits - 1;
        }
    }
#endif

    for (; i <= lastStart; ++i) {
        if ((h[i] | firstMask) == firstKey && (h[i + m - 1] | lastMask) == lastKey && EqualAt(h + i, needle, foldCase))
            return i;
    }
    return std::string_view::npos;
}

// The marker as searched: every "#引号" becomes a double quote. Only markers holding a
// '#' need a copy.
std::string_view ResolveMarker(std::string_view marker, std::string& storage)
{
    if (marker.find('#') == std::string_view::npos)
        return marker;
    storage.clear();
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = marker.find(kQuotePlaceholder, from);
        if (at == std::string_view::npos)
            break;
        storage.append(marker.substr(from, at - from));
        storage.push_back('"');
        from = at + kQuotePlaceholder.size();
    }
    storage.append(marker.substr(from));
    return storage;
}

}  // namespace

std::ptrdiff_t FindText(std::string_view source, std::string_view needle, std::ptrdiff_t startPosition,
                        LetterCase letterCase)
{
    if (needle.empty())
        return -1;
    const std::size_t from = startPosition < 1 ? 0 : static_cast<std::size_t>(startPosition) - 1;
    const std::size_t at = FindBytes(source, needle, from, letterCase == LetterCase::kIgnoreAscii);
    return at == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(at) + 1;
}

std::string ExtractBetween(std::string_view source, std::string_view startMarker, std::string_view endMarker,
                           int startPosition, LetterCase letterCase)
{
    // An empty marker would match everywhere; no caller means that, so it finds nothing.
    if (startMarker.empty() || endMarker.empty())
        return {};
    const std::size_t from = startPosition < 1 ? 0 : static_cast<std::size_t>(startPosition) - 1;
    if (from >= source.size())
        return {};

    std::string startStorage;
    std::string endStorage;
    const std::string_view start = ResolveMarker(startMarker, startStorage);
    const std::string_view end = ResolveMarker(endMarker, endStorage);
    const bool foldCase = letterCase == LetterCase::kIgnoreAscii;

    const std::size_t startAt = FindBytes(source, start, from, foldCase);
    if (startAt == std::string_view::npos)
        return {};
    const std::size_t valueAt = startAt + start.size();
    const std::size_t endAt = FindBytes(source, end, valueAt, foldCase);
    if (endAt == std::string_view::npos)
        return {};
    return std::string(source.substr(valueAt, endAt - valueAt));
}

}  // namespace tarvelo
