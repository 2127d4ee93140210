/*
 * Reads the /proc/self/exe link to find the running executable's directory, then joins the site
 * list, history database and settings file names onto it. Each path function returns an empty path
 * when that directory cannot be found.
 */
#include "sitelist/run_directory.h"

#include <system_error>

namespace tarvelo {

std::filesystem::path RunDirectory()
{
    std::error_code error;
    // The error_code overload reports a failed link read through error instead of throwing.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return executable.parent_path();
}

std::filesystem::path SiteListPath()
{
    const std::filesystem::path directory = RunDirectory();
    if (directory.empty())
        return {};
    // The file system names files in UTF-8 here; the name is the user-visible "配置.txt".
    return directory / std::filesystem::path(u8"配置.txt");
}

std::filesystem::path HistoryDatabasePath()
{
    const std::filesystem::path directory = RunDirectory();
    if (directory.empty())
        return {};
    return directory / "tarvelo.db";
}

std::filesystem::path SettingsPath()
{
    const std::filesystem::path directory = RunDirectory();
    if (directory.empty())
        return {};
    return directory / "tarvelo.toml";
}

}  // namespace tarvelo
