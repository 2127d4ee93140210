#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "query/lookups.h"

namespace tarvelo {

// What keeps the pages the look-ups could not read in `folder` (gzip, capped, private),
// for PageReading::keep: the line it gives says where the page went, or why it could not.
std::function<std::string(const UnreadablePage& page)> KeepPagesIn(std::filesystem::path folder);

}  // namespace tarvelo
