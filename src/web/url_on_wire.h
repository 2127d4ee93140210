#pragma once

#include <string>
#include <string_view>

namespace tarvelo {

// The URL as it goes on the wire. URLs are GBK texts that may hold spaces or raw
// non-ASCII bytes (a typed domain, a keyword); after the host, every space, control byte
// and byte from 0x80 up becomes "%XX", so the server receives the same bytes escaped.
// Existing "%XX" escapes and everything else stay as they are; the host is left alone,
// so a malformed one fails the fetch. The text ends at its first zero byte.
std::string UrlOnWire(std::string_view url);

// The lower-case host of a URL without its port, or empty when the URL cannot be parsed.
std::string UrlHost(std::string_view url);

}  // namespace tarvelo
