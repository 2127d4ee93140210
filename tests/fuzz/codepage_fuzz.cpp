// GBK <-> UTF-8 conversion: results are well formed, stop at the first zero byte, and a
// text that went through the conversion once comes back unchanged from a second trip.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "text/codepage.h"

namespace {

using tarvelo::fuzz::Check;

// Strict UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t c = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xc2 && b <= 0xdf) {
            length = 2;
            c = b & 0x1f;
        } else if (b >= 0xe0 && b <= 0xef) {
            length = 3;
            c = b & 0x0f;
        } else if (b >= 0xf0 && b <= 0xf4) {
            length = 4;
            c = b & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xc0) != 0x80)
                return false;
            c = c << 6 | (t & 0x3f);
        }
        if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10ffff))
            || (c >= 0xd800 && c <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

bool IsAscii(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

std::string_view UpToZero(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tarvelo::GbkToUtf8;
    using tarvelo::Utf8ToGbk;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view text = UpToZero(input);

    const std::string utf8 = GbkToUtf8(input);
    Check(IsValidUtf8(utf8), "GbkToUtf8 gives well-formed UTF-8");
    Check(utf8.find('\0') == std::string::npos, "GbkToUtf8 gives no zero byte");
    Check(utf8 == GbkToUtf8(text), "GbkToUtf8 stops at the first zero byte");

    const std::string gbk = Utf8ToGbk(input);
    Check(gbk.size() <= text.size(), "Utf8ToGbk never grows the text");
    Check(gbk.find('\0') == std::string::npos, "Utf8ToGbk gives no zero byte");
    Check(gbk == Utf8ToGbk(text), "Utf8ToGbk stops at the first zero byte");
    Check(IsValidUtf8(GbkToUtf8(gbk)), "GBK from Utf8ToGbk reads back as UTF-8");
    std::string inPlace(input);
    tarvelo::Utf8ToGbkInPlace(inPlace);
    Check(inPlace == gbk, "converting in place gives the same bytes");

    // Whatever was lost (malformed bytes, characters GBK lacks) was lost on the first
    // trip: GBK that came out of Utf8ToGbk survives a trip through UTF-8 unchanged.
    const std::string once = Utf8ToGbk(utf8);
    Check(Utf8ToGbk(GbkToUtf8(once)) == once, "GBK -> UTF-8 -> GBK is stable after one trip");
    Check(Utf8ToGbk(GbkToUtf8(gbk)) == gbk, "UTF-8 -> GBK -> UTF-8 -> GBK is stable");

    if (IsAscii(text)) {
        Check(utf8 == text, "ASCII is the same in GBK");
        Check(gbk == text, "ASCII is the same in UTF-8");
    }
    return 0;
}
