/*
 * Checks SplitText against a table of cases, one test run per row. The rows fix the rule: pieces
 * lie between separators, and a final separator adds no empty piece while leading and inner ones
 * do. A multi-byte separator such as CRLF cuts only where it matches whole, and a separator byte
 * that belongs to a two-byte character is not a cut.
 */
#include "sitelist/split_text.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

namespace tarvelo {
namespace {

struct SplitCase {
    const char* name;
    std::string text;
    std::string separator;
    // Expected pieces in order. Empty text gives none at all, not one empty piece.
    std::vector<std::string> pieces;
};

class SplitTextTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTextTest, CutsByTheOneRule)
{
    EXPECT_EQ(SplitText(GetParam().text, GetParam().separator), GetParam().pieces);
}

// CaseName labels each instance by its name field, so a failure names the broken row.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitTextTest,
    testing::Values(SplitCase{"Empty", "", ",", {}}, SplitCase{"NoSeparator", "abc", ",", {"abc"}},
                    SplitCase{"TrailingSeparatorAddsNothing", "a,b,", ",", {"a", "b"}},
                    SplitCase{"InnerEmptyPiecesCount", "a,,b", ",", {"a", "", "b"}},
                    SplitCase{"LeadingSeparatorGivesEmptyFirst", ",a", ",", {"", "a"}},
                    SplitCase{"SeparatorAlone", ",", ",", {""}}, SplitCase{"TwoSeparatorsAlone", ",,", ",", {"", ""}},
                    SplitCase{"CrLfLines", "a\r\nb\r\n", "\r\n", {"a", "b"}},
                    SplitCase{"ExtraCrLfAtEndGivesEmptyLine", "a\r\n\r\n", "\r\n", {"a", ""}},
                    SplitCase{"LoneLfDoesNotEndALine", "a\nb\r\n", "\r\n", {"a\nb"}},
                    SplitCase{"LoneCrDoesNotEndALine", "a\rb", "\r\n", {"a\rb"}},
                    // 亅 is 81 7C: its second byte is the bar's, but it is no separator.
                    SplitCase{"BarInsideACharacterIsNoSeparator", "\x81\x7c.com|k", "|", {"\x81\x7c.com", "k"}},
                    SplitCase{"BarAfterAPairEndingInAscii", "\x81\x40|k", "|", {"\x81\x40", "k"}},
                    SplitCase{"BarAfterAnUnpairedLeadByte", "\x81\x7f|k", "|", {"\x81\x7f", "k"}},
                    SplitCase{"BarAfterAByteFF", "\xff|k", "|", {"\xff", "k"}},
                    SplitCase{"CommaAfterLeadByteStillCuts", "\xd6\xd0,\xb0,x", ",", {"\xd6\xd0", "\xb0", "x"}}),
    test::CaseName());

}  // namespace
}  // namespace tarvelo
