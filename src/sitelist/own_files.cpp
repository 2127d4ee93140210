#include "sitelist/own_files.h"

#include <sys/stat.h>

#include <system_error>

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

}  // namespace

std::vector<OwnFile> OwnFilesOf(const std::filesystem::path& siteList, const std::filesystem::path& history,
                                const std::filesystem::path& settings)
{
    std::vector<OwnFile> files;
    if (!siteList.empty())
        files.push_back({OwnFile::Kind::kSiteList, siteList});
    if (!history.empty()) {
        files.push_back({OwnFile::Kind::kHistory, history});
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            std::filesystem::path sidecar = history;
            sidecar += suffix;
            files.push_back({OwnFile::Kind::kHistorySidecar, std::move(sidecar)});
        }
    }
    if (!settings.empty())
        files.push_back({OwnFile::Kind::kSettings, settings});
    files.push_back({OwnFile::Kind::kExecutable, "/proc/self/exe"});
    return files;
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
        // The history is created once the first row is written, after an output's target
        // was checked: a name it will take is as good as the file.
        const bool created = file.kind == OwnFile::Kind::kHistory || file.kind == OwnFile::Kind::kHistorySidecar;
        if (created && !IdentityOf(file.path) && SameName(target, file.path))
            return file;
    }
    return std::nullopt;
}

std::string DescribeOwnFile(const OwnFile& file)
{
    std::string path = file.path.string();
    if (file.kind == OwnFile::Kind::kExecutable) {
        std::error_code error;
        const std::filesystem::path executable = std::filesystem::read_symlink(file.path, error);
        if (!error)
            path = executable.string();
    }
    std::string named = "“" + path + "”";
    switch (file.kind) {
    case OwnFile::Kind::kSiteList:
        return "这是正在使用的网址列表" + named + "，导出的结果会盖掉它";
    case OwnFile::Kind::kHistory:
        return "这是历史数据库" + named + "，导出的结果会盖掉它";
    case OwnFile::Kind::kHistorySidecar:
        return "这是历史数据库的附属文件" + named + "，导出的结果会盖掉它";
    case OwnFile::Kind::kSettings:
        return "这是设置文件" + named + "，导出的结果会盖掉它";
    case OwnFile::Kind::kExecutable:
        return "这是程序本身" + named + "，导出的结果会盖掉它";
    }
    return named;
}

}  // namespace tarvelo
