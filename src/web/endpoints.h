#pragma once

#include <string_view>

namespace tarvelo {

inline constexpr std::string_view kSearchHost = "www.baidu.com";
inline constexpr std::string_view kRankHost = "baidurank.aizhan.com";
inline constexpr std::string_view kRankImageHost = "static.aizhan.com";
inline constexpr std::string_view kSiteInfoHost = "www.aizhan.com";
inline constexpr std::string_view kIpLookupHost = "www.ip138.com";
// Our own address; a reserved name until the product has a real one.
inline constexpr std::string_view kMakerSite = "tarvelo.example";

}  // namespace tarvelo
