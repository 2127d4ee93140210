#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo {

// A file the running program reads or keeps, which no output of it may replace.
struct OwnFile {
    enum class Kind { kSiteList, kHistory, kHistorySidecar, kSettings, kPageRules, kExecutable };
    Kind kind = Kind::kSiteList;
    std::filesystem::path path;
    // Guarded by its name too, while it is not there: a file the program creates there
    // (the history and its side files) or looks for there (the data folder's files, the
    // programs).
    bool byName = false;
    // The one this run uses, rather than a default it leaves alone this time.
    bool inUse = true;
};

// Where the program keeps its own files: the data folder and the programs' folder.
struct ProgramPlaces {
    std::filesystem::path dataFolder;
    std::filesystem::path programFolder;
};
// This process's data folder and the folder of its executable.
ProgramPlaces CurrentProgramPlaces();

// The files of a run: the site list, the history database with the files SQLite keeps
// beside it ("-wal", "-shm", "-journal"), the settings file, the executable itself; and,
// whichever of them the run names instead, the data folder's list, history (with its
// side files) and settings, and both programs in the programs' folder. An empty path is
// left out (no history, say).
std::vector<OwnFile> OwnFilesOf(const std::filesystem::path& siteList, const std::filesystem::path& history,
                                const std::filesystem::path& settings, const ProgramPlaces& places);
// The same, with this process's places.
std::vector<OwnFile> OwnFilesOf(const std::filesystem::path& siteList, const std::filesystem::path& history,
                                const std::filesystem::path& settings);

// The own file that `target` is, or links to, or shares its inode with; nothing when it
// is none of them. Identity is the device and inode after following links, never the
// name, so "./x", a symbolic link and a hard link all count. A target that does not exist
// is no own file, except where it takes the name of one guarded by its name.
std::optional<OwnFile> OwnFileAt(const std::filesystem::path& target, const std::vector<OwnFile>& own);

// Why writing over `file` is refused, in Chinese (UTF-8), naming the file and what
// `writing` (UTF-8) would do to it.
std::string DescribeOwnFile(const OwnFile& file, std::string_view writing = "导出的结果");

// The one rule for every file the program writes whole (a CSV, a report, a kept page):
// why `target` may not be written, in Chinese (UTF-8), or nothing. Refused are the run's
// own files (`own`), whatever is no regular file after its links (a folder, a FIFO, a
// device, a socket), a read-only file and a folder that is not there or not writable.
std::optional<std::string> OutputTargetProblem(const std::filesystem::path& target, const std::vector<OwnFile>& own);

// The rule for the history's own file, which SQLite writes in place: no other own file
// of the run, and nothing but a regular file or a name not yet taken.
std::optional<std::string> HistoryTargetProblem(const std::filesystem::path& history, const std::vector<OwnFile>& own);

}  // namespace tarvelo
