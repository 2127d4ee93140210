/*
 * Prepares URLs for libcurl. UrlOnWire cuts the text at its first zero byte, finds where the
 * authority ends, and percent-escapes spaces, control bytes and high bytes only after that point.
 * UrlHost parses that wire form with libcurl's URL parser and lower-cases the host it returns.
 */
#include "web/url_on_wire.h"

#include <curl/curl.h>

#include <memory>

#include "text/ascii.h"
#include "text/zero_terminated.h"

namespace tarvelo {

namespace {

std::size_t AuthorityStart(std::string_view url)
{
    const std::size_t separator = url.find("://");
    if (separator == std::string_view::npos || separator == 0)
        return 0;
    for (std::size_t i = 0; i < separator; ++i) {
        const char c = url[i];
        if (!IsAsciiAlphanumeric(c) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return separator + 3;
}

bool NeedsEscape(unsigned char c)
{
    return c <= 0x20 || c >= 0x7f;
}

}  // namespace

std::string UrlOnWire(std::string_view url)
{
    url = UpToZeroByte(url);
    // With no scheme, the authority ends at the first '/', '?' or '#': "host/a b" ends it at 4.
    const std::size_t authorityEnd = url.find_first_of("/?#", AuthorityStart(url));
    if (authorityEnd == std::string_view::npos)
        return std::string(url);

    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string wire(url.substr(0, authorityEnd));
    for (const char c : url.substr(authorityEnd)) {
        const auto byte = static_cast<unsigned char>(c);
        if (NeedsEscape(byte)) {
            wire += '%';
            // The high nibble comes first, then the low one: byte 0xC4 becomes "%C4" and a space
            // becomes "%20".
            wire += kHexDigits[byte >> 4];
            wire += kHexDigits[byte & 0x0f];
        } else {
            wire += c;
        }
    }
    return wire;
}

std::string UrlHost(std::string_view url)
{
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed)
        return {};
    const std::string text = UrlOnWire(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME)
        != CURLUE_OK)
        return {};
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr)
        return {};
    std::string lower(host);
    curl_free(host);
    for (char& c : lower)
        c = AsciiLower(c);
    return lower;
}

}  // namespace tarvelo
