#include "results/row_status.h"

#include <cstdio>

#include "text/gbk_characters.h"

namespace tarvelo {

RowEnd RowEndOfStatus(std::string_view status)
{
    if (status == kStatusDone)
        return RowEnd::kDone;
    if (status == kStatusPartlyFailed || status.substr(0, kStatusUnfitSitePrefix.size()) == kStatusUnfitSitePrefix)
        return RowEnd::kPartlyFailed;
    if (status == kStatusBlocked)
        return RowEnd::kBlocked;
    return RowEnd::kUnfinished;
}

std::string UnfitSiteReason(std::string_view domain)
{
    if (domain.find_first_not_of(' ') == std::string_view::npos)
        return "网址是空的";
    // The editor's own words for the scheme, which also holds a "/".
    if (FindGbkText(domain, "http://") != std::string_view::npos)
        return "不要添加http://";
    // Whole characters only: "@" (0x40) can be the second byte of a GBK character.
    for (std::size_t at = 0; at < domain.size(); at += GbkCharacterLength(domain, at)) {
        if (GbkCharacterLength(domain, at) == 2) {
            if (domain.substr(at, 2) == "\xa3\xac")
                return "含有“，”";
            continue;
        }
        const auto byte = static_cast<unsigned char>(domain[at]);
        if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", byte);
            return std::string("含有控制字符（") + code + "）";
        }
        switch (byte) {
        case '/':
        case '?':
        case '#':
        case '&':
        case '%':
        case '@':
            return std::string("含有“") + static_cast<char>(byte) + "”";
        default:
            break;
        }
    }
    return {};
}

}  // namespace tarvelo
