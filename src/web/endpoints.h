#pragma once

#include <string_view>

namespace tarvelo {

inline constexpr std::string_view SearchHost = "www.baidu.com";
inline constexpr std::string_view RankHost = "baidurank.aizhan.com";
inline constexpr std::string_view RankImageHost = "static.aizhan.com";
inline constexpr std::string_view SiteInfoHost = "www.aizhan.com";
inline constexpr std::string_view IpLookupHost = "www.ip138.com";
// Our own address; a reserved name until the product has a real one.
inline constexpr std::string_view MakerSite = "tarvelo.example";

}  // namespace tarvelo
