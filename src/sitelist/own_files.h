#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvelo {

// A file the running program reads or keeps, which no output of it may replace.
struct OwnFile {
    enum class Kind { kSiteList, kHistory, kHistorySidecar, kSettings, kExecutable };
    Kind kind = Kind::kSiteList;
    std::filesystem::path path;
};

// The files of a run: the site list, the history database with the files SQLite keeps
// beside it ("-wal", "-shm", "-journal"), the settings file and the executable itself.
// An empty path is left out (no history, say).
std::vector<OwnFile> OwnFilesOf(const std::filesystem::path& siteList, const std::filesystem::path& history,
                                const std::filesystem::path& settings);

// The own file that `target` is, or links to, or shares its inode with; nothing when it
// is none of them. Identity is the device and inode after following links, never the
// name, so "./x", a symbolic link and a hard link all count. A target that does not exist
// is no own file, except where it names the history database (or a file beside it)
// that the run is about to create.
std::optional<OwnFile> OwnFileAt(const std::filesystem::path& target, const std::vector<OwnFile>& own);

// Why writing over `file` is refused, in Chinese (UTF-8), naming the file.
std::string DescribeOwnFile(const OwnFile& file);

}  // namespace tarvelo
