#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "changes/earlier_answers.h"
#include "changes/metric.h"
#include "sitelist/row_store.h"

namespace tarvelo::test {

// One cell of a metric as a test sets it: UTF-8 text and its outcome.
struct MetricCell {
    Metric metric = Metric::kInclusion;
    std::string_view text;
    Outcome outcome = Outcome::kAnswered;
};

// A keyword's answer as a test sets it.
struct KeywordCell {
    std::string_view keyword;  // UTF-8
    RankState state = RankState::kPage;
    int page = 0;
};

// A finished row of `domain` with the given cells; every other cell not run. Keywords
// make a ranking, with cell 8's outcome the worst of them.
RowSnapshot RowOf(std::string_view domain, const std::vector<MetricCell>& cells,
                  const std::vector<KeywordCell>& keywords = {});

// The earlier answers of one site: answered texts by metric and keyword ranks.
EarlierAnswers AnswersOf(const std::vector<MetricCell>& cells, const std::vector<KeywordCell>& keywords = {},
                         std::chrono::system_clock::time_point at = {});

}  // namespace tarvelo::test
