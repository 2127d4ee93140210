#include "sitelist/site_list_file.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "sitelist/gbk_characters.h"
#include "sitelist/run_directory.h"
#include "text/zero_terminated.h"

namespace tarvelo {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Calls `use` with each non-empty line of `bytes`. CR (0x0D) can be neither half of a
// double-byte character, so every CR LF in the bytes ends a line and a plain byte
// search finds them.
template <typename Use>
void ForEachLine(std::string_view bytes, Use&& use)
{
    std::size_t lineStart = 0;
    while (lineStart < bytes.size()) {
        std::size_t lineEnd = bytes.find(kLineEnd, lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = bytes.size();
        if (lineEnd > lineStart)
            use(bytes.substr(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + kLineEnd.size();
    }
}

}  // namespace

std::vector<SiteListEntry> ParseSiteList(std::string_view bytes)
{
    bytes = UpToZeroByte(bytes);

    // Counting the lines first sizes the result once, with no room to spare.
    std::size_t lineCount = 0;
    ForEachLine(bytes, [&lineCount](std::string_view) { ++lineCount; });
    std::vector<SiteListEntry> entries;
    entries.reserve(lineCount);

    ForEachLine(bytes, [&entries](std::string_view line) {
        // Only the first two fields are kept, so the search stops at the second bar
        // however many follow. Each field is built once at its exact size.
        const std::size_t firstBar = FindGbkText(line, "|");
        if (firstBar == std::string_view::npos) {
            entries.push_back({std::string(line), std::string()});
            return;
        }
        const std::size_t keywordsAt = firstBar + 1;
        const std::size_t secondBar = FindGbkText(line, "|", keywordsAt);
        const std::size_t keywordsLength =
            secondBar == std::string_view::npos ? std::string_view::npos : secondBar - keywordsAt;
        entries.push_back(
            {std::string(line.substr(0, firstBar)), std::string(line.substr(keywordsAt, keywordsLength))});
    });
    return entries;
}

std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::error_code error;
    const std::uintmax_t size =
        std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
    std::string bytes;
    if (!error && size > 0) {
        // One allocation of the file's size; a file that shrank meanwhile gives what was read.
        bytes.resize(static_cast<std::size_t>(size));
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        return bytes;
    }
    // No size to go by (a pipe, a file of the kernel's): read it as it comes. A read
    // error, such as reading a directory, ends the text; istream::read reports it in the
    // stream's state rather than throwing.
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void LoadSiteList(RowStore& store, const std::filesystem::path& file)
{
    if (file.empty())
        return;
    std::vector<SiteListEntry> entries = ParseSiteList(ReadWholeFile(file));
    // Each line goes in at the top, so the block is the file's lines in reverse order.
    std::reverse(entries.begin(), entries.end());
    store.InsertRows(0, std::move(entries));
}

void LoadSiteList(RowStore& store)
{
    LoadSiteList(store, SiteListPath());
}

}  // namespace tarvelo
