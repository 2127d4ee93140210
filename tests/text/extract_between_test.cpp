#include "text/extract_between.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>

#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;
using enum LetterCase;

struct ExtractCase {
    const char* name;
    std::string source;
    std::string startMarker;
    std::string endMarker;
    int startPosition;
    LetterCase letterCase;
    std::string expected;
};

class ExtractBetweenTest : public testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractBetweenTest, CutsTheValue)
{
    const ExtractCase& c = GetParam();
    EXPECT_EQ(ExtractBetween(c.source, c.startMarker, c.endMarker, c.startPosition, c.letterCase), c.expected);
}

const std::string kQuote = "#\xd2\xfd\xba\xc5";  // #引号

INSTANTIATE_TEST_SUITE_P(
    Markers, ExtractBetweenTest,
    testing::Values(
        ExtractCase{"Basic", "a<b>x</b>c", "<b>", "</b>", 1, kIgnoreAscii, "x"},
        ExtractCase{"CapitalMarkersMatchByDefault", "a<b>x</b>c", "<B>", "</B>", 1, kIgnoreAscii, "x"},
        ExtractCase{"CapitalMarkersMissWhenCaseSensitive", "a<b>x</b>c", "<B>", "</B>", 1, kExact, ""},
        ExtractCase{"ExactMarkersWhenCaseSensitive", "a<b>x</b>c", "<b>", "</b>", 1, kExact, "x"},
        ExtractCase{"MixedCaseBothWays", "<DIV Class=n>5</div>", "<div class=N>", "</DIV>", 1, kIgnoreAscii, "5"},
        ExtractCase{"ValueKeepsItsCase", "<b>AbC</b>", "<B>", "</B>", 1, kIgnoreAscii, "AbC"},
        ExtractCase{"AdjacentMarkersGiveEmpty", "<b></b>", "<b>", "</b>", 1, kIgnoreAscii, ""},
        ExtractCase{"MissingStart", "x</b>", "<b>", "</b>", 1, kIgnoreAscii, ""},
        ExtractCase{"MissingEnd", "<b>x", "<b>", "</b>", 1, kIgnoreAscii, ""},
        ExtractCase{"EndOnlyBeforeStart", "</b>x<b>y", "<b>", "</b>", 1, kIgnoreAscii, ""},
        ExtractCase{"OnlyFirstStartCounts", "<b>x<b>y</b>", "<b>", "</b>", 1, kIgnoreAscii, "x<b>y"},
        ExtractCase{"FirstEndAfterStartCounts", "<b>x</b>y</b>", "<b>", "</b>", 1, kIgnoreAscii, "x"},
        ExtractCase{"StartEndingAtEndOfSource", "ab<b>", "<b>", "</b>", 1, kIgnoreAscii, ""},
        ExtractCase{"EndCannotOverlapStart", "<b>", "<b", "b>", 1, kIgnoreAscii, ""},
        ExtractCase{"EmptySource", "", "<b>", "</b>", 1, kIgnoreAscii, ""},
        ExtractCase{"EmptyStartMarker", "<b>x</b>", "", "</b>", 1, kIgnoreAscii, ""},
        ExtractCase{"EmptyEndMarker", "<b>x</b>", "<b>", "", 1, kIgnoreAscii, ""},
        ExtractCase{"SourceEqualsStartMarker", "<b>", "<b>", ">", 1, kIgnoreAscii, ""},
        // Folding touches A-Z/a-z only: '[' and '{', '@' and '`' differ by the same bit.
        ExtractCase{"BracketsDoNotFold", "{v}[w]", "[", "]", 1, kIgnoreAscii, "w"},
        ExtractCase{"AtSignDoesNotFold", "`1`@2@", "@", "@", 1, kIgnoreAscii, "2"},
        // 0xE1 0xA1 and 0xC1 0xA1 are different GBK characters one bit apart.
        ExtractCase{"GbkBytesDoNotFold",
                    "\xe1\xa1"
                    "1!\xc1\xa1"
                    "2!",
                    "\xc1\xa1", "!", 1, kIgnoreAscii, "2"},
        // A byte search: a marker may match inside a double-byte character.
        ExtractCase{"MatchInsideDoubleByteCharacter", "\xd6\xd0\xce\xc4", "\xd0", "\xc4", 1, kIgnoreAscii, "\xce"},
        ExtractCase{"ChineseMarkers", Gbk("<p>找到相关结果数约1,230个</p>"), Gbk("找到相关结果数约"), Gbk("个"), 1,
                    kIgnoreAscii, "1,230"},
        ExtractCase{"QuotePlaceholderInStartMarker", "<span class=\"red\">9</span>",
                    "<span class=" + kQuote + "red" + kQuote + ">", "</span>", 1, kIgnoreAscii, "9"},
        ExtractCase{"QuotePlaceholderInEndMarker", "href=\"/a.html\" x", "href=" + kQuote, kQuote, 1, kIgnoreAscii,
                    "/a.html"},
        ExtractCase{"QuotePlaceholderFromGbkHelper", "v=\"7\"", Gbk("v=#引号"), Gbk("#引号"), 1, kIgnoreAscii, "7"},
        // In the source the placeholder is ordinary text.
        ExtractCase{"PlaceholderInSourceIsPlainText", "a" + kQuote + "b\"c\"", kQuote, kQuote, 1, kIgnoreAscii, "c"},
        ExtractCase{"PlaceholderCannotFindItself", "x" + kQuote + "y" + kQuote, "x" + kQuote, kQuote, 1, kIgnoreAscii,
                    ""},
        ExtractCase{"HashAloneStaysHash", "#1#", "#", "#", 1, kIgnoreAscii, "1"}),
    test::CaseName());

