#include "pages/kept_pages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "files/atomic_file.h"
#include "pages/gzip.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

// The one place a kept page reaches the disk: a new file, whole or not at all, that only
// its owner may read.
FileWriteResult WriteKeptPageFile(const fs::path& path, std::string_view gzipBytes)
{
    return WriteFileAtomically(path, gzipBytes, fs::perms::owner_read | fs::perms::owner_write);
}

std::string ErrorText(int error)
{
    return WriteFailureText(FileWriteResult{false, false, error, {}});
}

struct FoundPage {
    std::string name;
    std::uint64_t bytes = 0;
    timespec modified{};
};

bool WrittenEarlier(const FoundPage& a, const FoundPage& b)
{
    if (a.modified.tv_sec != b.modified.tv_sec)
        return a.modified.tv_sec < b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec)
        return a.modified.tv_nsec < b.modified.tv_nsec;
    return a.name < b.name;
}

}  // namespace

fs::path KeptPagesFolder(const fs::path& dataFolder)
{
    return dataFolder / "pages";
}

KeptPages::KeptPages(fs::path folder, KeptPagesLimits limits) : folder_(std::move(folder)), limits_(limits) {}

std::uint64_t KeptPages::TotalBytes() const
{
    const std::lock_guard lock(mutex_);
    return totalBytes_;
}

std::string KeptPages::Problem(const std::string& why) const
{
    return "无法保存页面到 " + folder_.string() + "：" + why;
}

KeptPage KeptPages::Keep(std::string_view page, const PageLabel& label)
{
    // A page that cannot be kept must never end the look-up that found it.
    try {
        return KeepOrThrow(page, label);
    } catch (const std::bad_alloc&) {
        return {{}, Problem("内存不足。"), false};
    } catch (const std::exception& error) {
        return {{}, Problem(error.what()), false};
    }
}

KeptPage KeptPages::KeepOrThrow(std::string_view page, const PageLabel& label)
{
    KeptPage kept;
    kept.cut = page.size() > limits_.maxPageBytes;
    // Compressed before the lock is taken, so threads keeping pages wait for each other
    // only over the folder's bookkeeping.
    const std::optional<std::string> gzipped = GzipBytes(page.substr(0, limits_.maxPageBytes));
    if (!gzipped) {
        kept.problem = Problem("压缩页面失败。");
        return kept;
    }
    const std::uint64_t bytes = gzipped->size();
    const std::string wanted = KeptPageName(label);

    // A second try only when the folder went away since it was looked through (the user
    // cleared it): it is made again and looked through again.
    for (int attempt = 0;; ++attempt) {
        std::string name;
        {
            const std::lock_guard lock(mutex_);
            kept.problem = PrepareLocked();
            if (kept.problem.empty())
                kept.problem = MakeRoomLocked(bytes);
            if (!kept.problem.empty())
                return kept;
            name = UniqueNameLocked(wanted);
            if (name.empty()) {
                kept.problem = Problem("同一时刻的同名页面太多。");
                return kept;
            }
            // Reserved before the write, so no other Keep takes the name or the room.
            entries_.push_back({name, bytes, true});
            names_.insert(name);
            totalBytes_ += bytes;
        }

        const fs::path path = folder_ / name;
        FileWriteResult written;
        try {
            written = WriteKeptPageFile(path, *gzipped);
        } catch (...) {
            const std::lock_guard lock(mutex_);
            ForgetLocked(name);
            throw;
        }

        const std::lock_guard lock(mutex_);
        if (!written.ok) {
            ForgetLocked(name);
            if (written.errorNumber == ENOENT) {
                prepared_ = false;
                if (attempt == 0)
                    continue;
            }
            kept.problem = Problem(WriteFailureText(written));
            return kept;
        }
        const auto entry =
            std::find_if(entries_.rbegin(), entries_.rend(), [&name](const Entry& each) { return each.name == name; });
        if (entry != entries_.rend())
            entry->writing = false;
        kept.path = path;
        return kept;
    }
}

std::string KeptPages::PrepareLocked()
{
    if (prepared_)
        return {};
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
        return Problem(ErrorText(errno));
    struct stat folder {};
    if (::stat(folder_.c_str(), &folder) != 0)
        return Problem(ErrorText(errno));
    if (!S_ISDIR(folder.st_mode))
        return Problem("同名的不是文件夹。");

    // Looked through once; from here on the store keeps its own count.
    std::vector<FoundPage> found;
    std::error_code error;
    for (fs::directory_iterator entry(folder_, error), end; !error && entry != end; entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (!IsKeptPageName(name) || names_.contains(name))
            continue;
        struct stat file {};
        // Only regular files: a link of that name may point at anything of the user's.
        if (::lstat(entry->path().c_str(), &file) != 0 || !S_ISREG(file.st_mode))
            continue;
        found.push_back({std::move(name), static_cast<std::uint64_t>(file.st_size), file.st_mtim});
    }
    if (error)
        return Problem("无法读取文件夹：" + std::string(std::strerror(error.value())));
    std::sort(found.begin(), found.end(), WrittenEarlier);

    // Pages being written by other threads stay, newest, after what the folder holds.
    std::deque<Entry> entries;
    for (FoundPage& page : found)
        entries.push_back({std::move(page.name), page.bytes, false});
    for (Entry& entry : entries_) {
        if (entry.writing)
            entries.push_back(std::move(entry));
    }
    entries_ = std::move(entries);
    names_.clear();
    totalBytes_ = 0;
    for (const Entry& entry : entries_) {
        names_.insert(entry.name);
        totalBytes_ += entry.bytes;
    }
    prepared_ = true;
    return {};
}

std::string KeptPages::MakeRoomLocked(std::uint64_t bytes)
{
    if (bytes > limits_.maxTotalBytes)
        return Problem("页面压缩后仍大于保存页面的总空间。");
    auto entry = entries_.begin();
    while (totalBytes_ + bytes > limits_.maxTotalBytes && entry != entries_.end()) {
        std::error_code error;
        // A file already gone (the user cleared the folder) counts as deleted; one that
        // cannot be deleted stays counted.
        if (entry->writing || (!fs::remove(folder_ / entry->name, error) && error)) {
            ++entry;
            continue;
        }
        totalBytes_ -= entry->bytes;
        names_.erase(entry->name);
        entry = entries_.erase(entry);
    }
    if (totalBytes_ + bytes > limits_.maxTotalBytes)
        return Problem("保存页面的空间已被占满，旧页面无法删除。");
    return {};
}

std::string KeptPages::UniqueNameLocked(const std::string& name) const
{
    for (int number = 1; number <= 9999; ++number) {
        std::string candidate = number == 1 ? name : NumberedKeptPageName(name, number);
        struct stat existing {};
        // Taken by a page of ours or by any file, whatever it is; a file of another
        // program of ours writing to the same folder is seen here too.
        if (names_.contains(candidate) || ::lstat((folder_ / candidate).c_str(), &existing) == 0)
            continue;
        return candidate;
    }
    return {};
}

void KeptPages::ForgetLocked(const std::string& name)
{
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        if (entry->name == name) {
            totalBytes_ -= entry->bytes;
            entries_.erase(std::next(entry).base());
            break;
        }
    }
    names_.erase(name);
}

}  // namespace tarvelo
