/*
 * Decides, once per process, which folder holds the site list, the history database, the settings
 * and the page rules. RunDirectory finds the executable's folder through /proc/self/exe.
 * InspectExecutableDirectory and ReadUserEnvironment gather facts from the disk and the
 * environment. ChooseDataFolder turns those facts into a portable or a user folder without
 * touching the system. CurrentDataFolder runs that chain inside a function-local static and
 * creates and seeds a user folder through PrepareUserDataFolder; the path getters at the end all
 * read that cached result.
 */
#include "files/run_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tarvelo {
namespace {

// The file system names files in UTF-8 here; the name is the user-visible "配置.txt".
const std::filesystem::path& SiteListName()
{
    // Built on the first call and returned by reference, so every caller shares one path object.
    static const std::filesystem::path name(u8"配置.txt");
    return name;
}

bool IsRegularFile(const std::filesystem::path& path)
{
    // The error_code overload makes a missing or unreadable path give false instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::optional<std::string> Variable(const char* name)
{
    // An unset variable becomes nullopt, but a variable set to "" stays an empty string;
    // ChooseDataFolder then rejects it because it is not absolute.
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread starts
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

// Makes `directory` and any missing parent with mode 0700, as the XDG rule asks for
// folders created on the user's behalf. True when `directory` was made by this call.
bool MakeDirectoryPrivately(const std::filesystem::path& directory, std::error_code& error)
{
    std::vector<std::filesystem::path> missing;
    // Walks upward, collecting each ancestor that does not exist, and stops at the first one that
    // does or on an error. For /home/u/.local/share/tarvelo where only /home/u exists, this gives
    // tarvelo, share, .local.
    for (std::filesystem::path path = directory; !path.empty(); path = path.parent_path()) {
        if (std::filesystem::exists(path, error) || error)
            break;
        missing.push_back(path);
        // At the root, parent_path returns the same path, so without this check the loop would
        // never end.
        if (path == path.parent_path())
            break;
    }
    // A failed exists() check stops everything before any folder is made.
    if (error)
        return false;
    // Reversed to run parents first, so each mkdir finds its parent already there: .local, share,
    // tarvelo.
    std::reverse(missing.begin(), missing.end());
    bool made = false;
    for (const std::filesystem::path& path : missing) {
        if (::mkdir(path.c_str(), S_IRWXU) == 0) {
            // Only the last entry, `directory` itself, counts as made; success on a parent sets
            // made back to false.
            made = path == missing.back();
        } else if (errno != EEXIST) {
            error.assign(errno, std::generic_category());
            return false;
        }
    }
    // False with no error when nothing was missing, meaning the folder already existed.
    return made;
}

}  // namespace

std::filesystem::path RunDirectory()
{
    std::error_code error;
    // If /proc is unavailable the link cannot be read, and the empty result means "unknown" to
    // every caller.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return executable.parent_path();
}

DataFolder ChooseDataFolder(const ExecutableDirectory& executable, const UserEnvironment& environment)
{
    // All three are needed: a known folder, write access, and either the site list or the marker
    // in it.
    if (!executable.directory.empty() && executable.writable
        && (executable.holdsSiteList || executable.holdsPortableMarker))
        return {DataFolderMode::kPortable, executable.directory};

    if (environment.xdgDataHome && std::filesystem::path(*environment.xdgDataHome).is_absolute())
        return {DataFolderMode::kUser, std::filesystem::path(*environment.xdgDataHome) / "tarvelo"};
    // A home that is missing or relative says nothing about where the user's files are.
    if (environment.home && std::filesystem::path(*environment.home).is_absolute())
        return {DataFolderMode::kUser, std::filesystem::path(*environment.home) / ".local" / "share" / "tarvelo"};
    // Mode kUnknown with an empty directory; the path getters below then return empty paths.
    return {};
}

ExecutableDirectory InspectExecutableDirectory(const std::filesystem::path& directory)
{
    ExecutableDirectory facts;
    facts.directory = directory;
    if (directory.empty())
        return facts;
    facts.writable = ::access(directory.c_str(), W_OK | X_OK) == 0;
    facts.holdsSiteList = IsRegularFile(directory / SiteListName());
    // Any kind of file will do as the marker: an empty one is what people make.
    std::error_code error;
    facts.holdsPortableMarker = std::filesystem::exists(directory / "portable", error);
    return facts;
}

UserEnvironment ReadUserEnvironment()
{
    return {Variable("XDG_DATA_HOME"), Variable("HOME")};
}

std::vector<std::filesystem::path> SampleListCandidates(const std::filesystem::path& executableDirectory)
{
    std::vector<std::filesystem::path> candidates;
    // An executable in /opt/tv/bin gives /opt/tv/share/tarvelo/配置.txt.
    if (!executableDirectory.empty())
        candidates.push_back(executableDirectory.parent_path() / "share" / "tarvelo" / SiteListName());
    const std::filesystem::path system = std::filesystem::path("/usr/share/tarvelo") / SiteListName();
    // An executable in /usr/bin already yields the system path as its first candidate, so the
    // system path is not added a second time.
    if (candidates.empty() || candidates.front().lexically_normal() != system)
        candidates.push_back(system);
    return candidates;
}

bool PrepareUserDataFolder(const std::filesystem::path& directory,
                           const std::vector<std::filesystem::path>& sampleLists)
{
    std::error_code error;
    // An existing directory is accepted as it is, and no sample is copied into it.
    if (std::filesystem::is_directory(directory, error))
        return true;
    const bool made = MakeDirectoryPrivately(directory, error);
    if (error)
        return false;
    // Only a folder this start made gets the sample: two first starts at once give one copy.
    if (!made)
        return std::filesystem::is_directory(directory, error);
    for (const std::filesystem::path& sample : sampleLists) {
        // Candidates that are missing or are not regular files are skipped. The loop stops after
        // the first regular file, whether or not its copy succeeded.
        if (!IsRegularFile(sample))
            continue;
        const std::filesystem::path copy = directory / SiteListName();
        // skip_existing keeps any list already there, and the permissions are narrowed to 0600
        // only when a copy was actually made. Copy and permission errors do not change the result
        // of true.
        if (std::filesystem::copy_file(sample, copy, std::filesystem::copy_options::skip_existing, error))
            std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                         error);
        break;
    }
    return true;
}

const DataFolder& CurrentDataFolder()
{
    // The lambda runs only on the first call, and C++ static initialisation makes threads that
    // call at the same time wait for it.
    static const DataFolder folder = [] {
        const std::filesystem::path runDirectory = RunDirectory();
        DataFolder chosen = ChooseDataFolder(InspectExecutableDirectory(runDirectory), ReadUserEnvironment());
        // A portable folder already exists and holds the list or the marker, so only a user folder
        // is prepared.
        if (chosen.mode == DataFolderMode::kUser)
            PrepareUserDataFolder(chosen.directory, SampleListCandidates(runDirectory));
        return chosen;
    }();
    return folder;
}

DataFolderFiles FilesIn(const std::filesystem::path& dataFolder)
{
    return {dataFolder / SiteListName(), dataFolder / "tarvelo.db", dataFolder / "tarvelo.toml",
            dataFolder / "pages.toml"};
}

std::vector<std::filesystem::path> ProgramsIn(const std::filesystem::path& programFolder)
{
    return {programFolder / "tarvelo", programFolder / "tarvelo-batch"};
}

namespace {

// One of the files of the folder in use; nothing without a folder.
std::filesystem::path CurrentFile(std::filesystem::path DataFolderFiles::*file)
{
    const std::filesystem::path& directory = CurrentDataFolder().directory;
    // The member pointer picks one field from FilesIn; with no folder, every getter returns an
    // empty path.
    return directory.empty() ? std::filesystem::path() : FilesIn(directory).*file;
}

}  // namespace

std::filesystem::path SiteListPath()
{
    return CurrentFile(&DataFolderFiles::siteList);
}

std::filesystem::path HistoryDatabasePath()
{
    return CurrentFile(&DataFolderFiles::history);
}

std::filesystem::path SettingsPath()
{
    return CurrentFile(&DataFolderFiles::settings);
}

std::filesystem::path PageRulesPath()
{
    return CurrentFile(&DataFolderFiles::pageRules);
}

}  // namespace tarvelo
