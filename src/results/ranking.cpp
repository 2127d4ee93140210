/*
 * Builds the ranking cell's GBK text by walking the keywords in order. Each keyword found or
 * failed appends its own piece, and a keyword not ranked appends nothing.
 */
#include "results/ranking.h"

#include <string_view>

namespace tarvelo {

namespace {

// GBK.
constexpr std::string_view kPageOpen = "\xa1\xbe";                                // 【
constexpr std::string_view kPageClose = "\xa1\xbf\xd2\xb3 ";                      // 】页 and a space
constexpr std::string_view kKeywordFailed = "\xa1\xbe\xca\xa7\xb0\xdc\xa1\xbf ";  // 【失败】 and a space
// 排名全部在10页以外
constexpr std::string_view kNotRanked =
    "\xc5\xc5\xc3\xfb\xc8\xab\xb2\xbf\xd4\xda"
    "10"
    "\xd2\xb3\xd2\xd4\xcd\xe2";

}  // namespace

std::string RankingText(const Ranking& ranking)
{
    std::string text;
    // Tracks whether any piece was written. Two keywords that are both kNotRanked write nothing,
    // so the not-ranked sentence is returned instead; an empty ranking returns the empty text.
    bool shown = false;
    for (const KeywordRank& rank : ranking) {
        switch (rank.state) {
        case RankState::kPage:
            text += rank.keyword;
            text += kPageOpen;
            // The page is written in decimal digits between the brackets, for example "3".
            text += std::to_string(rank.page);
            text += kPageClose;
            shown = true;
            break;
        case RankState::kFailed:
        case RankState::kBlocked:
            text += rank.keyword;
            text += kKeywordFailed;
            shown = true;
            break;
        case RankState::kNotRanked:
            break;
        }
    }
    if (!shown && !ranking.empty())
        return std::string(kNotRanked);
    return text;
}

}  // namespace tarvelo
