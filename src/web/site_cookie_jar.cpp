#include "web/site_cookie_jar.h"

#include <algorithm>

#include "web/shared_cookie_text.h"
#include "web/url_on_wire.h"

namespace tarvelo {

std::string CookieSiteOfUrl(std::string_view url)
{
    std::string host = UrlHost(url);
    // "www.baidu.com." names the same host as "www.baidu.com".
    if (!host.empty() && host.back() == '.')
        host.pop_back();
    if (host.empty())
        return {};
    std::size_t cut = host.rfind('.');
    if (cut != std::string::npos && cut > 0)
        cut = host.rfind('.', cut - 1);
    return "http://" + (cut == std::string::npos ? host : host.substr(cut + 1));
}

std::string SiteCookieJar::CookieHeader(const std::string& site) const
{
    std::lock_guard guard(lock_);
    const auto found = sites_.find(site);
    if (found == sites_.end())
        return {};
    std::string header;
    for (const std::string& pair : found->second) {
        if (!header.empty())
            header += "; ";
        header += pair;
    }
    return header;
}

void SiteCookieJar::Store(const std::string& site, const std::vector<std::string>& pairs)
{
    if (site.empty() || pairs.empty())
        return;
    std::lock_guard guard(lock_);
    auto found = sites_.find(site);
    if (found == sites_.end()) {
        if (sites_.size() >= kMaxSites) {
            sites_.erase(siteOrder_.front());
            siteOrder_.pop_front();
        }
        found = sites_.emplace(site, std::vector<std::string>()).first;
        siteOrder_.push_back(site);
    }
    std::vector<std::string>& stored = found->second;
    for (const std::string& pair : pairs) {
        if (pair.empty() || pair.size() > kMaxPairBytes)
            continue;
        const std::string_view name = CookiePairName(pair);
        const auto same = std::find_if(stored.begin(), stored.end(),
                                       [name](const std::string& old) { return CookiePairName(old) == name; });
        if (same != stored.end()) {
            *same = pair;
            continue;
        }
        if (stored.size() >= kMaxPairsPerSite)
            stored.erase(stored.begin());
        stored.push_back(pair);
    }
}

void SiteCookieJar::Clear()
{
    std::lock_guard guard(lock_);
    sites_.clear();
    siteOrder_.clear();
}

SiteCookieJar& PageTextCookieJar()
{
    static SiteCookieJar jar;
    return jar;
}

}  // namespace tarvelo
