/*
 * Checks the line rules for a GBK site list, and the text built from a RowStore for editing it.
 * CheckSiteListLine reports every fault of one line in a fixed order: missing bar, scheme,
 * full-width comma. It reads the bytes as GBK characters, so a bar or comma byte inside another
 * character does not count. FindFirstSiteListFault cuts the text into lines at CR LF only and
 * stops at the first fault, giving its zero-based line. BuildSiteListEditorText writes one
 * site|keywords line per row, bottom row first.
 */
#include "sitelist/site_list_check.h"

#include <gtest/gtest.h>

#include "sitelist/row_store.h"
#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;
using Fault = SiteListLineFault;

struct LineCase {
    const char* name;
    std::string line;  // GBK
    std::vector<Fault> faults;
};

class CheckSiteListLineTest : public testing::TestWithParam<LineCase> {};

// The fault vector is compared whole, so the order counts as well as which faults appear.
TEST_P(CheckSiteListLineTest, ReportsEveryFailingCheckInOrder)
{
    EXPECT_EQ(CheckSiteListLine(GetParam().line), GetParam().faults);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CheckSiteListLineTest,
    testing::Values(
        LineCase{"Regular", Gbk("a.com|关键字1,关键字2"), {}}, LineCase{"PlaceholderKeyword", Gbk("a.com|空"), {}},
        LineCase{"EmptyKeywordFieldPasses", "a.com|", {}}, LineCase{"BarAlonePasses", "|", {}},
        LineCase{"EmptyLine", "", {Fault::kMissingBar}}, LineCase{"NoBar", "a.com", {Fault::kMissingBar}},
        LineCase{"SchemeWithoutBarFailsBoth", "http://a.com", {Fault::kMissingBar, Fault::kHasScheme}},
        LineCase{"Scheme", "http://a.com|k", {Fault::kHasScheme}},
        LineCase{"SchemeInKeywords", "a.com|http://b", {Fault::kHasScheme}},
        LineCase{"CapitalSchemePasses", "HTTP://a.com|k", {}}, LineCase{"HttpsPasses", "https://a.com|k", {}},
        LineCase{"FullWidthComma", Gbk("a.com|k1，k2"), {Fault::kFullWidthComma}},
        LineCase{
            "AllThree", Gbk("http://a.com k1，k2"), {Fault::kMissingBar, Fault::kHasScheme, Fault::kFullWidthComma}},
        // 亅 is 0x81 0x7C: its second byte is not a "|".
        LineCase{"BarByteInsideCharacterIsNoBar", Gbk("a亅.com"), {Fault::kMissingBar}},
        // 埃瑎 is B0 A3 AC 80: the bytes of "，" straddle two characters.
        LineCase{"CommaBytesAcrossCharactersAreNoComma", Gbk("a.com|埃瑎"), {}}),
    test::CaseName());

struct TextCase {
    const char* name;
    std::string text;
    std::optional<SiteListTextFault> fault;
};

class FindFirstSiteListFaultTest : public testing::TestWithParam<TextCase> {};

TEST_P(FindFirstSiteListFaultTest, StopsAtTheFirstFailingCheck)
{
    const std::optional<SiteListTextFault> found = FindFirstSiteListFault(GetParam().text);
    ASSERT_EQ(found.has_value(), GetParam().fault.has_value());
    if (found) {
        EXPECT_EQ(found->line, GetParam().fault->line);
        EXPECT_EQ(found->fault, GetParam().fault->fault);
    }
}

// A final CR LF ends the last line without opening another, but two of them make an empty last
// line, which fails for its missing bar. A lone LF stays inside its line, so a, LF, b|k is one
// line that has a bar.
INSTANTIATE_TEST_SUITE_P(
    Texts, FindFirstSiteListFaultTest,
    testing::Values(
        TextCase{"EmptyTextPasses", "", std::nullopt}, TextCase{"OneFinalCrLfPasses", "a|k\r\nb|k\r\n", std::nullopt},
        TextCase{"NoFinalCrLfPasses", "a|k\r\nb|k", std::nullopt},
        TextCase{"TwoFinalCrLfMakeAnEmptyLine", "a|k\r\nb|k\r\n\r\n", SiteListTextFault{2, Fault::kMissingBar}},
        TextCase{"EmptyLineInTheMiddle", "a|k\r\n\r\nb|k", SiteListTextFault{1, Fault::kMissingBar}},
        TextCase{"LoneLfDoesNotCutALine", "a\nb|k\r\n", std::nullopt},
        TextCase{"FirstCheckOfALineWins", "a|k\r\nhttp://b\r\n", SiteListTextFault{1, Fault::kMissingBar}},
        TextCase{"EarlierLineWins", "http://a|k\r\nb\r\n", SiteListTextFault{0, Fault::kHasScheme}},
        TextCase{"CommaOnLaterLine", "a|k\r\n" + Gbk("b|k1，k2"), SiteListTextFault{1, Fault::kFullWidthComma}}),
    test::CaseName());

// Rows are written from the bottom up, each as the site, a bar and the keywords the row was
// inserted with, ended by CR LF. The status text is left out, and spaces around the site are kept.
TEST(BuildSiteListEditorTextTest, OneCrLfEndedLinePerRowInTheFilesOrder)
{
    RowStore store;
    SiteRow a;
    a[kColumnSite] = "a.com";
    a[kColumnKeywordRanking] = "k1,k2";
    SiteRow b;
    b[kColumnSite] = " b.com ";
    b[kColumnStatus] = Gbk("完成");
    b[kColumnKeywordRanking] = Gbk("空");
    store.InsertRows(0, {a, b});
    // A ranking's result shows in cell 8 but is never taken for the keywords.
    store.WriteCell(store.CurrentGeneration(), 0, kColumnKeywordRanking, Gbk("k1【1】页 "), {Outcome::kAnswered, ""});

    // The bottom row is the file's first line.
    EXPECT_EQ(BuildSiteListEditorText(store), " b.com |" + Gbk("空") + "\r\na.com|k1,k2\r\n");
}

// An empty store gives no line and no CR LF.
TEST(BuildSiteListEditorTextTest, EmptyListGivesEmptyText)
{
    RowStore store;
    EXPECT_EQ(BuildSiteListEditorText(store), "");
}

}  // namespace
}  // namespace tarvelo
