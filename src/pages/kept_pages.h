#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "pages/kept_page_name.h"

namespace tarvelo {

inline constexpr std::size_t kKeptPageMaxBytes = std::size_t{2} * 1024 * 1024;
inline constexpr std::uint64_t kKeptPagesMaxTotalBytes = std::uint64_t{200} * 1024 * 1024;

struct KeptPagesLimits {
    // Of the page as the service sent it, before compression: a longer page is kept up to
    // here. What a reader opens is then never more than this.
    std::size_t maxPageBytes = kKeptPageMaxBytes;
    // Of the kept files as they lie on disk, compressed: what the folder takes up.
    std::uint64_t maxTotalBytes = kKeptPagesMaxTotalBytes;
};

struct KeptPage {
    std::filesystem::path path;  // the file written; empty when the page was not kept
    std::string problem;         // why it was not, in Chinese (UTF-8); empty when it was
    bool cut = false;            // the page passed maxPageBytes and only its start was kept
};

// The folder "pages" in the data folder, where pages the look-ups could not read are kept.
std::filesystem::path KeptPagesFolder(const std::filesystem::path& dataFolder);

// Pages kept as they arrived, gzip-compressed, one file each, in one folder within a
// total size; the oldest go first to make room (by file time for what the folder held at
// the first look, then in the order kept). Keep may be called from any thread. The count
// is this store's own: pages another process adds meanwhile are seen only by the next
// store over the folder.
class KeptPages {
public:
    // The folder is created (0700, its parent must exist) and looked through on the first
    // Keep, not here, so a store that never keeps a page never touches the disk.
    explicit KeptPages(std::filesystem::path folder, KeptPagesLimits limits = {});

    KeptPages(const KeptPages&) = delete;
    KeptPages& operator=(const KeptPages&) = delete;

    // Writes `page`, cut to maxPageBytes, as a gzip file readable by the user alone
    // (0600 whatever the umask), named by `label` (KeptPageName, numbered when the name is
    // taken), whole or not at all. When the folder's total would pass maxTotalBytes the
    // oldest kept pages are deleted first; files that are not kept pages are never
    // touched nor counted. Never throws: a page that cannot be kept (full disk, folder
    // not writable) gives the problem, and the caller's look-up goes on.
    KeptPage Keep(std::string_view page, const PageLabel& label);

    const std::filesystem::path& Folder() const { return folder_; }

    // What the kept pages known to this store take up, pages being written included.
    std::uint64_t TotalBytes() const;

private:
    struct Entry {
        std::string name;
        std::uint64_t bytes = 0;
        bool writing = false;  // reserved by a Keep still writing it: not to be deleted
    };

    std::string PrepareLocked();
    std::string MakeRoomLocked(std::uint64_t bytes);
    std::string UniqueNameLocked(const std::string& name) const;
    void ForgetLocked(const std::string& name);
    KeptPage KeepOrThrow(std::string_view page, const PageLabel& label);
    std::string Problem(const std::string& why) const;

    const std::filesystem::path folder_;
    const KeptPagesLimits limits_;
    mutable std::mutex mutex_;
    bool prepared_ = false;
    std::deque<Entry> entries_;  // oldest first
    std::unordered_set<std::string> names_;
    std::uint64_t totalBytes_ = 0;
};

}  // namespace tarvelo
