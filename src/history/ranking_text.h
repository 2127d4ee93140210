#pragma once

#include <optional>
#include <string_view>

#include "results/ranking.h"

namespace tarvelo {

// The ranking a cell 8 text (GBK) says, for texts kept before the ranking was kept as
// such: each keyword of `keywordField` once, in its order. The text lists the keywords
// found ("keyword【n】页 ") and those whose search failed ("keyword【失败】 ", read as
// kFailed: the text does not tell a block from a failure), in keyword order; a keyword
// it leaves out was read to page 10 and not found. Nothing when the text is empty or
// does not read as a ranking of these keywords (they were edited since, or the cell
// holds something else).
std::optional<Ranking> RankingOfText(std::string_view keywordField, std::string_view textGbk);
// The same over UTF-8 texts, as the file keeps them: the keywords come out UTF-8 too.
std::optional<Ranking> RankingOfUtf8Text(std::string_view keywordFieldUtf8, std::string_view textUtf8);

}  // namespace tarvelo
