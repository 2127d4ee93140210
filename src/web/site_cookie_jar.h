#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "web/shared_cookie_text.h"

namespace tarvelo {

// The key under which a URL's cookies are kept: "http://" and the host (lower case,
// without port) cut down to its last two dot-separated labels, so www.baidu.com and
// m.baidu.com share "http://baidu.com". Empty when the URL has no host.
std::string CookieSiteOfUrl(std::string_view url);

// An in-process cookie store keyed by site, safe for concurrent use. A stored pair
// replaces the site's pair of the same name.
class SiteCookieJar {
public:
    // The site's pairs joined with "; ", oldest first; empty when it has none.
    std::string CookieHeader(const std::string& site) const;
    void Store(const std::string& site, const std::vector<std::string>& pairs);
    void Clear();

    static constexpr std::size_t kMaxPairsPerSite = kMaxCookiePairs;
    static constexpr std::size_t kMaxPairBytes = kMaxCookiePairBytes;
    static constexpr std::size_t kMaxSites = 1000;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::vector<std::string>, std::less<>> sites_;
    std::deque<std::string> siteOrder_;  // oldest first, for eviction
};

// The store FetchPageText reads and fills.
SiteCookieJar& PageTextCookieJar();

}  // namespace tarvelo
