#include "sitelist/site_list_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "sitelist/run_directory.h"
#include "sitelist/split_text.h"
#include "text/zero_terminated.h"

namespace tarvelo {

std::vector<SiteListEntry> ParseSiteList(std::string_view bytes)
{
    bytes = UpToZeroByte(bytes);

    std::vector<SiteListEntry> entries;
    for (std::string& line : SplitText(bytes, "\r\n")) {
        if (line.empty())
            continue;
        std::vector<std::string> fields = SplitText(line, "|");
        SiteListEntry entry;
        if (!fields.empty())
            entry.domain = std::move(fields[0]);
        if (fields.size() > 1)
            entry.keywords = std::move(fields[1]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
