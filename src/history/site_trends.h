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
// Where the page rules a site's rows were read with changed: values on either side may
// differ for that reason alone.
struct RulesChange {
    std::chrono::system_clock::time_point at;  // the first row read with the new rules
    std::string rules;
};

struct SiteTrends {
    std::vector<CountPoint> inclusion;      // 收录
    std::vector<CountPoint> backlinks;      // 反链
    std::vector<KeywordTrend> keywords;     // in the order of the newest keyword field
    std::vector<RulesChange> rulesChanges;  // oldest first; rows of unknown rules change nothing
};

SiteTrends TrendsOf(const std::vector<SiteResult>& newestFirst);

// The page a point stands for, "not in 10 pages" counting as page 11 below page 10;
// nothing for a gap, which is no answer.
inline constexpr int kBeyondTenPagesPage = 11;
std::optional<int> PageOf(const RankPoint& point);

// Where a keyword has stood over its answered searches; a failed or blocked search
// counts for neither best nor worst.
struct KeywordStanding {
    std::optional<int> best;        // the page nearest the top (PageOf's numbers)
    std::optional<int> worst;       // the page farthest down
    std::optional<RankPoint> last;  // the newest search of it, which may be a gap
};
KeywordStanding StandingOf(const KeywordTrend& trend);

// A keyword's page that differs from its previous answered page. Gaps between the two
// are stepped over: a failed search is never a move to or from anything.
struct PageMove {
    std::chrono::system_clock::time_point at;
    int before = 0;  // PageOf's numbers
    int after = 0;
};
std::vector<PageMove> PageMovesOf(const KeywordTrend& trend);

}  // namespace tarvelo
