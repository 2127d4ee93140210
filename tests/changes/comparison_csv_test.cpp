/*
 * Checks the comparison CSV writer: each ComparisonLine becomes one record under a fixed header,
 * and every record ends in CR LF. Cases give the fields in UTF-8 and convert them to GBK as the
 * writer's input. They expect UTF-8 output, so the writer converts the text back. Fields holding
 * commas or quotes are quoted with doubled inner quotes, and text starting with '=' gets a leading
 * apostrophe inside the quotes.
 */
#include "changes/comparison_csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;

// The header opens with the UTF-8 byte order mark and ends in CR LF. It is written even when there
// are no lines.
constexpr std::string_view kHeader = "\xEF\xBB\xBF网址,项目,关键字,前一次,后一次,变化\r\n";

struct CsvCase {
    const char* name;
    ComparisonLine line;  // texts UTF-8 here, made GBK before writing
    std::string record;   // the line's record, UTF-8, without its CR LF
};

void PrintTo(const CsvCase& csvCase, std::ostream* out)
{
    *out << csvCase.name;
}

class ComparisonCsvTest : public testing::TestWithParam<CsvCase> {};

TEST_P(ComparisonCsvTest, WritesEachLineAsTheListsExportWritesACell)
{
    ComparisonLine line = GetParam().line;
    // Only the text fields are converted; metric and state pass through unchanged and come out as
    // the metric's caption and the state's word.
    line.domain = Gbk(line.domain);
    line.keyword = Gbk(line.keyword);
    line.before = Gbk(line.before);
    line.after = Gbk(line.after);
    EXPECT_EQ(ComparisonCsv({line}), std::string(kHeader) + GetParam().record + "\r\n");
}

// An empty keyword still takes its column. '-12' is not taken for a formula, so it is written bare
// and unquoted.
INSTANTIATE_TEST_SUITE_P(
    Lines, ComparisonCsvTest,
    testing::Values(CsvCase{"ACountThatGrewKeepsItsSeparatorsQuoted",
                            {"a.example", Metric::kInclusion, "", "约1,120", "约1,230", ComparisonState::kBetter},
                            "a.example,收录,,\"约1,120\",\"约1,230\",变大"},
                    CsvCase{"ARankingNamesItsKeyword",
                            {"a.example", Metric::kRanking, "网站优化", "第2页", "10页以外", ComparisonState::kWorse},
                            "a.example,关键字排名,网站优化,第2页,10页以外,后退"},
                    CsvCase{"AnUnansweredValueIsEmptyAndTheChangeSaysWhy",
                            {"b.example", Metric::kSiteIp, "", "203.0.113.7", "", ComparisonState::kUnansweredLater},
                            "b.example,网站ip,,203.0.113.7,,后一次未得到"},
                    CsvCase{"ASiteOnlyInOnePassSaysSo",
                            {"fresh.example", Metric::kTraffic, "", "", "1,200", ComparisonState::kOnlyLater},
                            "fresh.example,流量,,,\"1,200\",仅在后一次"},
                    CsvCase{"TextThatWouldRunAsAFormulaIsGuarded",
                            {"c.example", Metric::kSnapshot, "", "=HYPERLINK(\"x\")", "2026-12-01",
                             ComparisonState::kChanged},
                            "c.example,快照,,\"'=HYPERLINK(\"\"x\"\")\",2026-12-01,改变"},
                    CsvCase{"ANegativeNumberIsLeftAsTheNumberItIs",
                            {"d.example", Metric::kTraffic, "", "-12", "-12", ComparisonState::kSame},
                            "d.example,流量,,-12,-12,相同"}),
    test::CaseName());

TEST(ComparisonCsv, KeepsTheOrderItIsGivenAndWritesTheHeaderAlone)
{
    EXPECT_EQ(ComparisonCsv({}), kHeader);
    // b.example is given first and stays first, so the writer keeps the caller's order rather than
    // sorting by domain.
    const std::vector<ComparisonLine> lines = {
        {"b.example", Metric::kWeight, "", "3", "2", ComparisonState::kWorse},
        {"a.example", Metric::kWeight, "", "1", "2", ComparisonState::kBetter},
    };
    EXPECT_EQ(ComparisonCsv(lines), std::string(kHeader) + "b.example,权重,,3,2,变小\r\na.example,权重,,1,2,变大\r\n");
}

}  // namespace
}  // namespace tarvelo
