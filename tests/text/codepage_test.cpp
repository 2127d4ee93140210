/*
 * Tests the UTF-8 and GBK converters declared in text/codepage.h. Parameterised cases run each
 * ConvertCase through Utf8ToGbk, Utf8ToGbkInPlace and GbkToUtf8 and compare hex dumps, so a
 * failure shows the bytes that differ. Round-trip tests walk every lead and trail byte pair and a
 * few mixed strings. The concurrency test runs both converters on eight threads and checks them
 * against results computed first on the main thread.
 */
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/bounded_wait.h"

namespace tarvelo {
namespace {

// Renders each byte as two upper-case hex digits and a blank, so "a\x80" becomes "61 80 ".
std::string Hex(const std::string& bytes)
{
    std::string text;
    // Three characters plus the terminating zero.
    char digits[4];
    for (const char ch : bytes) {
        // Two hex digits and a blank always fit.
        static_cast<void>(std::snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned char>(ch)));
        text += digits;
    }
    return text;
}

std::string Repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// name becomes part of the test's name through CaseName, so each must be unique within its suite
// and use only letters, digits and underscores.
struct ConvertCase {
    const char* name;
    std::string input;
    std::string expected;
};

std::string CaseName(const testing::TestParamInfo<ConvertCase>& info)
{
    return info.param.name;
}

// Every byte from 1 to 0x7F. Zero is left out because a zero byte ends the input, as the ZeroByte
// cases show.
const std::string kAllAscii = [] {
    std::string text;
    for (int b = 1; b < 0x80; ++b)
        text.push_back(static_cast<char>(b));
    return text;
}();

class Utf8ToGbkTest : public testing::TestWithParam<ConvertCase> {};

TEST_P(Utf8ToGbkTest, Converts)
{
    EXPECT_EQ(Hex(Utf8ToGbk(GetParam().input)), Hex(GetParam().expected));
}

// The in-place form must give the same bytes as the copying form on every case.
TEST_P(Utf8ToGbkTest, ConvertsInPlaceToTheSameBytes)
{
    std::string text = GetParam().input;
    Utf8ToGbkInPlace(text);
    EXPECT_EQ(Hex(text), Hex(GetParam().expected));
}

// The 2046 and 2047 cases put the four-byte character after 6138 and 6141 bytes, three bytes
// apart, so it meets a chunk boundary at different offsets.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToGbkTest,
    testing::Values(ConvertCase{"Empty", "", ""}, ConvertCase{"AsciiUnchanged", kAllAscii, kAllAscii},
                    ConvertCase{"Chinese", "a中文b",
                                "a\xd6\xd0\xce\xc4"
                                "b"},
                    ConvertCase{"EuroSignIsByte80", "\xe2\x82\xac", "\x80"},
                    ConvertCase{"ThaiLetterBecomesQuestionMark",
                                "a\xe0\xb8\x81"
                                "b",
                                "a?b"},
                    ConvertCase{"SupplementaryCharacterIsOneQuestionMark",
                                "a\xf0\x9f\x98\x80"
                                "b",
                                "a?b"},
                    ConvertCase{"LoneFfBecomesQuestionMarkRestConverted", "x\xffy中", "x?y\xd6\xd0"},
                    // Default-ignorable characters, which ICU's own callback would drop.
                    ConvertCase{"ZeroWidthSpaceBecomesQuestionMark",
                                "a\xe2\x80\x8b"
                                "b",
                                "a?b"},
                    ConvertCase{"ByteOrderMarkBecomesQuestionMark",
                                "\xef\xbb\xbf"
                                "a",
                                "?a"},
                    ConvertCase{"SoftHyphenBecomesQuestionMark",
                                "a\xc2\xad"
                                "b",
                                "a?b"},
                    // One "?" per maximal bad subpart.
                    ConvertCase{"TruncatedBeforeAscii",
                                "\xe4\xb8"
                                "a",
                                "?a"},
                    ConvertCase{"TruncatedAtEnd", "a\xe4\xb8", "a?"},
                    ConvertCase{"TruncatedFourByteAtEnd", "\xf0\x9f\x98", "?"},
                    ConvertCase{"TruncatedThenComplete", "\xe4\xb8\xe4\xb8\xad", "?\xd6\xd0"},
                    ConvertCase{"BadSecondByteOfFourByteLead", "\xf0\x80\x80", "???"},
                    ConvertCase{"OverlongTwoByte", "\xc0\x80", "??"},
                    ConvertCase{"OverlongThreeByte", "\xe0\x80\xaf", "???"},
                    ConvertCase{"EncodedSurrogate", "\xed\xa0\x80", "???"},
                    ConvertCase{"BeyondU10FFFF", "\xf4\x90\x80\x80", "????"},
                    ConvertCase{"LoneContinuationBytes", "\x80\xbf", "??"},
                    ConvertCase{"ReplacementCharacterItself", "\xef\xbf\xbd", "?"},
                    ConvertCase{"ZeroByteEndsInput", std::string("ab\0cd", 5), "ab"},
                    ConvertCase{"ZeroByteFirst", std::string("\0ab", 3), ""},
                    // Non-ASCII runs longer than one conversion chunk, with a four-byte character
                    // near the chunk edge.
                    ConvertCase{"LongChineseRun", Repeat("中", 5000), Repeat("\xd6\xd0", 5000)},
                    ConvertCase{"SupplementaryAtChunkEdge2046", Repeat("中", 2046) + "\xf0\x9f\x98\x80" + "文",
                                Repeat("\xd6\xd0", 2046) + "?\xce\xc4"},
                    ConvertCase{"SupplementaryAtChunkEdge2047", Repeat("中", 2047) + "\xf0\x9f\x98\x80" + "文",
                                Repeat("\xd6\xd0", 2047) + "?\xce\xc4"},
                    ConvertCase{"BadBytesAcrossChunkEdge", Repeat("\xff", 4100) + "a", Repeat("?", 4100) + "a"}),
    CaseName);

