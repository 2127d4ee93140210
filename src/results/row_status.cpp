/*
 * Words a row's status cell in GBK and reads those words back. It also maps a status to how the
 * row ended and works out why a domain cannot be looked up. RowStatusOfText matches texts against
 * StatusCellOf's own output, so the words live in one place and the two functions agree.
 */
#include "results/row_status.h"

#include <cstdio>

#include "text/codepage.h"
#include "text/gbk_characters.h"

namespace tarvelo {

namespace {

// The words, GBK.
constexpr std::string_view kWordsSearching = "\xd5\xfd\xd4\xda\xb2\xe9\xd5\xd2";     // 正在查找
constexpr std::string_view kWordsDone = "\xcd\xea\xb3\xc9";                          // 完成
constexpr std::string_view kWordsPartlyFailed = "\xb2\xbf\xb7\xd6\xca\xa7\xb0\xdc";  // 部分失败
constexpr std::string_view kWordsBlocked = "\xb1\xbb\xc0\xb9\xbd\xd8";               // 被拦截
constexpr std::string_view kWordsUnfitSite =
    "\xcd\xf8\xd6\xb7\xb2\xbb\xba\xcf\xb8\xf1\xca\xbd\xa3\xba";  // 网址不合格式：

}  // namespace

StatusCell StatusCellOf(RowStatus status, std::string_view unfitReason)
{
    switch (status) {
    case RowStatus::kSearching:
        return {status, std::string(kWordsSearching)};
    case RowStatus::kDone:
        return {status, std::string(kWordsDone)};
    case RowStatus::kPartlyFailed:
        return {status, std::string(kWordsPartlyFailed)};
    case RowStatus::kBlocked:
        return {status, std::string(kWordsBlocked)};
    case RowStatus::kUnfitSite:
        // The reason arrives in UTF-8 and is converted so that the whole cell stays GBK.
        return {status, std::string(kWordsUnfitSite) + Utf8ToGbk(unfitReason)};
    case RowStatus::kNone:
        break;
    }
    return {};
}

RowStatus RowStatusOfText(std::string_view text)
{
    for (const RowStatus status :
         {RowStatus::kSearching, RowStatus::kDone, RowStatus::kPartlyFailed, RowStatus::kBlocked}) {
        // Fixed words must match exactly. The unfit-site text carries a varying reason, so it is
        // recognised below by its prefix alone.
        if (text == StatusCellOf(status).text)
            return status;
    }
    if (text.substr(0, kWordsUnfitSite.size()) == kWordsUnfitSite)
        return RowStatus::kUnfitSite;
    return RowStatus::kNone;
}

RowEnd RowEndOf(RowStatus status)
{
    switch (status) {
    case RowStatus::kDone:
        return RowEnd::kDone;
    case RowStatus::kPartlyFailed:
    case RowStatus::kUnfitSite:
        return RowEnd::kPartlyFailed;
    case RowStatus::kBlocked:
        return RowEnd::kBlocked;
    case RowStatus::kNone:
    case RowStatus::kSearching:
        break;
    }
    return RowEnd::kUnfinished;
}

std::string UnfitSiteReason(std::string_view domain)
{
    // A domain of spaces only, or an empty one, counts as empty: find_first_not_of finds nothing
    // in either case.
    if (domain.find_first_not_of(' ') == std::string_view::npos)
        return "网址是空的";
    // The editor's own words for the scheme, which also holds a "/".
    if (FindGbkText(domain, "http://") != std::string_view::npos)
        return "不要添加http://";
    // Whole characters only: "@" (0x40) can be the second byte of a GBK character.
    for (std::size_t at = 0; at < domain.size(); at += GbkCharacterLength(domain, at)) {
        // A two-byte character is checked only against the full-width comma, and every other one
        // passes.
        if (GbkCharacterLength(domain, at) == 2) {
            if (domain.substr(at, 2) == "\xa3\xac")
                return "含有“，”";
            continue;
        }
        const auto byte = static_cast<unsigned char>(domain[at]);
        // Bytes below 0x20 and DEL are control characters; a tab yields the reason with "0x09" in
        // it.
        if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            // Four characters and the end: the buffer always holds them.
            static_cast<void>(std::snprintf(code, sizeof code, "0x%02X", byte));
            return std::string("含有控制字符（") + code + "）";
        }
        // The first offending character in the domain decides the reason, quoted as it is: "a/b"
        // gives 含有“/”.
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
    // The empty text means the domain is fit.
    return {};
}

}  // namespace tarvelo
