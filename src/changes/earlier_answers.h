#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "changes/metric.h"
#include "results/ranking.h"

namespace tarvelo {

// A value answered in an earlier pass, and when its row finished.
struct EarlierCell {
    std::string text;  // GBK, as the cell showed it
    std::chrono::system_clock::time_point at;
};
struct EarlierRank {
    KeywordRank rank;  // kPage or kNotRanked only: a failed or blocked keyword is no answer
    std::chrono::system_clock::time_point at;
};

// The last answered value of each metric of one site, each from the newest earlier row
// whose cell was answered (so 收录 may come from yesterday and 权重 from last week).
struct EarlierAnswers {
    std::array<std::optional<EarlierCell>, kMetricCount> cells;  // by Metric; kRanking unused
    std::vector<EarlierRank> ranks;                              // one per keyword answered
};

// By domain (GBK, cell 0 as the list shows it).
using EarlierAnswersBySite = std::map<std::string, EarlierAnswers, std::less<>>;

}  // namespace tarvelo
