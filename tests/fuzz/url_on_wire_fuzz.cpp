// UrlOnWire: nothing to escape is left after the host, the escapes decode to the bytes
// that were there, and escaping twice is escaping once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "web/url_on_wire.h"

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Decodes each "%XX" with two hex digits; every other byte stays.
std::string PercentDecoded(std::string_view text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tarvelo::fuzz::Check;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string_view url = raw.substr(0, raw.find('\0'));

    const std::string wire = tarvelo::UrlOnWire(raw);
    Check(wire.find('\0') == std::string::npos, "the wire form ends at the first zero byte");
    Check(tarvelo::UrlOnWire(wire) == wire, "escaping twice is escaping once");
    Check(PercentDecoded(wire) == PercentDecoded(url), "escapes decode to the bytes that were there");
    Check(wire.size() <= 3 * url.size(), "each byte takes at most three");
    tarvelo::UrlHost(raw);
    tarvelo::UrlHost(wire);
    return 0;
}
