#include "sitelist/table_export.h"

#include <gtest/gtest.h>

#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;

// A row from UTF-8 cells 0 to 8, converted to GBK as the store holds them.
RowSnapshot Row(std::vector<std::string> cells)
{
    RowSnapshot row;
    for (std::size_t i = 0; i < cells.size(); ++i)
        row.cells[i] = Gbk(cells[i]);
    return row;
}

const std::string kTsvHeader = "网址\t查询状态\t收录\t反链\t快照\t权重\t流量\t网站ip\t关键字排名\r\n";
const std::string kCsvHeader =
    "\xEF\xBB\xBF网址,查询状态,收录,反链,快照,权重,流量,网站ip,关键字排名,"
    "收录反链结果,快照结果,权重流量结果,网站ip结果,关键字排名结果\r\n";

struct FieldCase {
    const char* name;
    std::string cell;  // UTF-8, written to cell 2
    std::string csv;   // the field as it stands in the CSV record
    std::string tsv;   // ... and in the TSV line
};

class ExportFieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(ExportFieldTest, QuotesWhatTheFormatNeeds)
{
    const FieldCase& c = GetParam();
    RowSnapshot row = Row({"a.com", "完成", c.cell});
    EXPECT_EQ(ResultsTsv({row}), kTsvHeader + "a.com\t完成\t" + c.tsv + "\t\t\t\t\t\t\r\n");
    EXPECT_EQ(ResultsCsv({row}), kCsvHeader + "a.com,完成," + c.csv + ",,,,,,,未查询,未查询,未查询,未查询,未查询\r\n");
}

INSTANTIATE_TEST_SUITE_P(Fields, ExportFieldTest,
                         testing::Values(FieldCase{"Plain", "约1,230", "\"约1,230\"", "约1,230"},
                                         FieldCase{"Quote", "say \"hi\"", R"("say ""hi""")", R"("say ""hi""")"},
                                         FieldCase{"Tab", "a\tb", "a\tb", "\"a\tb\""},
                                         FieldCase{"CrLfInside", "a\r\nb", "\"a\r\nb\"", "\"a\r\nb\""},
                                         FieldCase{"LoneLf", "a\nb", "\"a\nb\"", "\"a\nb\""},
                                         // A reader that ends a record at a bare CR would split the row there.
                                         FieldCase{"LoneCr", "a\rb", "\"a\rb\"", "\"a\rb\""},
                                         FieldCase{"TrailingCr", "ab\r", "\"ab\r\"", "\"ab\r\""},
                                         FieldCase{"Chinese", "排名全部在10页以外", "排名全部在10页以外",
                                                   "排名全部在10页以外"},
                                         FieldCase{"Empty", "", "", ""},
                                         FieldCase{"Spaces", " 2024-05-01 ", " 2024-05-01 ", " 2024-05-01 "}),
                         test::CaseName());

