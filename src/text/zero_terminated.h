#pragma once

#include <cstring>
#include <string_view>

namespace tarvelo {

// A text cannot hold a zero byte: wherever bytes become a text (a page body, a file, a
// URL), the text ends at the first one.
inline std::string_view UpToZeroByte(std::string_view bytes)
{
    // An empty view may have no data at all, and memchr must not be handed a null pointer.
    if (bytes.empty())
        return bytes;
    const void* zero = std::memchr(bytes.data(), 0, bytes.size());
    if (zero == nullptr)
        return bytes;
    return bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - bytes.data()));
}

}  // namespace tarvelo
