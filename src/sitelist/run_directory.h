#pragma once

#include <filesystem>

namespace tarvelo {

// The directory that holds the running executable. Never the current directory: the
// site list must be found the same way whichever directory the program is started from.
// Empty when the executable's path cannot be determined.
std::filesystem::path RunDirectory();

// The site-list file "配置.txt" in the run directory.
std::filesystem::path SiteListPath();

// The results history "tarvelo.db" in the run directory, beside the site list.
std::filesystem::path HistoryDatabasePath();

// The settings "tarvelo.toml" in the run directory; it need not exist.
std::filesystem::path SettingsPath();

}  // namespace tarvelo
