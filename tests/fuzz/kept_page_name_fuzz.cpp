// The name of a kept page for any domain and keyword bytes: one bounded file name with
// nothing that hides, climbs folders or breaks a shell, recognised as a kept page, and
// showing a keyword of plain letters and Chinese characters as it is.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "pages/kept_page_name.h"
#include "text/codepage.h"

namespace {

using tarvelo::fuzz::Check;

// The code points of a well-formed UTF-8 text, or false at the first malformed byte.
template <typename Visit>
bool EachCodePoint(std::string_view text, Visit visit)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte sets the length, and bytes 0x80 to 0xc1 give 0, which counts as malformed.
        // Only the lead and trail bit patterns are checked here.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
        if (length == 0 || length > text.size() - i)
            return false;
        // The mask keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f for three and 0x07
        // for four.
        std::uint32_t c = length == 1 ? lead : lead & (0x7fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto trail = static_cast<unsigned char>(text[i + k]);
            if ((trail & 0xc0) != 0x80)
                return false;
            c = c << 6 | (trail & 0x3fu);
        }
        visit(c);
        i += length;
    }
    return true;
}

bool IsPlainReadable(std::string_view utf8)
{
    bool plain = true;
    const bool wellFormed = EachCodePoint(utf8, [&plain](std::uint32_t c) {
        // Plain means ASCII letters and digits, plus the code points from U+4E00 to U+9FFF.
        const bool letter = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        plain = plain && (letter || (c >= 0x4e00 && c <= 0x9fff));
    });
    return wellFormed && plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tarvelo;
    fuzz::FuzzInput input(data, size);
    static constexpr std::string_view kLookups[] = {"ranking",  "inclusion", "backlinks",
                                                    "snapshot", "weight",    "siteip"};
    const std::string_view lookup = kLookups[input.Byte() % std::size(kLookups)];
    std::int64_t milliseconds = 0;
    // Six bytes build a 48-bit count, highest byte first.
    for (int i = 0; i < 6; ++i)
        milliseconds = milliseconds << 8 | input.Byte();
    // Within 250 years of 1970: the system clock counts nanoseconds and holds no more.
    constexpr std::int64_t kSpan = std::int64_t{250} * 366 * 24 * 3600 * 1000;
    // The count is never negative, so the remainder runs from 0 to twice kSpan minus one. The
    // shift then puts the time in [-kSpan, kSpan), where kSpan is 7,905,600,000,000 ms.
    milliseconds = milliseconds % (2 * kSpan) - kSpan;
    // The result page runs from -8 to 247, so zero and negative pages are covered.
    const int resultPage = input.Byte() - 8;
    const std::string domain = input.Text(120);
    const std::string keyword(input.Rest());

    const PageLabel label{std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds)), lookup,
                          domain, keyword, resultPage};
    const std::string name = KeptPageName(label);

    Check(name.size() <= kKeptPageNameMaxBytes, "the name stays within its bound");
    Check(IsKeptPageName(name), "the name is recognised as a kept page's");
    Check(name.front() != '.', "the name is not hidden");
    Check(EachCodePoint(name,
                        [](std::uint32_t c) {
                            // Checks for C0 controls, DEL and C1 controls, the bidirectional marks
                            // that reorder text, and the characters that split a path or matter to
                            // a shell.
                            const bool control = c < 0x20 || (c >= 0x7f && c < 0xa0);
                            const bool turnsText = (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069)
                                                   || c == 0x200e || c == 0x200f;
                            const bool breaksAPath = c == '/' || c == '\\' || c == ' ' || c == '*' || c == '?';
                            Check(!control && !turnsText && !breaksAPath, "no unsafe character in the name");
                        }),
          "the name is well-formed UTF-8");
    // 9999 is the suffix tried, and the numbered name may be at most 16 bytes over the plain
    // bound.
    const std::string numbered = NumberedKeptPageName(name, 9999);
    Check(numbered.size() <= kKeptPageNameMaxBytes + 16 && IsKeptPageName(numbered),
          "a numbered name is bounded and recognised too");

    const std::string utf8Keyword = GbkToUtf8(keyword);
    // The keyword bytes are read as GBK. Only a short, plain keyword of up to 72 UTF-8 bytes must
    // appear unchanged after an underscore.
    if (!utf8Keyword.empty() && utf8Keyword.size() <= 72 && IsPlainReadable(utf8Keyword))
        Check(name.find("_" + utf8Keyword) != std::string::npos, "a plain keyword shows in the name as it is");
    return 0;
}
