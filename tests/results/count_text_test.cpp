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
    std::optional<double> value;
};

void PrintTo(const CountCase& count, std::ostream* out)
{
    *out << count.name;
}

class ParseCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(ParseCountTest, ReadsTheNumberOutOfTheCell)
{
    EXPECT_EQ(ParseCount(Gbk(GetParam().text)), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Trends, ParseCountTest,
                         testing::Values(CountCase{"About", "约1,230", 1230},
                                         CountCase{"Separators", "5,670,000", 5670000}, CountCase{"Zero", "0", 0},
                                         CountCase{"TenThousands", "约1.2万", 12000},
                                         CountCase{"HundredMillions", "3亿", 300000000},
                                         CountCase{"DigitsInATagAreNotTheCount", "<span class=\"c2\">约98</span>", 98},
                                         CountCase{"TrailingComma", "12,", 12}, CountCase{"Empty", "", std::nullopt},
                                         CountCase{"NoNumber", "无", std::nullopt}),
                         test::CaseName());

class ParseWholeNumberTest : public testing::TestWithParam<CountCase> {};

TEST_P(ParseWholeNumberTest, ReadsOnlyACellThatIsANumber)
{
    EXPECT_EQ(ParseWholeNumber(Gbk(GetParam().text)), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, ParseWholeNumberTest,
    testing::Values(CountCase{"Digit", "3", 3}, CountCase{"Separators", "1,200", 1200},
                    CountCase{"About", "约1,230", 1230}, CountCase{"TenThousands", "1.5万", 15000},
                    CountCase{"SpacesAround", " 42 ", 42}, CountCase{"Tagged", "<b>7</b>", 7},
                    CountCase{"WordAfter", "3 级", std::nullopt}, CountCase{"WordBefore", "权重3", std::nullopt},
                    CountCase{"Range", "100~200", std::nullopt}, CountCase{"Empty", "", std::nullopt},
                    CountCase{"OnlyAbout", "约", std::nullopt}, CountCase{"Dash", "-", std::nullopt}),
    test::CaseName());

}  // namespace
}  // namespace tarvelo
