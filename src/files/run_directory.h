#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvelo {

// The directory that holds the running executable. Never the current directory: the
// site list must be found the same way whichever directory the program is started from.
// Empty when the executable's path cannot be determined.
std::filesystem::path RunDirectory();

// What decides where the list, the settings and the history live, gathered from the
// system by InspectExecutableDirectory and ReadUserEnvironment so the choice itself can
// be tested with any of them.
struct ExecutableDirectory {
    std::filesystem::path directory;  // empty when unknown
    bool writable = false;
    bool holdsSiteList = false;        // "配置.txt"
    bool holdsPortableMarker = false;  // a file named "portable"
};

struct UserEnvironment {
    std::optional<std::string> xdgDataHome;  // $XDG_DATA_HOME, as set
    std::optional<std::string> home;         // $HOME, as set
};

enum class DataFolderMode {
    kPortable,  // everything beside the executable, as a copied-around folder expects
    kUser,      // the user's own folder under the XDG data directory
    kUnknown,   // neither could be determined
};

struct DataFolder {
    DataFolderMode mode = DataFolderMode::kUnknown;
    std::filesystem::path directory;  // empty when kUnknown
};

// Portable when the executable's directory is writable and holds the site list or a
// "portable" marker; otherwise $XDG_DATA_HOME/tarvelo, or ~/.local/share/tarvelo when
// XDG_DATA_HOME is unset, empty or relative (the XDG rule: relative values are ignored).
DataFolder ChooseDataFolder(const ExecutableDirectory& executable, const UserEnvironment& environment);

ExecutableDirectory InspectExecutableDirectory(const std::filesystem::path& directory);
UserEnvironment ReadUserEnvironment();

// Where an installed sample list may be, nearest first: beside an install under any
// prefix (<prefix>/bin → <prefix>/share/tarvelo), then the system's.
std::vector<std::filesystem::path> SampleListCandidates(const std::filesystem::path& executableDirectory);

// Creates a user data folder that does not exist yet (missing parents too, each 0700),
// and puts a copy of the first sample list found in it. A folder that exists is left as
// it is, so a list the user removed is not brought back. False when it could not be
// created; the caller then meets the missing files as it would anywhere else.
bool PrepareUserDataFolder(const std::filesystem::path& directory,
                           const std::vector<std::filesystem::path>& sampleLists);

// The folder in use by this process, decided (and a user folder prepared) on the first
// call. Every file below lives there.
const DataFolder& CurrentDataFolder();

// The files a data folder keeps, by the names they have there.
struct DataFolderFiles {
    std::filesystem::path siteList;   // "配置.txt"
    std::filesystem::path history;    // "tarvelo.db"
    std::filesystem::path settings;   // "tarvelo.toml"
    std::filesystem::path pageRules;  // "pages.toml"
};
DataFolderFiles FilesIn(const std::filesystem::path& dataFolder);

// Both programs, the window and tarvelo-batch, as they are installed side by side in
// `programFolder`.
std::vector<std::filesystem::path> ProgramsIn(const std::filesystem::path& programFolder);

// The site-list file "配置.txt" in the data folder.
std::filesystem::path SiteListPath();

// The results history "tarvelo.db" in the data folder, beside the site list.
std::filesystem::path HistoryDatabasePath();

// The settings "tarvelo.toml" in the data folder; it need not exist.
std::filesystem::path SettingsPath();

// The page rules "pages.toml" in the data folder; it need not exist.
std::filesystem::path PageRulesPath();

}  // namespace tarvelo
