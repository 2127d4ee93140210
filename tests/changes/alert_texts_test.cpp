/*
 * Checks AlertLine and WebhookBody against fixed text. An alert becomes one UTF-8 line, and a
 * report becomes a JSON document with started_at written in the test's time zone. The rank texts
 * are given in GBK through Gbk() but expected in UTF-8, so the cases also check the conversion.
 * Each case is named by its name field through test::CaseName.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "changes/alerts.h"
#include "support/case_name.h"
#include "support/gbk.h"
#include "support/time_zone.h"

namespace tarvelo {
namespace {

using test::Gbk;

struct LineCase {
    const char* name;
    Alert alert;
    const char* line;
};

// Google Test prints a parameter with this in failure messages; the name alone is printed instead
// of the alert's bytes.
void PrintTo(const LineCase& line, std::ostream* out)
{
    *out << line.name;
}

class AlertLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(AlertLineTest, WordsTheAlertInUtf8)
{
    EXPECT_EQ(AlertLine(GetParam().alert), GetParam().line);
}

// The IP alert's line trims the leading space a page writes before an address, as the last case
// expects.
INSTANTIATE_TEST_SUITE_P(
    Lines, AlertLineTest,
    testing::Values(
        LineCase{"Count",
                 {"www.example.cn", Metric::kInclusion, "", Gbk("约1,230"), Gbk("约900"), "inclusion_drop_percent"},
                 "提醒：www.example.cn 收录：约1,230 → 约900"},
        LineCase{"Keyword",
                 {"www.example.cn", Metric::kRanking, Gbk("网站优化"), Gbk("第2页"), Gbk("10页以外"), "rank_lost"},
                 "提醒：www.example.cn 关键字排名 网站优化：第2页 → 10页以外"},
        LineCase{"Ip",
                 {"a.example", Metric::kSiteIp, "", "203.0.113.7", "203.0.113.8", "ip_change"},
                 "提醒：a.example 网站ip：203.0.113.7 → 203.0.113.8"},
        LineCase{"IpAsThePageWritesIt",
                 {"a.example", Metric::kSiteIp, "", " 203.0.113.7", " 203.0.113.8", "ip_change"},
                 "提醒：a.example 网站ip：203.0.113.7 → 203.0.113.8"}),
    test::CaseName());

// 2026-12-13T00:00:00Z.
constexpr std::chrono::seconds kStarted{1'797'120'000};

struct BodyCase {
    const char* name;
    const char* zone;  // POSIX TZ, so no time zone files are needed
    std::vector<Alert> alerts;
    const char* body;
};

void PrintTo(const BodyCase& body, std::ostream* out)
{
    *out << body.name;
}

class WebhookBodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(WebhookBodyTest, IsTheJsonByteForByte)
{
    // The zone strings are POSIX TZ, where the sign is reversed: "CST-8" is eight hours east of
    // UTC, so 00:00Z is written 08:00+08:00. "EST+5" gives 19:00 of the day before, with -05:00.
    const test::TimeZone zone(GetParam().zone);
    AlertReport report;
    report.startedAt = std::chrono::system_clock::time_point(kStarted);
    report.alerts = GetParam().alerts;
    EXPECT_EQ(WebhookBody(report), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, WebhookBodyTest,
    testing::Values(
        BodyCase{"NoAlertsEast", "CST-8", {}, R"({"started_at":"2026-12-13T08:00:00+08:00","alerts":[]})"},
        BodyCase{"West", "EST+5", {}, R"({"started_at":"2026-12-12T19:00:00-05:00","alerts":[]})"},
        BodyCase{"HalfHour", "IST-5:30", {}, R"({"started_at":"2026-12-13T05:30:00+05:30","alerts":[]})"},
        BodyCase{"Utc", "UTC0", {}, R"({"started_at":"2026-12-13T00:00:00+00:00","alerts":[]})"},
        BodyCase{"KeywordOnlyForRankings",
                 "CST-8",
                 {{"www.example.cn", Metric::kRanking, Gbk("网站优化"), Gbk("第1页"), Gbk("第3页"), "rank_drop_pages"},
                  {"www.example.cn", Metric::kBacklinks, "", "5,000", "3,750", "backlinks_drop_percent"}},
                 R"({"started_at":"2026-12-13T08:00:00+08:00","alerts":[)"
                 R"({"domain":"www.example.cn","metric":"ranking","keyword":"网站优化","before":"第1页",)"
                 R"("after":"第3页","rule":"rank_drop_pages"},)"
                 R"({"domain":"www.example.cn","metric":"backlinks","before":"5,000","after":"3,750",)"
                 R"("rule":"backlinks_drop_percent"}]})"},
        // A keyword is the user's text: quotes, backslashes and control bytes must not end
        // the string or break the document.
        BodyCase{"Escapes",
                 "UTC0",
                 {{"a.example", Metric::kRanking, "say \"hi\"\\\t\x01", Gbk("第1页"), Gbk("10页以外"), "rank_lost"}},
                 R"({"started_at":"2026-12-13T00:00:00+00:00","alerts":[)"
                 R"({"domain":"a.example","metric":"ranking","keyword":"say \"hi\"\\\t\u0001","before":"第1页",)"
                 R"("after":"10页以外","rule":"rank_lost"}]})"}),
    test::CaseName());

}  // namespace
}  // namespace tarvelo