// What a spreadsheet would run as a formula gets a leading '.
const FieldCase kFormulaCases[] = {
    FieldCase{"Formula", "=HYPERLINK(\"http://x/\",\"点击查看\")",
              "\"'=HYPERLINK(\"\"http://x/\"\",\"\"点击查看\"\")\"",
              "\"'=HYPERLINK(\"\"http://x/\"\",\"\"点击查看\"\")\""},
    // Markup before the formula keeps a spreadsheet from running it.
    FieldCase{"EqualsAfterMarkup", ">>=HYPERLINK(\"http://x/\",\"点击查看\")",
              "\">>=HYPERLINK(\"\"http://x/\"\",\"\"点击查看\"\")\"",
              "\">>=HYPERLINK(\"\"http://x/\"\",\"\"点击查看\"\")\""},
    FieldCase{"EqualsSum", "=1+2", "'=1+2", "'=1+2"},
    FieldCase{"Plus", "+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
    FieldCase{"Minus", "-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
    FieldCase{"At", "@SUM(1+1)", "'@SUM(1+1)", "'@SUM(1+1)"},
    FieldCase{"LeadingTab", "\t=1+2", "'\t=1+2", "\"'\t=1+2\""},
    FieldCase{"LeadingCr", "\r=1+2", "\"'\r=1+2\"", "\"'\r=1+2\""},
    // The program writes no bare "-" of its own, so one from a page is guarded too.
    FieldCase{"BareMinus", "-", "'-", "'-"},
    FieldCase{"BarePlus", "+", "'+", "'+"},
    FieldCase{"MinusWord", "-abc", "'-abc", "'-abc"},
    FieldCase{"MinusTwoPoints", "-1.2.3", "'-1.2.3", "'-1.2.3"},
    FieldCase{"MinusExponent", "-1e5", "'-1e5", "'-1e5"},
    // A plain number with a sign reads as that number and runs nothing.
    FieldCase{"NegativeNumber", "-12", "-12", "-12"},
    FieldCase{"NegativeDecimal", "-0.5", "-0.5", "-0.5"},
    FieldCase{"PositiveNumber", "+7", "+7", "+7"},
    FieldCase{"EqualsLater", "a=b", "a=b", "a=b"},
};

INSTANTIATE_TEST_SUITE_P(FormulaGuards, ExportFieldTest, testing::ValuesIn(kFormulaCases), test::CaseName());

TEST(ResultsCsv, GuardsEveryColumnThatCouldRunAFormula)
{
    // The domain comes from a hand-written list, the IP cell from a page.
    RowSnapshot row = Row({"=a.com", "完成", "", "", "", "", "", "=HYPERLINK(\"http://x/\")", ""});
    EXPECT_EQ(
        ResultsCsv({row}),
        kCsvHeader + "'=a.com,完成,,,,,,\"'=HYPERLINK(\"\"http://x/\"\")\",,未查询,未查询,未查询,未查询,未查询\r\n");
    EXPECT_EQ(ResultsTsv({row}), kTsvHeader + "'=a.com\t完成\t\t\t\t\t\t\"'=HYPERLINK(\"\"http://x/\"\")\"\t\r\n");
    // The row itself keeps the text as it came.
    EXPECT_EQ(row.cells[7], Gbk("=HYPERLINK(\"http://x/\")"));
}

TEST(ResultsCsv, OutcomeColumnsNameTheWorstCellOfEachLookUp)
{
    RowSnapshot row = Row({"a.com", "部分失败", "12", "", "无", "", "", "1.2.3.4", "seo【失败】 "});
    row.outcomes[2] = {Outcome::kAnswered, "成功（用时 3 毫秒）"};
    row.outcomes[3] = {Outcome::kFailed,
                       "失败：无法连接到 www.baidu.com（用时 2 毫秒）\nhttp://www.baidu.com/s?wd=domain:a.com"};
    row.outcomes[4] = {Outcome::kAbsent, "无结果：…"};
    row.outcomes[5] = {Outcome::kBlocked, "被拦截：服务认为请求过于频繁（HTTP 429）"};
    row.outcomes[6] = {Outcome::kBlocked, "被拦截：服务认为请求过于频繁（HTTP 429）"};
    row.outcomes[7] = {Outcome::kAnswered, "成功"};
    row.outcomes[8] = {Outcome::kFailed, "“seo”第 1 页 失败：等待 www.baidu.com 超时"};
    EXPECT_EQ(ResultsCsv({row}),
              kCsvHeader
                  + "a.com,部分失败,12,,无,,,1.2.3.4,seo【失败】 ,"
                    "失败：无法连接到 www.baidu.com（用时 2 毫秒）,无结果,"
                    "被拦截：服务认为请求过于频繁（HTTP 429）,成功,“seo”第 1 页 失败：等待 www.baidu.com 超时\r\n");
}

TEST(ResultsTsv, NoRowsGiveTheHeaderAlone)
{
    EXPECT_EQ(ResultsTsv({}), kTsvHeader);
    EXPECT_EQ(ResultsCsv({}), kCsvHeader);
}

TEST(ResultsTsv, GbkCellsComeOutAsUtf8InRowOrder)
{
    const std::string tsv = ResultsTsv({Row({"中文.com"}), Row({"b.com", "", "", "", "", "", "", "", "优化【3】页 "})});
    EXPECT_EQ(tsv, kTsvHeader + "中文.com\t\t\t\t\t\t\t\t\r\nb.com\t\t\t\t\t\t\t\t优化【3】页 \r\n");
}

}  // namespace
}  // namespace tarvelo
