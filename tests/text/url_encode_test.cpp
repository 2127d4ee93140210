#include "text/url_encode.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvelo {
namespace {

struct EncodeCase {
    const char* name;
    std::string text;
    bool keepAlphanumerics;
    bool asUtf8;
    std::string expected;
};

class UrlEncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(UrlEncodeTest, Encodes)
{
    const EncodeCase& c = GetParam();
    EXPECT_EQ(UrlEncode(c.text, c.keepAlphanumerics, c.asUtf8), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, UrlEncodeTest,
                         testing::Values(EncodeCase{"Empty", "", false, false, ""},
                                         EncodeCase{"LettersEscapedByDefault", "seo", false, false, "%73%65%6F"},
                                         EncodeCase{"SpaceIsPercent20", "a b", false, false, "%61%20%62"},
                                         EncodeCase{"GbkCharacterIsTwoEscapes", "\xd6\xd0", false, false, "%D6%D0"},
                                         EncodeCase{"ControlByteHasLeadingZero", "\x0a", false, false, "%0A"},
                                         EncodeCase{"HighAndLowBytes", "\x01\xff\x80", false, false, "%01%FF%80"},
                                         EncodeCase{"KeepAlphanumerics", "a b-c.d_e", true, false, "a%20b-c.d%5Fe"},
                                         EncodeCase{"KeepsOnlyDashDotDigitsLetters", "AZaz09-.~*/+_", true, false,
                                                    "AZaz09-.%7E%2A%2F%2B%5F"},
                                         EncodeCase{"KeepAlphanumericsStillEscapesGbk", "x\xd6\xd0", true, false,
                                                    "x%D6%D0"},
                                         EncodeCase{"AsUtf8", "\xd6\xd0", false, true, "%E4%B8%AD"},
                                         EncodeCase{"AsUtf8KeepingAlphanumerics", "seo \xd6\xd0\xce\xc4", true, true,
                                                    "seo%20%E4%B8%AD%E6%96%87"},
                                         EncodeCase{"AsUtf8EuroSign", "\x80", false, true, "%E2%82%AC"},
                                         EncodeCase{"ZeroByteEndsText", std::string("a\0b", 3), false, false, "%61"}),
                         test::CaseName());

}  // namespace
}  // namespace tarvelo
