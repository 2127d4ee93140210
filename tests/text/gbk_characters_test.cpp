#include "text/gbk_characters.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarvelo {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

struct LengthCase {
    const char* name;
    std::string text;
    std::size_t at;
    std::size_t expected;
};

class GbkCharacterLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(GbkCharacterLengthTest, ReadsAsTheConverterDoes)
{
    const LengthCase& c = GetParam();
    EXPECT_EQ(GbkCharacterLength(c.text, c.at), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GbkCharacterLengthTest,
    testing::Values(LengthCase{"Ascii", "a", 0, 1}, LengthCase{"Pair", "\xd6\xd0", 0, 2},
                    LengthCase{"LowestPair", "\x81\x40", 0, 2}, LengthCase{"HighestPair", "\xfe\xfe", 0, 2},
                    LengthCase{"TrailBarMakesAPair", "\x81\x7c", 0, 2},
                    LengthCase{"Trail7FIsNoTrail", "\x81\x7f", 0, 1},
                    LengthCase{"TrailBelow40IsNoTrail", "\x81\x3f", 0, 1},
                    LengthCase{"TrailFFIsNoTrail", "\x81\xff", 0, 1}, LengthCase{"Byte80IsNoLead", "\x80\x40", 0, 1},
                    LengthCase{"ByteFFIsNoLead", "\xff\x40", 0, 1}, LengthCase{"LeadAtTheEnd", "a\x81", 1, 1},
                    LengthCase{"AskedAtATrailByte", "\xd6\xd0", 1, 1}, LengthCase{"AtTheEnd", "ab", 2, 0},
                    LengthCase{"PastTheEnd", "ab", 3, 0}, LengthCase{"FarPastTheEnd", "ab", SIZE_MAX, 0},
                    LengthCase{"EmptyText", "", 0, 0}),
    test::CaseName());

struct FindCase {
    const char* name;
    std::string text;
    std::string piece;
    std::size_t from;
    std::size_t expected;
};

class FindGbkTextTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindGbkTextTest, FindsOnCharacterBoundaries)
{
    const FindCase& c = GetParam();
    EXPECT_EQ(FindGbkText(c.text, c.piece, c.from), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindGbkTextTest,
    testing::Values(FindCase{"Found", "a|b", "|", 0, 1}, FindCase{"FromTheFoundPlace", "a|b", "|", 1, 1},
                    FindCase{"FromPastIt", "a|b", "|", 2, kNone}, FindCase{"AtTheLastByte", "ab|", "|", 2, 2},
                    FindCase{"FromTheEnd", "a|b", "|", 3, kNone}, FindCase{"FromPastTheEnd", "a|b", "|", 4, kNone},
                    FindCase{"FromFarPastTheEnd", "a|b", "|", SIZE_MAX, kNone},
                    FindCase{"FromFarPastTheEndAfterHighBytes", "\xd6\xd0\xd6\xd0", "|", SIZE_MAX, kNone},
                    FindCase{"EmptyPieceAtFrom", "a|b", "", 1, 1}, FindCase{"EmptyPieceAtTheEnd", "a|b", "", 3, 3},
                    FindCase{"EmptyPiecePastTheEnd", "a|b", "", 4, kNone},
                    FindCase{"EmptyTextEmptyPiece", "", "", 0, 0}, FindCase{"EmptyText", "", "|", 0, kNone},
                    FindCase{"PieceLongerThanText", "ab", "abc", 0, kNone},
                    FindCase{"PieceRunsPastTheEnd", "xab", "abc", 0, kNone},
                    // 亅 is 81 7C: its second byte is no bar.
                    FindCase{"BarAsASecondByteSkipped", "\x81\x7c|", "|", 0, 2},
                    FindCase{"FromInsideACharacter", "\x81\x7c|", "|", 1, 2},
                    FindCase{"FromInsideARunOfHighBytes", "\xd6\xd0\xce\xc4|", "|", 3, 4},
                    FindCase{"PairAcrossABoundaryIsNoMatch", "\xd6\xd0\xce\xc4", "\xd0\xce", 0, kNone},
                    FindCase{"LeadByteAloneAtTheEnd", "a\x81", "\x81", 0, 1}),
    test::CaseName());

}  // namespace
}  // namespace tarvelo
