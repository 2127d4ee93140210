#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvelo {

// Where one keyword's search ended.
enum class RankState : std::uint8_t {
    kPage = 0,   // a result page listed the site: `page`, 1 to 10
    kNotRanked,  // read to page 10, never listed
    kFailed,     // a page did not come: nothing is known
    kBlocked,    // a page came as a refusal: nothing is known
};

struct KeywordRank {
    std::string keyword;  // GBK, as in the keyword field
    RankState state = RankState::kNotRanked;
    int page = 0;

    friend bool operator==(const KeywordRank&, const KeywordRank&) = default;
};

// A finished ranking: each keyword of the field, in its order. Empty for a field without
// keywords.
using Ranking = std::vector<KeywordRank>;

// The one place a ranking is worded: cell 8's text (GBK). Each keyword found shows as
// "keyword【n】页 ", each failed or blocked as "keyword【失败】 ", one not ranked not at
// all; "排名全部在10页以外" when no keyword was found or failed, the empty text for no
// keywords.
std::string RankingText(const Ranking& ranking);

}  // namespace tarvelo
