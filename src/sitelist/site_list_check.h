#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo {

class RowStore;

// The format checks a site-list line undergoes before the editor saves, in the order
// they are made.
enum class SiteListLineFault {
    kMissingBar,      // no "|" between domain and keywords (an empty line included)
    kHasScheme,       // contains "http://"
    kFullWidthComma,  // keywords separated by the full-width comma "，"
};

// Every check `line` (GBK) fails, in checking order; empty when the line is fine.
// Searches respect letter case and match whole GBK characters only, so the second byte
// of a double-byte character is never taken for a "|".
std::vector<SiteListLineFault> CheckSiteListLine(std::string_view line);

struct SiteListTextFault {
    int line = 0;  // 0-based
    SiteListLineFault fault = SiteListLineFault::kMissingBar;
};

// The first failing check of the first failing line of `text` (GBK, lines cut at CR LF
// by the splitting rule), or nothing when every line passes. A text ending in one
// CR LF has no empty last line; each further CR LF adds one, which fails.
std::optional<SiteListTextFault> FindFirstSiteListFault(std::string_view text);

// The editor's text: cell 0, "|", the row's kept keyword field (never a ranking's
// result), whatever followed that field on the row's line, and CR LF for every row,
// bottom to top, which is the file's own order: an unchanged save of a file in this
// form leaves it byte for byte as it was.
std::string BuildSiteListEditorText(const RowStore& store);

}  // namespace tarvelo
