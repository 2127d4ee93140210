// ParseSiteList against the splitting rule applied plainly (lines at LF, less a CR just
// before it; fields at "|", the first two split off and the rest kept whole), the bounds
// of what it keeps, and DecodeSiteList's promise: rows or a refusal naming a line.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "sitelist/site_list_file.h"
#include "sitelist/split_text.h"

// ParseSiteList is checked against an expected list built here from SplitText alone, so both must
// agree line by line on every input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tarvelo::fuzz::Check;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<tarvelo::SiteListEntry> entries = tarvelo::ParseSiteList(bytes);

    std::vector<tarvelo::SiteListEntry> expected;
    std::vector<std::string> lines = tarvelo::SplitText(bytes, "\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string& line = lines[i];
        // A CR is dropped only when an LF follows it, so a last line "a.com\r" with no LF after it
        // keeps its CR in the domain.
        const bool endsInLf = i + 1 < lines.size() || (!bytes.empty() && bytes.back() == '\n');
        if (endsInLf && !line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const std::vector<std::string> fields = tarvelo::SplitText(line, "|");
        // A line without any '|' gives just a domain; keywords and tail stay empty.
        tarvelo::SiteListEntry entry{fields.empty() ? "" : fields[0], fields.size() > 1 ? fields[1] : "", ""};
        if (fields.size() > 1)
            entry.tail = line.substr(std::min(line.size(), entry.domain.size() + 1 + entry.keywords.size()));
        expected.push_back(entry);
    }

    Check(entries.size() == expected.size(), "one entry per non-empty line");
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Check(entries[i].domain == expected[i].domain, "the domain is the first field");
        Check(entries[i].keywords == expected[i].keywords, "the keywords are the second field");
        Check(entries[i].tail == expected[i].tail, "the tail is the rest of the line");
        kept += entries[i].domain.size() + entries[i].keywords.size() + entries[i].tail.size();
    }
    // Each entry is cut from separate bytes of its own line, so the sum over all entries can never
    // exceed the input.
    Check(kept <= bytes.size(), "no more bytes kept than were read");

    const tarvelo::SiteListContent decoded = tarvelo::DecodeSiteList(std::string(bytes));
    if (decoded.refusal) {
        Check(decoded.entries.empty(), "a refused list gives no rows");
        Check(decoded.refusal->line >= 1, "a refusal names a line");
        // A file with n LFs has at most n+1 lines, which bounds the line a refusal may name.
        Check(decoded.refusal->line <= 1 + static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n')),
              "the line named is in the file");
    } else {
        // Any zero byte in the input must end in a refusal.
        Check(bytes.find('\0') == std::string_view::npos, "a zero byte never passes");
        // Only lists without a UTF-8 byte-order mark are compared, because those are read as their
        // bytes stand; the tail is not compared.
        if (!bytes.starts_with("\xef\xbb\xbf")) {
            Check(decoded.entries.size() == entries.size(), "a GBK list is parsed as it stands");
            for (std::size_t i = 0; i < entries.size(); ++i)
                Check(decoded.entries[i].domain == entries[i].domain
                          && decoded.entries[i].keywords == entries[i].keywords,
                      "a GBK list is parsed as it stands");
        }
    }
    return 0;
}