class GbkToUtf8Test : public testing::TestWithParam<ConvertCase> {};

TEST_P(GbkToUtf8Test, Converts)
{
    EXPECT_EQ(Hex(GbkToUtf8(GetParam().input)), Hex(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GbkToUtf8Test,
    testing::Values(ConvertCase{"Empty", "", ""}, ConvertCase{"AsciiUnchanged", kAllAscii, kAllAscii},
                    ConvertCase{"Chinese",
                                "a\xd6\xd0\xce\xc4"
                                "b",
                                "a中文b"},
                    ConvertCase{"Byte80IsEuroSign", "\x80", "\xe2\x82\xac"},
                    ConvertCase{"AsciiRangeTrailByte",
                                "\x81\x40"
                                "a",
                                "丂a"},
                    ConvertCase{"TrailingLoneLeadByte", "a\xd6", "a\xef\xbf\xbd"},
                    ConvertCase{"LoneLeadByteOnly", "\xd6", "\xef\xbf\xbd"},
                    // A byte that cannot follow a lead byte is read again on its own.
                    ConvertCase{"LeadThenSpace", "\xd6 a", "\xef\xbf\xbd a"},
                    ConvertCase{"LeadThenDel", "\xd6\x7f", "\xef\xbf\xbd\x7f"},
                    ConvertCase{"LeadThenZeroByte", std::string("\xd6\0\xd0", 3), "\xef\xbf\xbd"},
                    ConvertCase{"ZeroByteEndsInput", std::string("\xd6\xd0\0\xce\xc4", 5), "中"},
                    ConvertCase{"LongRun", Repeat("\xd6\xd0", 5000) + "!", Repeat("中", 5000) + "!"},
                    ConvertCase{"LongRunEndingInLoneLead", Repeat("\xd6\xd0", 2047) + "\xd6",
                                Repeat("中", 2047) + "\xef\xbf\xbd"}),
    CaseName);

// 0x40 to 0x7E gives 63 values and 0x80 to 0xFE gives 127, 190 in all; 0x7F is excluded.
bool IsGbkTrailByte(int b)
{
    return (b >= 0x40 && b <= 0x7e) || (b >= 0x80 && b <= 0xfe);
}

// Every double-byte code of the table decodes to one character and encodes back to the
// same two bytes.
TEST(CodepageRoundTrip, EveryDoubleByteCharacter)
{
    const std::string replacement = "\xef\xbf\xbd";
    std::string everything;
    int mapped = 0;
    // Leads 0x81 to 0xFE are 126 values.
    for (int lead = 0x81; lead <= 0xfe; ++lead) {
        for (int trail = 0x40; trail <= 0xfe; ++trail) {
            if (!IsGbkTrailByte(trail))
                continue;
            const std::string gbk{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string utf8 = GbkToUtf8(gbk);
            // A pair that decodes to U+FFFD is treated as unmapped and left out of both the count
            // and the joined text.
            if (utf8 == replacement)
                continue;
            ++mapped;
            everything += gbk;
            // Four hex digits plus the terminating zero.
            char code[8];
            // Four hex digits always fit.
            static_cast<void>(std::snprintf(code, sizeof code, "%02X%02X", lead, trail));
            // ASSERT stops at the first pair that fails to round-trip and prints its code.
            ASSERT_EQ(Hex(Utf8ToGbk(utf8)), Hex(gbk)) << "GBK code " << code;
        }
    }
    // 126 leads times 190 trails, every one assigned in the Windows table.
    EXPECT_EQ(mapped, 126 * 190);
    // Together, so the ASCII-range trail bytes sit inside one long run.
    EXPECT_TRUE(Utf8ToGbk(GbkToUtf8(everything)) == everything);
}

TEST(CodepageRoundTrip, SingleBytesAndMixedText)
{
    // Covers bytes 0x80 and 0xFF on their own, an ASCII-range trail byte in "\x81\x40", and the
    // highest pair "\xfe\xfe" among plain text.
    for (const std::string& gbk :
         {std::string("\x80"), std::string("\xff"), std::string("abc\x81\x40\x80 \xd6\xd0\xfe\xfe x")}) {
        EXPECT_EQ(Hex(Utf8ToGbk(GbkToUtf8(gbk))), Hex(gbk));
    }
}

// Each thread keeps its own converter; many at once must agree with one alone.
TEST(CodepageConcurrency, ThreadsAgreeWithOneThread)
{
    // The inputs mix the cases above: a zero-width space, a four-byte character, a truncated
    // sequence, the euro sign, a Thai letter and a lone 0xFF.
    std::vector<std::string> utf8Inputs = {
        "plain ascii",
        Repeat("<td>中文 text \xe2\x80\x8b \xf0\x9f\x98\x80 \xe4\xb8</td>", 300),
        Repeat("\xe2\x82\xac\xe0\xb8\x81\xff", 900),
    };
    std::vector<std::string> gbkInputs = {
        Repeat("\xd6\xd0\xce\xc4 \x81\x40\x80", 700),
        "x\xd6",
    };
    std::vector<std::string> expectedGbk;
    expectedGbk.reserve(utf8Inputs.size());
    std::vector<std::string> expectedUtf8;
    expectedUtf8.reserve(gbkInputs.size());
    // Expectations are computed on this thread before any worker starts; the workers only read
    // them.
    for (const auto& text : utf8Inputs)
        expectedGbk.push_back(Utf8ToGbk(text));
    for (const auto& text : gbkInputs)
        expectedUtf8.push_back(GbkToUtf8(text));

    constexpr int kThreads = 8;
    // Each thread adds only to its own slot, so no two threads write the same counter.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Two hundred rounds per thread keep the conversions overlapping for long enough to
            // interleave.
            for (int round = 0; round < 200; ++round) {
                for (std::size_t i = 0; i < utf8Inputs.size(); ++i)
                    mismatches[t] += Utf8ToGbk(utf8Inputs[i]) != expectedGbk[i];
                for (std::size_t i = 0; i < gbkInputs.size(); ++i)
                    mismatches[t] += GbkToUtf8(gbkInputs[i]) != expectedUtf8[i];
            }
        });
    }
    test::JoinWithin(threads, std::chrono::seconds(60), "the converting threads");
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace tarvelo
