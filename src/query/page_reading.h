#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "query/page_rules.h"

namespace tarvelo {

// What a look-up made of a page that arrived whole. A value is only ever said to be
// missing from a page that has the structure its rule reads; a page without it is
// unreadable, never an answer.
struct PageRead {
    enum class State { kFound, kAbsent, kUnreadable };
    State state = State::kUnreadable;
    std::string value;   // GBK; for kFound the value, for kAbsent what the cell shows
    std::string reason;  // UTF-8: why absent, or what an unreadable page lacks
};

// Longer than this after its markers, a cut is the markers missing their mark (a page
// that is not what they were written for), not a value.
inline constexpr std::size_t kLongestValue = 1024;

// Each on the page as the look-up holds it: the search engine's count pages converted
// to GBK, its result pages in UTF-8 as sent, the rank and IP pages in GBK. Each page ends
// at its first zero byte. The domain is GBK.
PageRead ReadInclusion(std::string_view gbkPage, const PageRules& rules);
PageRead ReadBacklinks(std::string_view gbkPage, const PageRules& rules);
PageRead ReadSnapshot(std::string_view utf8Page, std::string_view domain, const PageRules& rules);
PageRead ReadWeight(std::string_view gbkRankPage, const PageRules& rules);
PageRead ReadTraffic(std::string_view gbkRankPage, const PageRules& rules);
PageRead ReadSiteIp(std::string_view gbkIpPage, const PageRules& rules);

// Whether a result page lists the site: kAbsent when it shows results (or says there
// are none) without it.
PageRead ReadListing(std::string_view utf8Page, std::string_view domain, const PageRules& rules);

// Whether a marker can be searched for in a UTF-8 page with the very result it has in
// the page converted to GBK. It can when it is ASCII without "?" and begins with "<":
// ASCII passes through the conversion unchanged; every other character becomes a GBK
// lead byte, which is never ASCII, or "?"; and "<" is never the second byte of a GBK
// character, so a match cannot begin inside one. Letter case does not change this.
bool SearchableAsSent(std::string_view marker);

}  // namespace tarvelo
