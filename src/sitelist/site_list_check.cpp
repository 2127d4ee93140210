#include "sitelist/site_list_check.h"

#include "sitelist/row_store.h"
#include "sitelist/split_text.h"
#include "text/gbk_characters.h"

namespace tarvelo {
namespace {

// Whole characters only: a byte search would take the second byte of 亅 (81 7C) for a
// bar, or find "，" (A3 AC) straddling two characters.
bool ContainsText(std::string_view text, std::string_view piece)
{
    return FindGbkText(text, piece) != std::string_view::npos;
}

constexpr std::string_view kFullWidthComma = "\xa3\xac";  // ，

}  // namespace

std::vector<SiteListLineFault> CheckSiteListLine(std::string_view line)
{
    std::vector<SiteListLineFault> faults;
    if (!ContainsText(line, "|"))
        faults.push_back(SiteListLineFault::kMissingBar);
    if (ContainsText(line, "http://"))
        faults.push_back(SiteListLineFault::kHasScheme);
    if (ContainsText(line, kFullWidthComma))
        faults.push_back(SiteListLineFault::kFullWidthComma);
    return faults;
}

std::optional<SiteListTextFault> FindFirstSiteListFault(std::string_view text)
{
    const std::vector<std::string> lines = SplitText(text, "\r\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<SiteListLineFault> faults = CheckSiteListLine(lines[i]);
        if (!faults.empty())
            return SiteListTextFault{static_cast<int>(i), faults.front()};
    }
    return std::nullopt;
}

std::string BuildSiteListEditorText(const RowStore& store)
{
    std::string text;
    // The list shows the file's last line on top, so the file's order runs bottom up.
    for (int row = store.RowCount() - 1; row >= 0; --row) {
        text += store.ReadCell(row, kColumnSite);
        text += '|';
        text += store.ReadKeywords(row);
        text += store.ReadLineTail(row);
        text += "\r\n";
    }
    return text;
}

}  // namespace tarvelo
