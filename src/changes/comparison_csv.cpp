/*
 * Turns pass-comparison lines into a UTF-8 spreadsheet file. ComparisonColumnCaptions gives the
 * header row, ComparisonFields converts one line's GBK texts to UTF-8 and adds the metric caption
 * and the change word, and ComparisonCsv stacks the header and one record per line before passing
 * them all to SpreadsheetCsv.
 */
#include "changes/comparison_csv.h"

#include "sitelist/table_export.h"
#include "text/codepage.h"

namespace tarvelo {

const std::array<std::string_view, kComparisonColumnCount>& ComparisonColumnCaptions()
{
    static constexpr std::array<std::string_view, kComparisonColumnCount> captions = {"网址",   "项目",   "关键字",
                                                                                      "前一次", "后一次", "变化"};
    return captions;
}

std::array<std::string, kComparisonColumnCount> ComparisonFields(const ComparisonLine& line)
{
    // The keyword column is left empty for every non-ranking metric whatever the line holds;
    // before and after are converted as given, so an unanswered side comes out as an empty field.
    return {GbkToUtf8(line.domain),
            std::string(MetricCaption(line.metric)),
            line.metric == Metric::kRanking ? GbkToUtf8(line.keyword) : std::string(),
            GbkToUtf8(line.before),
            GbkToUtf8(line.after),
            std::string(ComparisonWord(line))};
}

std::string ComparisonCsv(const std::vector<ComparisonLine>& lines)
{
    std::vector<std::vector<std::string>> records;
    records.reserve(lines.size() + 1);
    records.emplace_back(ComparisonColumnCaptions().begin(), ComparisonColumnCaptions().end());
    for (const ComparisonLine& line : lines) {
        const std::array<std::string, kComparisonColumnCount> fields = ComparisonFields(line);
        records.emplace_back(fields.begin(), fields.end());
    }
    return SpreadsheetCsv(records);
}

}  // namespace tarvelo
