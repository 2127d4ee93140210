#pragma once

#include <string>

#include "web/shared_cookie_text.h"

namespace tarvelo {

// All three block the calling thread, are safe to call from many threads at once, and
// give the empty result on any failure. Each returns the final body after redirects,
// whatever its HTTP status. Spaces, control bytes and bytes from 0x80 up after the host
// are sent "%XX"-escaped (see url_on_wire.h); redirects go to http and https only.

// A GET with the browser-like headers the search engine expects, sending and keeping
// cookies in an in-process jar keyed by site. The body comes back unconverted.
std::string FetchPageText(const std::string& url);

// A request with `method` 1 as a POST with an empty body, any other value as a GET.
// Sends `cookies` and merges the reply's cookies into it. A UTF-8 body comes back as GBK.
std::string FetchPageBytes(const std::string& url, int method, SharedCookieText& cookies);

// A plain GET; the body bytes as received.
std::string HttpReadFile(const std::string& url);

}  // namespace tarvelo
