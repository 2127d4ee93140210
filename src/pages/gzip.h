#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvelo {

// `bytes` as a gzip file (RFC 1952) that gzip, zcat and browsers open. Nothing when zlib
// fails, which in practice means it could not get memory.
std::optional<std::string> GzipBytes(std::string_view bytes);

}  // namespace tarvelo
