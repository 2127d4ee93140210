// ParseSiteList against the splitting rule applied plainly (lines at CR LF, fields at
// "|", first two kept), and the bounds of what it keeps.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "sitelist/site_list_file.h"
#include "sitelist/split_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tarvelo::fuzz::Check;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::vector<tarvelo::SiteListEntry> entries = tarvelo::ParseSiteList(bytes);

    bytes = bytes.substr(0, bytes.find('\0'));
    std::vector<tarvelo::SiteListEntry> expected;
    for (const std::string& line : tarvelo::SplitText(bytes, "\r\n")) {
        if (line.empty())
            continue;
        const std::vector<std::string> fields = tarvelo::SplitText(line, "|");
        expected.push_back({fields.empty() ? "" : fields[0], fields.size() > 1 ? fields[1] : ""});
    }

    Check(entries.size() == expected.size(), "one entry per non-empty line");
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Check(entries[i].domain == expected[i].domain, "the domain is the first field");
        Check(entries[i].keywords == expected[i].keywords, "the keywords are the second field");
        kept += entries[i].domain.size() + entries[i].keywords.size();
    }
    Check(kept <= bytes.size(), "no more bytes kept than were read");
    return 0;
}
