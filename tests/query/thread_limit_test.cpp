// The thread limit: the box's text as a limit, and the one cap every caller holds to.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "query/thread_limit.h"
#include "support/case_name.h"

namespace tarvelo {
namespace {

// One row of the parse table: the text handed to ParseThreadLimit and the limit it must give back,
// with name labelling the generated test through test::CaseName.
struct ThreadLimitCase {
    const char* name;
    std::string text;
    int expected;
};

class ParseThreadLimitTest : public testing::TestWithParam<ThreadLimitCase> {};

TEST_P(ParseThreadLimitTest, Reads)
{
    EXPECT_EQ(ParseThreadLimit(GetParam().text), GetParam().expected);
}

// As the rows show, a fraction is cut toward zero ("2.9" gives 2, while "0.99" gives 0 and is
// lifted to 1), and anything below one, empty, unreadable, NaN or negative gives 1. Leading
// blanks, a plus sign, an exponent and text after the number are accepted. Anything above 500,
// infinity and values past the double range give 500. "0x10" is not read as sixteen.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseThreadLimitTest,
    testing::Values(ThreadLimitCase{"Five", "5", 5}, ThreadLimitCase{"Hundred", "100", 100},
                    ThreadLimitCase{"FractionTruncated", "2.9", 2}, ThreadLimitCase{"BelowOne", "0.99", 1},
                    ThreadLimitCase{"Zero", "0", 1}, ThreadLimitCase{"Negative", "-3", 1},
                    ThreadLimitCase{"Empty", "", 1}, ThreadLimitCase{"NotANumber", "abc", 1},
                    ThreadLimitCase{"LeadingSpace", " 3", 3}, ThreadLimitCase{"SurroundedByBlanks", "\t4\r\n", 4},
                    ThreadLimitCase{"PlusSign", "+7", 7}, ThreadLimitCase{"TrailingText", "3abc", 3},
                    ThreadLimitCase{"Exponent", "1e2", 100}, ThreadLimitCase{"AtCap", "500", 500},
                    ThreadLimitCase{"AboveCap", "501", 500}, ThreadLimitCase{"ExponentAboveCap", "1e3", 500},
                    ThreadLimitCase{"Huge", "99999999999999999999999", 500},
                    ThreadLimitCase{"BeyondDouble", "1e400", 500}, ThreadLimitCase{"TinyBeyondDouble", "1e-400", 1},
                    ThreadLimitCase{"NegativeBeyondDouble", "-1e400", 1}, ThreadLimitCase{"Infinity", "inf", 500},
                    ThreadLimitCase{"NaN", "nan", 1}, ThreadLimitCase{"Hex", "0x10", 1},
                    ThreadLimitCase{"FullWidthDigits", "\xa3\xb3", 1}),
    test::CaseName());

// One row for ClampThreadLimit: an int that has already been parsed, and the limit it must become.
struct ClampCase {
    const char* name;
    int limit;
    int expected;
};

class ClampThreadLimitTest : public testing::TestWithParam<ClampCase> {};

TEST_P(ClampThreadLimitTest, HoldsWithinOneAndTheCap)
{
    EXPECT_EQ(ClampThreadLimit(GetParam().limit), GetParam().expected);
}

// The cap holds at both ends of int: its lowest value gives 1 and its highest gives 500, while 1
// to 500 pass through unchanged, so 37 stays 37.
INSTANTIATE_TEST_SUITE_P(Limits, ClampThreadLimitTest,
                         testing::Values(ClampCase{"One", 1, 1}, ClampCase{"Zero", 0, 1}, ClampCase{"Negative", -5, 1},
                                         ClampCase{"Lowest", std::numeric_limits<int>::min(), 1},
                                         ClampCase{"Within", 37, 37}, ClampCase{"AtCap", 500, 500},
                                         ClampCase{"AboveCap", 501, 500},
                                         ClampCase{"Highest", std::numeric_limits<int>::max(), 500}),
                         test::CaseName());

}  // namespace
}  // namespace tarvelo
