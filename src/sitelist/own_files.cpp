#include "sitelist/own_files.h"

#include <sys/stat.h>

#include <system_error>

#include "files/run_directory.h"
#include "files/write_target.h"

namespace tarvelo {
namespace {

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

// stat() follows every link; a file that is not there, or cannot be looked at, has no
// identity.
std::optional<Identity> IdentityOf(const std::filesystem::path& path)
{
    struct stat status {};
    if (path.empty() || stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return Identity{status.st_dev, status.st_ino};
}

// Two names of one file that may not exist yet: the same absolute path once the links
// of the part that exists are followed.
bool SameName(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code error;
    const std::filesystem::path first = std::filesystem::weakly_canonical(a, error);
    if (error)
        return false;
    const std::filesystem::path second = std::filesystem::weakly_canonical(b, error);
    return !error && first == second;
}

void AddHistory(std::vector<OwnFile>& files, const std::filesystem::path& history, bool inUse)
{
    // The history is created once the first row is written, after an output's target
    // was checked, and SQLite makes its side files as it goes: a name they will take is
    // as good as the file.
    files.push_back({OwnFile::Kind::kHistory, history, true, inUse});
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::filesystem::path sidecar = history;
        sidecar += suffix;
        files.push_back({OwnFile::Kind::kHistorySidecar, std::move(sidecar), true, inUse});
    }
}

}  // namespace

ProgramPlaces CurrentProgramPlaces()
{
    return {CurrentDataFolder().directory, RunDirectory()};
}

std::vector<OwnFile> OwnFilesOf(const std::filesystem::path& siteList, const std::filesystem::path& history,
                                const std::filesystem::path& settings, const ProgramPlaces& places)
{
    std::vector<OwnFile> files;
    if (!siteList.empty())
        files.push_back({OwnFile::Kind::kSiteList, siteList});
    if (!history.empty())
        AddHistory(files, history, true);
    if (!settings.empty())
        files.push_back({OwnFile::Kind::kSettings, settings});
    files.push_back({OwnFile::Kind::kExecutable, "/proc/self/exe"});
    // The files the window and a later run take by default, whatever this run names: a
    // CSV in their place would be read as a list, a history or settings next time.
    if (!places.dataFolder.empty()) {
        const DataFolderFiles defaults = FilesIn(places.dataFolder);
        files.push_back({OwnFile::Kind::kSiteList, defaults.siteList, true, false});
        AddHistory(files, defaults.history, false);
        files.push_back({OwnFile::Kind::kSettings, defaults.settings, true, false});
        files.push_back({OwnFile::Kind::kPageRules, defaults.pageRules, true, false});
    }
    if (!places.programFolder.empty()) {
        for (std::filesystem::path& program : ProgramsIn(places.programFolder))
            files.push_back({OwnFile::Kind::kExecutable, std::move(program), true, false});
    }
    return files;
}

std::vector<OwnFile> OwnFilesOf(const std::filesystem::path& siteList, const std::filesystem::path& history,
                                const std::filesystem::path& settings)
{
    return OwnFilesOf(siteList, history, settings, CurrentProgramPlaces());
}

std::optional<OwnFile> OwnFileAt(const std::filesystem::path& target, const std::vector<OwnFile>& own)
{
    const std::optional<Identity> targetIdentity = IdentityOf(target);
    for (const OwnFile& file : own) {
        if (targetIdentity) {
            if (IdentityOf(file.path) == targetIdentity)
                return file;
            continue;
        }
        if (file.byName && !IdentityOf(file.path) && SameName(target, file.path))
            return file;
    }
    return std::nullopt;
}

std::string DescribeOwnFile(const OwnFile& file, std::string_view writing)
{
    std::string path = file.path.string();
    if (file.kind == OwnFile::Kind::kExecutable) {
        std::error_code error;
        const std::filesystem::path executable = std::filesystem::read_symlink(file.path, error);
        if (!error)
            path = executable.string();
    }
    const std::string named = "“" + path + "”";
    const std::string where = file.inUse ? "" : "数据目录里的";
    const std::string overwrite = "，" + std::string(writing) + "会盖掉它";
    switch (file.kind) {
    case OwnFile::Kind::kSiteList:
        return "这是" + (file.inUse ? std::string("正在使用的") : where) + "网址列表" + named + overwrite;
    case OwnFile::Kind::kHistory:
        return "这是" + where + "历史数据库" + named + overwrite;
    case OwnFile::Kind::kHistorySidecar:
        return "这是" + where + "历史数据库的附属文件" + named + overwrite;
    case OwnFile::Kind::kSettings:
        return "这是" + where + "设置文件" + named + overwrite;
    case OwnFile::Kind::kPageRules:
        return "这是" + where + "页面规则文件" + named + overwrite;
    case OwnFile::Kind::kExecutable:
        return (file.inUse ? "这是程序本身" : "这是程序文件") + named + overwrite;
    }
    return named;
}

std::optional<std::string> OutputTargetProblem(const std::filesystem::path& target, const std::vector<OwnFile>& own)
{
    if (const std::optional<OwnFile> file = OwnFileAt(target, own))
        return DescribeOwnFile(*file);
    return WritePlaceProblem(target);
}

std::optional<std::string> HistoryTargetProblem(const std::filesystem::path& history, const std::vector<OwnFile>& own)
{
    std::vector<OwnFile> others;
    for (const OwnFile& file : own) {
        const bool ofHistory = file.kind == OwnFile::Kind::kHistory || file.kind == OwnFile::Kind::kHistorySidecar;
        // The default history is this one when the run names no other.
        if (!ofHistory || (!file.inUse && !(file.kind == OwnFile::Kind::kHistory && SameName(file.path, history))))
            others.push_back(file);
    }
    if (const std::optional<OwnFile> file = OwnFileAt(history, others))
        return DescribeOwnFile(*file, "历史记录");
    return NotRegularTargetProblem(history);
}

}  // namespace tarvelo
