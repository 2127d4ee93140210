/*
 * Checks site-list text line by line for three format faults, and rebuilds the editor's text from
 * the row store. ContainsText walks GBK text one character at a time, using CharacterLength, so a
 * match can only start on a character boundary. A trail byte inside a two-byte character is
 * therefore never taken for "|". FindFirstSiteListFault reports the first faulty line with its
 * first fault. BuildSiteListEditorText writes each row as site|keywords ending in CR LF, the same
 * shape the checks expect.
 */
#include "editor/site_list_check.h"

#include "sitelist/row_store.h"
#include "sitelist/split_text.h"

namespace tarvelo {
namespace {

// GBK: a lead byte 0x81..0xFE followed by a trail byte 0x40..0xFE (not 0x7F) is one
// character; anything else is one byte.
std::size_t CharacterLength(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    // A lead byte in the last position has no trail byte and counts alone.
    if (lead < 0x81 || lead == 0xFF || at + 1 >= text.size())
        return 1;
    const auto trail = static_cast<unsigned char>(text[at + 1]);
    return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

bool ContainsText(std::string_view text, std::string_view piece)
{
    for (std::size_t at = 0; at + piece.size() <= text.size(); at += CharacterLength(text, at)) {
        if (text.substr(at, piece.size()) == piece)
            return true;
    }
    return false;
}

constexpr std::string_view kFullWidthComma = "\xa3\xac";  // ，

}  // namespace

std::vector<SiteListLineFault> CheckSiteListLine(std::string_view line)
{
    std::vector<SiteListLineFault> faults;
    // The order of these checks sets which fault front() reports: a missing bar wins over a
    // scheme, and a scheme over the comma.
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
    // The line index is zero-based.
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
    const int rows = store.RowCount();
    for (int row = 0; row < rows; ++row) {
        const SiteRow cells = store.Row(row);
        text += cells[kColumnSite];
        text += '|';
        text += cells[kColumnKeywordRanking];
        text += "\r\n";
    }
    return text;
}

}  // namespace tarvelo
