#include "changes/suspect_pass.h"

#include <algorithm>
#include <string_view>

namespace tarvelo {

PassSuspicion JudgePass(int sharePercent, const std::vector<RowSnapshot>& passRows, const EarlierAnswersBySite& earlier)
{
    PassSuspicion suspicion;
    if (sharePercent <= 0)
        return suspicion;
    for (const RowSnapshot& row : passRows) {
        if (!row.ranking)
            continue;
        const auto site = earlier.find(row.cells[kColumnSite]);
        if (site == earlier.end())
            continue;
        std::vector<std::string_view> seen;
        for (const KeywordRank& rank : *row.ranking) {
            // A keyword the field holds twice is one ranking.
            if (std::find(seen.begin(), seen.end(), rank.keyword) != seen.end())
                continue;
            seen.push_back(rank.keyword);
            // Only "on a page" and "not in 10 pages" are answers; any other end says
            // nothing about the site.
            if (rank.state != RankState::kPage && rank.state != RankState::kNotRanked)
                continue;
            const auto before =
                std::find_if(site->second.ranks.begin(), site->second.ranks.end(),
                             [&](const EarlierRank& known) { return known.rank.keyword == rank.keyword; });
            if (before == site->second.ranks.end() || before->rank.state != RankState::kPage)
                continue;
            ++suspicion.found;
            if (rank.state == RankState::kNotRanked)
                ++suspicion.lost;
        }
    }
    // Whole numbers, so "more than half" is exact at the bound.
    suspicion.suspect =
        suspicion.lost >= kSuspectMinimumLost
        && static_cast<long long>(suspicion.lost) * 100 > static_cast<long long>(suspicion.found) * sharePercent;
    return suspicion;
}

std::string SuspectPassText(const PassSuspicion& suspicion)
{
    return "本次查询可疑：上次在前 10 页的 " + std::to_string(suspicion.found) + " 个关键字有 "
           + std::to_string(suspicion.lost) + " 个这次不在前 10 页";
}

}  // namespace tarvelo
