/*
 * Percent-encodes text byte by byte, keeping only '-', '.', digits and ASCII letters when asked,
 * after either converting GBK to UTF-8 or cutting the bytes at their first zero byte.
 */
#include "text/url_encode.h"

#include <cstdint>

#include "text/codepage.h"
#include "text/zero_terminated.h"

namespace tarvelo {
namespace {

constexpr bool IsKeptByte(std::uint8_t b)
{
    return b == '-' || b == '.' || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

}  // namespace

std::string UrlEncode(std::string_view text, bool keepAlphanumerics, bool asUtf8)
{
    std::string converted;
    if (asUtf8) {
        converted = GbkToUtf8(text);
        text = converted;
    } else {
        // Only the unconverted text is cut at a zero byte.
        text = UpToZeroByte(text);
    }

    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (keepAlphanumerics && IsKeptByte(b)) {
            encoded.push_back(ch);
        } else {
            encoded.push_back('%');
            // High nibble first, then low: byte 0xE4 gives "%E4", a space gives "%20".
            encoded.push_back(kHexDigits[b >> 4]);
            encoded.push_back(kHexDigits[b & 0x0f]);
        }
    }
    return encoded;
}

}  // namespace tarvelo
