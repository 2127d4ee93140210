#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sitelist/row_store.h"

namespace tarvelo {

// Why a site-list file was not read: the first line (1-based, as the reader cuts lines)
// that could not be read as its author meant, and why, in Chinese (UTF-8), worded to
// follow "第 N 行". Line 0 refuses the file as a whole (a FIFO, a device, a folder).
struct SiteListRefusal {
    int line = 0;
    std::string reason;
};

// "第 N 行" and the reason, for a message that names the file first.
std::string DescribeRefusal(const SiteListRefusal& refusal);

// The rows of a site-list file, or why it was refused (then there are none).
struct SiteListContent {
    std::vector<SiteListEntry> entries;
    std::optional<SiteListRefusal> refusal;
};

// Reads the bytes of a site-list file as its author meant them. A UTF-8 byte-order mark
// means UTF-8, converted to GBK here; a character GBK cannot hold refuses the file.
// Without one the bytes are GBK: a byte that is not, a zero byte, or a text that is
// UTF-8 through and through (a GBK text practically never is) refuses the file, naming
// the first line concerned.
SiteListContent DecodeSiteList(const std::string& bytes);

// Parses GBK text: "domain|keywords" lines ending in LF or CR LF (a lone CR ends no
// line and stays in the text). Empty lines are skipped; a line without "|" is kept with
// the whole line as its domain and an empty keyword field, so the user still sees it.
// Whatever follows the keyword field (from a second "|" on) is kept as the entry's tail.
std::vector<SiteListEntry> ParseSiteList(std::string_view bytes);

// Far past any list a person keeps; a bigger file is refused rather than read.
inline constexpr std::size_t kMaxSiteListBytes = std::size_t{1} << 30;

// Reads the whole file, into one allocation of its size; a missing or unreadable file,
// and anything but a regular file (a folder, a FIFO, a device), reads as no bytes.
std::string ReadWholeFile(const std::filesystem::path& path);

// A file's version on disk, to tell whether another program changed it since it was
// read: identity (device, inode), size and modification time. A missing file has none.
struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
FileStamp StampOf(const std::filesystem::path& file);

// Where the rows of a store came from: the list file's version when it was loaded, and
// why it was refused, if it was.
struct SiteListOrigin {
    FileStamp stamp;
    std::optional<SiteListRefusal> refusal;
};

// Reads and decodes `file`; a missing or unreadable file gives no rows and no refusal,
// and anything but a regular file is refused as a whole, without waiting on it.
SiteListContent ReadSiteList(const std::filesystem::path& file);

// Adds the entries at the top of `store` as a file's lines go in: the last one ends up
// as row 0. Does not clear the store first.
void AddSiteListRows(RowStore& store, std::vector<SiteListEntry> entries);

// Adds one row per line of `file`, as above. A refused file adds no row at all.
std::optional<SiteListRefusal> LoadSiteList(RowStore& store, const std::filesystem::path& file);

// The same, from the site-list file in the run directory.
std::optional<SiteListRefusal> LoadSiteList(RowStore& store);

}  // namespace tarvelo
