#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "query/lookups.h"

namespace tarvelo {

// How a detail says where a page that could not be read was kept; the path follows.
inline constexpr std::string_view kKeptPageWords = "页面已保存：";

// The paths of the pages kept for `detail`, in order.
std::vector<std::string> KeptPagesOf(std::string_view detail);

// What keeps the pages the look-ups could not read in `folder` (gzip, capped, private),
// for PageReading::keep: the line it gives says where the page went, or why it could not.
std::function<std::string(const UnreadablePage& page)> KeepPagesIn(std::filesystem::path folder);

}  // namespace tarvelo
