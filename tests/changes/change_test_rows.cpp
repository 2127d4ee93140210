/*
 * Builds test fixtures for the change code. RowOf turns UTF-8 metric and keyword cells into a GBK
 * row snapshot. AnswersOf turns the same kind of cells into a site's earlier answers, each stamped
 * with one time.
 */
#include "change_test_rows.h"

#include "results/ranking.h"
#include "support/gbk.h"

namespace tarvelo::test {

RowSnapshot RowOf(std::string_view domain, const std::vector<MetricCell>& cells,
                  const std::vector<KeywordCell>& keywords)
{
    RowSnapshot row;
    row.cells[kColumnSite] = Gbk(domain);
    for (const MetricCell& cell : cells) {
        // Cells are placed by MetricColumn, while AnswersOf below indexes by the metric's own enum
        // value.
        const auto column = static_cast<std::size_t>(MetricColumn(cell.metric));
        row.cells[column] = Gbk(cell.text);
        row.outcomes[column] = {cell.outcome, {}};
    }
    // Without keywords, the ranking cell, its outcome, the ranking and the keyword list all stay
    // default-built.
    if (keywords.empty())
        return row;
    Ranking ranking;
    // kPage and kNotRanked leave the ranking outcome answered; only a blocked or failed keyword
    // makes it worse.
    Outcome worst = Outcome::kAnswered;
    for (const KeywordCell& keyword : keywords) {
        ranking.push_back({Gbk(keyword.keyword), keyword.state, keyword.page});
        if (keyword.state == RankState::kBlocked)
            worst = WorseOutcome(worst, Outcome::kBlocked);
        else if (keyword.state == RankState::kFailed)
            worst = WorseOutcome(worst, Outcome::kFailed);
        if (!row.keywords.empty())
            row.keywords += ',';
        row.keywords += Gbk(keyword.keyword);
    }
    row.cells[kColumnKeywordRanking] = RankingText(ranking);
    row.outcomes[kColumnKeywordRanking] = {worst, {}};
    row.ranking = std::move(ranking);
    return row;
}

EarlierAnswers AnswersOf(const std::vector<MetricCell>& cells, const std::vector<KeywordCell>& keywords,
                         std::chrono::system_clock::time_point at)
{
    EarlierAnswers answers;
    // Each cell's outcome is dropped here, so every given cell becomes an earlier answer, whatever
    // its outcome.
    for (const MetricCell& cell : cells)
        answers.cells[static_cast<std::size_t>(cell.metric)] = EarlierCell{Gbk(cell.text), at};
    for (const KeywordCell& keyword : keywords)
        answers.ranks.push_back({{Gbk(keyword.keyword), keyword.state, keyword.page}, at});
    return answers;
}

}  // namespace tarvelo::test
