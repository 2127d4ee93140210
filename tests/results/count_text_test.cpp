/*
 * Checks that ParseCount yields a number only when the whole cell, markup tags and surrounding
 * spaces aside, is written as a number, and no value otherwise. Cases are written in UTF-8 and
 * passed through Gbk, since ParseCount takes GBK bytes.
 */
#include "results/count_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "support/case_name.h"
#include "support/gbk.h"

namespace tarvelo {
namespace {

using test::Gbk;

struct CountCase {
    const char* name;
    const char* text;  // UTF-8
    // Worked units: 约1.2万 is 1.2 × 10,000 = 12,000 and 3亿 is 3 × 100,000,000. Comma groups must be
    // exactly three digits after a first group of one to three, so 1,23, 1,2345 and 1234,567 give
    // none.
    std::optional<double> value;
};

void PrintTo(const CountCase& count, std::ostream* out)
{
    *out << count.name;
}

class ParseCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(ParseCountTest, ReadsOnlyACellWrittenAsANumber)
{
    EXPECT_EQ(ParseCount(Gbk(GetParam().text)), GetParam().value);
}

// Read as the pages write a number, or not at all: a cell that is not one is text, and
// a drop is never read into it.
INSTANTIATE_TEST_SUITE_P(
    Cells, ParseCountTest,
    testing::Values(CountCase{"About", "约1,230", 1230}, CountCase{"Separators", "5,670,000", 5670000},
                    CountCase{"Zero", "0", 0}, CountCase{"Plain", "1000", 1000},
                    CountCase{"TenThousands", "约1.2万", 12000}, CountCase{"HundredMillions", "3亿", 300000000},
                    CountCase{"Tagged", "<span class=\"c2\">约98</span>", 98}, CountCase{"TaggedDigit", "<b>7</b>", 7},
                    CountCase{"SpacesAround", " 42 ", 42}, CountCase{"Fraction", "1.5万", 15000},
                    CountCase{"TrailingComma", "12,", std::nullopt}, CountCase{"Empty", "", std::nullopt},
                    CountCase{"NoNumber", "无", std::nullopt}, CountCase{"DigitsAmongLetters", "约x7y", std::nullopt},
                    CountCase{"ADate", "约2013年1月", std::nullopt}, CountCase{"WordAfter", "3 级", std::nullopt},
                    CountCase{"WordBefore", "权重3", std::nullopt}, CountCase{"Range", "100~200", std::nullopt},
                    CountCase{"OnlyAbout", "约", std::nullopt}, CountCase{"Dash", "-", std::nullopt},
                    CountCase{"ShortGroup", "1,23", std::nullopt},
                    CountCase{"LongLeadingGroup", "1234,567", std::nullopt},
                    CountCase{"LongGroup", "1,2345", std::nullopt}, CountCase{"TwoFractions", "1.2.3", std::nullopt},
                    CountCase{"PointWithoutDigits", "12.", std::nullopt},
                    CountCase{"TwoAbouts", "约约12", std::nullopt}, CountCase{"UnitTwice", "1万万", std::nullopt}),
    test::CaseName());

}  // namespace
}  // namespace tarvelo
