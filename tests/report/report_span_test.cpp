/*
 * Checks report_span. PassesInSpan picks passes from a list by a PassSpan of two ids or a TimeSpan
 * of start times, and returns them oldest first or with a problem. DaySpan turns two local date
 * texts into a TimeSpan of whole local days, and StartOfLocalDay reads one date. The date tests
 * set the time zone through test::TimeZone and give their expected instants in UTC through timegm.
 */
#include "report/report_span.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/time_zone.h"

namespace tarvelo {
namespace {

using SystemTime = std::chrono::system_clock::time_point;
using std::chrono::hours;

SystemTime Hour(int hour)
{
    // Hour 0 is 490,000 hours after the epoch; only the differences between hours matter here.
    return SystemTime(hours(490'000 + hour));
}

// Five passes; pass 4 started before pass 3 (ids need not follow the clock).
const std::vector<ReportPass> kPasses = {
    {5, Hour(50), true}, {1, Hour(10), false}, {2, Hour(20), false}, {4, Hour(25), false}, {3, Hour(30), false},
};

struct SpanCase {
    const char* name;
    ReportSpan span;
    std::vector<std::int64_t> ids;  // oldest first
    // Whether the case expects a problem to be reported.
    bool problem = false;
};

void PrintTo(const SpanCase& c, std::ostream* out)
{
    *out << c.name;
}

class PassesInSpanTest : public testing::TestWithParam<SpanCase> {};

TEST_P(PassesInSpanTest, TakesThePassesThatStartedInTheSpan)
{
    const SpanCase& c = GetParam();
    const SpanPasses found = PassesInSpan(kPasses, c.span);
    EXPECT_EQ(found.problem.has_value(), c.problem);
    std::vector<std::int64_t> ids;
    for (const ReportPass& pass : found.passes)
        ids.push_back(pass.id);
    EXPECT_EQ(ids, c.ids);
}

// A PassSpan covers start times: PassSpan{2, 3} runs from pass 2's start (hour 20) to pass 3's
// start (hour 30), so pass 4 at hour 25 falls inside, and the order of the two ids does not
// matter. An unknown id gives a problem and no passes. A TimeSpan includes its start and excludes
// its end.
INSTANTIATE_TEST_SUITE_P(Spans, PassesInSpanTest,
                         testing::Values(SpanCase{"TwoPasses", PassSpan{2, 3}, {2, 4, 3}},
                                         SpanCase{"TwoPassesGivenBackwards", PassSpan{3, 2}, {2, 4, 3}},
                                         SpanCase{"OnePass", PassSpan{4, 4}, {4}},
                                         SpanCase{"ThroughTheCutShortPass", PassSpan{3, 5}, {3, 5}},
                                         SpanCase{"APassNoLongerThere", PassSpan{2, 99}, {}, true},
                                         SpanCase{"TheWholeHistory", TimeSpan{}, {1, 2, 4, 3, 5}},
                                         // A pass that started at the span's end is the next span's.
                                         SpanCase{"FromIsInUntilIsOut", TimeSpan{Hour(20), Hour(30)}, {2, 4}},
                                         SpanCase{"OpenStart", TimeSpan{std::nullopt, Hour(21)}, {1, 2}},
                                         SpanCase{"OpenEnd", TimeSpan{Hour(26), std::nullopt}, {3, 5}},
                                         SpanCase{"NothingInIt", TimeSpan{Hour(51), std::nullopt}, {}}),
                         test::CaseName());

// Seconds since 1970 UTC of a UTC date and hour.
SystemTime Utc(int year, int month, int day, int hour = 0)
{
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    // timegm reads the fields as UTC, unlike mktime, so the result does not depend on the zone a
    // test has set.
    return std::chrono::system_clock::from_time_t(timegm(&utc));
}

struct DayCase {
    const char* name;
    const char* zone;
    const char* from;
    const char* to;
    std::optional<SystemTime> start;  // nothing: open, or refused when `refused`
    std::optional<SystemTime> until;
    bool refused = false;
};

void PrintTo(const DayCase& c, std::ostream* out)
{
    *out << c.name;
}

// The local days depend on the zone: each case sets its own.
class DaySpanTest : public testing::TestWithParam<DayCase> {};

TEST_P(DaySpanTest, TakesWholeLocalDays)
{
    const DayCase& c = GetParam();
    // DaySpan works out local days in this zone for the rest of the test.
    const test::TimeZone zone(c.zone);
    std::string problem;
    const std::optional<TimeSpan> span = DaySpan(c.from, c.to, problem);
    ASSERT_EQ(span.has_value(), !c.refused) << problem;
    if (c.refused) {
        // The message names what it could not take.
        const std::string named = std::string(c.from).empty() ? c.to : c.from;
        EXPECT_NE(problem.find(named), std::string::npos) << problem;
        return;
    }
    EXPECT_EQ(span->from, c.start);
    EXPECT_EQ(span->until, c.until);
}

// These are POSIX TZ strings. In "CST-8" the sign is inverted, so local time is eight hours ahead
// of UTC and a local day starts at 16:00 UTC of the day before. The second string has daylight
// time from the second Sunday of March to the first Sunday of November.
constexpr const char* kBeijing = "CST-8";
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

// Both ends are whole local days, and the end is the next local midnight. An empty text leaves
// that end open. A malformed, impossible or reversed pair is refused. The FirstDay case is
// accepted, while the day before it is refused. A start beyond the clock's range becomes
// SystemTime::max(), and an end beyond it leaves the span open.
INSTANTIATE_TEST_SUITE_P(
    Days, DaySpanTest,
    testing::Values(
        DayCase{"OneDay", kBeijing, "2026-12-01", "2026-12-01", Utc(2026, 11, 30, 16), Utc(2026, 12, 1, 16)},
        DayCase{"AcrossAYear", kBeijing, "2026-12-31", "2027-01-01", Utc(2026, 12, 30, 16), Utc(2027, 1, 1, 16)},
        DayCase{"LeapDay", kBeijing, "2028-02-29", "2028-02-29", Utc(2028, 2, 28, 16), Utc(2028, 2, 29, 16)},
        // The spring-forward day has 23 hours: the span ends at the next local midnight.
        DayCase{"ClocksGoForward", kNewYork, "2026-03-08", "2026-03-08", Utc(2026, 3, 8, 5), Utc(2026, 3, 9, 4)},
        DayCase{"OpenStart", kBeijing, "", "2026-12-01", std::nullopt, Utc(2026, 12, 1, 16)},
        DayCase{"OpenEnd", kBeijing, "2026-12-01", "", Utc(2026, 11, 30, 16), std::nullopt},
        DayCase{"BothOpen", kBeijing, "", "", std::nullopt, std::nullopt},
        DayCase{"NoSuchDay", kBeijing, "2026-02-30", "", std::nullopt, std::nullopt, true},
        DayCase{"NotALeapYear", kBeijing, "", "2027-02-29", std::nullopt, std::nullopt, true},
        DayCase{"DigitsLeftOut", kBeijing, "2026-1-5", "", std::nullopt, std::nullopt, true},
        DayCase{"NoSuchMonth", kBeijing, "2026-13-01", "", std::nullopt, std::nullopt, true},
        DayCase{"Words", kBeijing, "", "yesterday", std::nullopt, std::nullopt, true},
        DayCase{"SlashesForDashes", kBeijing, "2026/12/01", "", std::nullopt, std::nullopt, true},
        DayCase{"Backwards", kBeijing, "2026-12-05", "2026-12-01", std::nullopt, std::nullopt, true},
        DayCase{"BeforeNineteenSeventy", kBeijing, "1969-07-20", "1969-07-20", Utc(1969, 7, 19, 16),
                Utc(1969, 7, 20, 16)},
        // Days past what the clock holds (2262) lie after every pass.
        DayCase{"FirstDay", kBeijing, "1900-01-01", "1900-01-01", Utc(1899, 12, 31, 16), Utc(1900, 1, 1, 16)},
        DayCase{"LastDayAsTheStart", kBeijing, "9999-12-31", "", SystemTime::max(), std::nullopt},
        DayCase{"FarFutureEnd", kBeijing, "2026-12-01", "3000-01-01", Utc(2026, 11, 30, 16), std::nullopt},
        DayCase{"BothPastTheClock", kBeijing, "3000-01-01", "9999-12-31", SystemTime::max(), std::nullopt},
        DayCase{"BackwardsPastTheClock", kBeijing, "9999-12-31", "3000-01-01", std::nullopt, std::nullopt, true},
        DayCase{"BeforeNineteenHundred", kBeijing, "1899-12-31", "", std::nullopt, std::nullopt, true}),
    test::CaseName());

// A day past every pass takes none, a day before every pass takes all there are.
TEST(DaySpanTest, DaysFarOutTakeThePassesThereAre)
{
    // Each case runs its span over the five passes: a start of SystemTime::max() takes none, an
    // open end takes all five, and an end at FirstDay's date lies before every pass.
    const test::TimeZone zone(kBeijing);
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        std::size_t passes;
    };
    for (const Case& c :
         {Case{"FromTheLastDay", "9999-12-31", "", 0}, Case{"FromYearThreeThousand", "3000-01-01", "", 0},
          Case{"ToYearThreeThousand", "", "3000-01-01", kPasses.size()},
          Case{"FromTheFirstDay", "1900-01-01", "", kPasses.size()}, Case{"ToTheFirstDay", "", "1900-01-01", 0}}) {
        // The loop is a single test, so SCOPED_TRACE names the case in any failure.
        SCOPED_TRACE(c.name);
        std::string problem;
        const std::optional<TimeSpan> span = DaySpan(c.from, c.to, problem);
        ASSERT_TRUE(span) << problem;
        EXPECT_EQ(PassesInSpan(kPasses, *span).passes.size(), c.passes);
    }
}

TEST(StartOfLocalDayTest, ReadsOnlyWholeDates)
{
    const test::TimeZone zone(kBeijing);
    // Only a four-digit year with two-digit month and day, joined by dashes, is read; an empty
    // text, a trailing space, a letter or a sign all give nothing.
    EXPECT_EQ(StartOfLocalDay("2026-12-01"), Utc(2026, 11, 30, 16));
    EXPECT_EQ(StartOfLocalDay(""), std::nullopt);
    EXPECT_EQ(StartOfLocalDay("2026-12-01 "), std::nullopt);
    EXPECT_EQ(StartOfLocalDay("2026-12-0x"), std::nullopt);
    EXPECT_EQ(StartOfLocalDay("+026-12-01"), std::nullopt);
}

}  // namespace
}  // namespace tarvelo
