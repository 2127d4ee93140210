#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "history/history_reader.h"

namespace tarvelo {

// A count at one time; no value where the check gave none (failed, blocked, absent, or
// a text without a number), which a chart draws as a gap.
struct CountPoint {
    std::chrono::system_clock::time_point at;
    std::optional<double> value;
};

enum class RankKind {
    kPage,            // found on `page` (1 to 10)
    kBeyondTenPages,  // read to page 10 and not found
    kGap,             // the search failed or was blocked: nothing is known
};

struct RankPoint {
    std::chrono::system_clock::time_point at;
    RankKind kind = RankKind::kGap;
    int page = 0;
};

struct KeywordTrend {
    std::string keyword;  // GBK, as in the keyword field
    std::vector<RankPoint> points;
};

// A site's results over time, oldest first. A result whose look-up did not run in its
// pass gives no point at all, so it neither draws a value nor breaks a line.
struct SiteTrends {
    std::vector<CountPoint> inclusion;   // 收录
    std::vector<CountPoint> backlinks;   // 反链
    std::vector<KeywordTrend> keywords;  // in the order of the newest keyword field
};

SiteTrends TrendsOf(const std::vector<SiteResult>& newestFirst);

}  // namespace tarvelo
