#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelo {

// Where a row stands, as its status cell (查询状态) shows it.
enum class RowStatus : std::uint8_t {
    kNone = 0,      // never run since the row was loaded, or a text the store was simply given
    kSearching,     // 正在查找: handed to a worker
    kDone,          // 完成
    kPartlyFailed,  // 部分失败: some look-up failed
    kBlocked,       // 被拦截: some look-up was blocked
    kUnfitSite,     // 网址不合格式：<why>: the domain cannot go into a URL, never looked up
};

// A status cell as the row store keeps it: the status, and the text it shows (GBK).
struct StatusCell {
    RowStatus status = RowStatus::kNone;
    std::string text;

    friend bool operator==(const StatusCell&, const StatusCell&) = default;
};

// The one place a status is worded: the cell for `status`. `unfitReason` (UTF-8, as
// UnfitSiteReason gives it) follows the words of kUnfitSite and is ignored otherwise;
// kNone shows the empty text.
StatusCell StatusCellOf(RowStatus status, std::string_view unfitReason = {});

// The status a cell's text says, for texts kept before the status was kept beside them
// (an older history's rows). A text no status words reads as kNone.
RowStatus RowStatusOfText(std::string_view text);

// How a row ended. A row whose domain was refused counts as partly failed: nothing about
// the site is known, and a retry takes it again.
enum class RowEnd { kDone, kPartlyFailed, kBlocked, kUnfinished };
RowEnd RowEndOf(RowStatus status);

// Why `domain` (GBK, a row's cell 0) cannot be looked up, in Chinese (UTF-8, what follows
// "网址不合格式："), or the empty text when it can: empty, a scheme or a full-width comma
// (which the site-list editor refuses), or a character that changes a URL's meaning
// ("/", "?", "#", "&", "%", "@", a control character). Spaces around a domain are kept
// and do not make it unfit.
std::string UnfitSiteReason(std::string_view domain);

}  // namespace tarvelo
