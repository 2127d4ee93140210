#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo {

// Browsers bound their cookie stores alike; a hostile site cannot make ours grow
// without end. A larger pair is not kept.
inline constexpr std::size_t kMaxCookiePairs = 50;
inline constexpr std::size_t kMaxCookiePairBytes = 4096;

// The cookie pairs of each "Set-Cookie" line in a raw response header text: the text
// after "Set-Cookie:" up to the next ";" (or the line's end), spaces trimmed. The header
// name is matched without regard to case; empty pairs and pairs holding a control byte
// (below 0x20 other than tab, or 0x7F) are left out.
std::vector<std::string> SetCookiePairs(std::string_view rawHeaders);

// Merges a reply's pairs into a "name=value; name=value" text: the reply's pairs first,
// in reply order, then each earlier pair whose trimmed name the reply did not set; a
// pair ending in "=deleted" is dropped, and so is an exact repeat. A reply's pair over
// kMaxCookiePairBytes is ignored as if not sent; beyond kMaxCookiePairs the last (oldest)
// pairs are dropped.
std::string MergeCookiePairs(std::string_view current, const std::vector<std::string>& replyPairs);

// The text before a pair's "=" (all of it when there is none), spaces trimmed.
std::string_view CookiePairName(std::string_view pair);

// A cookie header value shared by many threads, with the lock that guards it. The lock
// is held only to copy or to merge, never across a network exchange.
class SharedCookieText {
public:
    std::string Snapshot() const;
    void MergeReply(const std::vector<std::string>& replyPairs);
    // The replies of one fetch that went through redirects, oldest first, merged in turn
    // under one hold of the lock.
    void MergeReplies(const std::vector<std::vector<std::string>>& replies);
    void Clear();

private:
    mutable std::mutex lock_;
    std::string text_;
};

}  // namespace tarvelo
