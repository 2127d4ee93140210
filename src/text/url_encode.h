#pragma once

#include <string>
#include <string_view>

namespace tarvelo {

// Percent-encodes every byte as "%XX" (upper-case hex). With `keepAlphanumerics`,
// "-", ".", digits and ASCII letters stay as they are. With `asUtf8`, the GBK text is
// converted to UTF-8 first.
std::string UrlEncode(std::string_view text, bool keepAlphanumerics = false, bool asUtf8 = false);

}  // namespace tarvelo
