#pragma once

#include <string>
#include <string_view>

namespace tarvelo {

// The ends a row's status cell (查询状态) shows, GBK.
inline constexpr std::string_view kStatusDone = "\xcd\xea\xb3\xc9";                          // 完成
inline constexpr std::string_view kStatusBlocked = "\xb1\xbb\xc0\xb9\xbd\xd8";               // 被拦截
inline constexpr std::string_view kStatusPartlyFailed = "\xb2\xbf\xb7\xd6\xca\xa7\xb0\xdc";  // 部分失败
// 网址不合格式：, followed by why: a row whose domain cannot go into a URL, never looked up.
inline constexpr std::string_view kStatusUnfitSitePrefix = "\xcd\xf8\xd6\xb7\xb2\xbb\xba\xcf\xb8\xf1\xca\xbd\xa3\xba";

// How a row ended, as its status cell says. A row whose domain was refused counts as
// partly failed: nothing about the site is known, and a retry takes it again.
enum class RowEnd { kDone, kPartlyFailed, kBlocked, kUnfinished };
RowEnd RowEndOfStatus(std::string_view status);

// Why `domain` (GBK, a row's cell 0) cannot be looked up, in Chinese (UTF-8, what follows
// "网址不合格式："), or the empty text when it can: empty, a scheme or a full-width comma
// (which the site-list editor refuses), or a character that changes a URL's meaning
// ("/", "?", "#", "&", "%", "@", a control character). Spaces around a domain are kept
// and do not make it unfit.
std::string UnfitSiteReason(std::string_view domain);

}  // namespace tarvelo