// "<b>1</b>" is eight bytes, so the second start marker sits at position 9.
const std::string kTwoValues = "<b>1</b><b>2</b>";

INSTANTIATE_TEST_SUITE_P(
    StartPosition, ExtractBetweenTest,
    testing::Values(ExtractCase{"One", kTwoValues, "<b>", "</b>", 1, kIgnoreAscii, "1"},
                    ExtractCase{"Zero", kTwoValues, "<b>", "</b>", 0, kIgnoreAscii, "1"},
                    ExtractCase{"Negative", kTwoValues, "<b>", "</b>", -5, kIgnoreAscii, "1"},
                    ExtractCase{"IntMin", kTwoValues, "<b>", "</b>", INT_MIN, kIgnoreAscii, "1"},
                    ExtractCase{"PastFirstStart", kTwoValues, "<b>", "</b>", 2, kIgnoreAscii, "2"},
                    ExtractCase{"AtSecondStart", kTwoValues, "<b>", "</b>", 9, kIgnoreAscii, "2"},
                    ExtractCase{"PastSecondStart", kTwoValues, "<b>", "</b>", 10, kIgnoreAscii, ""},
                    ExtractCase{"LastByte", kTwoValues, ">", "x", 16, kIgnoreAscii, ""},
                    ExtractCase{"JustBeyondEnd", kTwoValues, "<b>", "</b>", 17, kIgnoreAscii, ""},
                    ExtractCase{"IntMax", kTwoValues, "<b>", "</b>", INT_MAX, kIgnoreAscii, ""},
                    // The end marker is searched after the start marker, not after the start position.
                    ExtractCase{"EndSearchedAfterStartMarker", "</b><b>x</b>", "<b>", "</b>", 1, kIgnoreAscii, "x"}),
    test::CaseName());

struct FindCase {
    const char* name;
    std::string source;
    std::string needle;
    std::ptrdiff_t startPosition;
    LetterCase letterCase;
    std::ptrdiff_t expected;
};

class FindTextTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindTextTest, GivesOneBasedPosition)
{
    const FindCase& c = GetParam();
    EXPECT_EQ(FindText(c.source, c.needle, c.startPosition, c.letterCase), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindTextTest,
    testing::Values(FindCase{"AtStart", "<b>a.com</b>/", "<b>", 1, kExact, 1},
                    FindCase{"Later", "x<b>a.com</b>/", "a.com</b>/", 1, kExact, 5},
                    FindCase{"ExactByDefault", "<B>A.com</B>/", "<b>a.com</b>/", 1, kExact, -1},
                    FindCase{"FoldingOnRequest", "<B>A.com</B>/", "<b>a.com</b>/", 1, kIgnoreAscii, 1},
                    FindCase{"Missing", "abc", "d", 1, kExact, -1}, FindCase{"EmptyNeedle", "abc", "", 1, kExact, -1},
                    FindCase{"EmptySource", "", "a", 1, kExact, -1},
                    FindCase{"FromStartPosition", "abab", "ab", 2, kExact, 3},
                    FindCase{"StartPositionBelowOne", "abab", "ab", -3, kExact, 1},
                    FindCase{"StartPositionBeyondEnd", "abab", "b", 99, kExact, -1},
                    FindCase{"StartPositionAtLastByte", "abab", "b", 4, kExact, 4},
                    FindCase{"StartPositionJustBeyondEnd", "abab", "b", 5, kExact, -1},
                    FindCase{"StartPositionMax", "abab", "b", PTRDIFF_MAX, kExact, -1},
                    FindCase{"StartPositionMin", "abab", "b", PTRDIFF_MIN, kExact, 2},
                    FindCase{"NeedleRunsPastTheEnd", "abab", "abc", 3, kExact, -1},
                    FindCase{"PlaceholderIsLiteral", "x" + kQuote, kQuote, 1, kExact, 2}),
    test::CaseName());

// The search screens long sources sixteen bytes at a time; check every placement of the
// markers against block edges, in both cases, on a page-like filler.
TEST(ExtractBetweenLongSource, FindsMarkersAtEveryOffset)
{
    for (std::size_t offset = 0; offset < 70; ++offset) {
        for (std::size_t gap = 0; gap < 40; gap += 3) {
            std::string source(offset, '<');
            source += "<Td Class=X>";
            source += std::string(gap, 't');
            source += "</tD>";
            source += std::string(37, '<');
            const std::string expected(gap, 't');
            SCOPED_TRACE("offset " + std::to_string(offset) + ", gap " + std::to_string(gap));
            EXPECT_EQ(ExtractBetween(source, "<td class=x>", "</td>"), expected);
            EXPECT_EQ(ExtractBetween(source, "<Td Class=X>", "</tD>", 1, kExact), expected);
            EXPECT_EQ(ExtractBetween(source, "<td class=x>", "</td>", 1, kExact), "");
            EXPECT_EQ(ExtractBetween(source, "<Td Class=X>", "</tD>", static_cast<int>(offset) + 2), "");
        }
    }
}

// Plainly correct search used as the reference for random sources.
std::size_t ReferenceFind(const std::string& hay, const std::string& needle, std::size_t from, bool foldCase)
{
    auto fold = [foldCase](unsigned char c) {
        return foldCase && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
    };
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size()
               && fold(static_cast<unsigned char>(hay[i + k])) == fold(static_cast<unsigned char>(needle[k])))
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string::npos;
}

std::string ReferenceExtract(const std::string& source, const std::string& start, const std::string& end,
                             LetterCase letterCase)
{
    const bool foldCase = letterCase == kIgnoreAscii;
    const std::size_t at = ReferenceFind(source, start, 0, foldCase);
    if (at == std::string::npos)
        return {};
    const std::size_t valueAt = at + start.size();
    const std::size_t endAt = ReferenceFind(source, end, valueAt, foldCase);
    return endAt == std::string::npos ? std::string() : source.substr(valueAt, endAt - valueAt);
}

TEST(ExtractBetweenLongSource, AgreesWithPlainSearchOnRandomText)
{
    // A small alphabet with both cases, bit-5 neighbours and high bytes makes near
    // matches frequent.
    const std::string alphabet = "aAbB<>[{`@\xc1\xe1";
    // A fixed seed, so that a failure comes back on every run.
    std::mt19937 random(20240611);  // NOLINT(cert-msc32-c,cert-msc51-cpp): see above
    auto pick = [&](std::size_t length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text.push_back(alphabet[random() % alphabet.size()]);
        return text;
    };
    for (int round = 0; round < 4000; ++round) {
        const std::string source = pick(random() % 120);
        const std::string start = pick(1 + random() % 4);
        const std::string end = pick(1 + random() % 3);
        const LetterCase letterCase = random() % 2 == 0 ? kExact : kIgnoreAscii;
        const std::size_t at = ReferenceFind(source, start, 0, letterCase == kIgnoreAscii);
        ASSERT_EQ(FindText(source, start, 1, letterCase),
                  at == std::string::npos ? -1 : static_cast<std::ptrdiff_t>(at) + 1)
            << "round " << round << ": source \"" << source << "\", needle \"" << start << "\", exact "
            << (letterCase == kExact);
        ASSERT_EQ(ExtractBetween(source, start, end, 1, letterCase), ReferenceExtract(source, start, end, letterCase))
            << "round " << round << ": source \"" << source << "\", start \"" << start << "\", end \"" << end
            << "\", exact " << (letterCase == kExact);
    }
}

}  // namespace
}  // namespace tarvelo
