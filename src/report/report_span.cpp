#include "report/report_span.h"

#include <algorithm>
#include <ctime>
#include <tuple>

namespace tarvelo {
namespace {

using SystemTime = std::chrono::system_clock::time_point;

bool StartedBefore(const ReportPass& a, const ReportPass& b)
{
    return a.startedAt != b.startedAt ? a.startedAt < b.startedAt : a.id < b.id;
}

const ReportPass* FindPass(const std::vector<ReportPass>& passes, std::int64_t id)
{
    const auto found =
        std::find_if(passes.begin(), passes.end(), [&](const ReportPass& pass) { return pass.id == id; });
    return found == passes.end() ? nullptr : &*found;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The digits of `text` as a number; nothing unless every character is a digit.
std::optional<int> Digits(std::string_view text)
{
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

struct Date {
    int year = 0;
    int month = 0;
    int day = 0;
};

// Dates before this are not taken: no history reaches so far back.
constexpr int kFirstYear = 1900;

// "YYYY-MM-DD" exactly, of a day that exists; a date such as "2026-1-5" is refused
// rather than guessed at.
std::optional<Date> ReadDate(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const std::optional<int> year = Digits(text.substr(0, 4));
    const std::optional<int> month = Digits(text.substr(5, 2));
    const std::optional<int> day = Digits(text.substr(8, 2));
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month)
        || *year < kFirstYear)
        return std::nullopt;
    return Date{*year, *month, *day};
}

// Where a local midnight falls against the times the clock can hold: the clock's
// nanoseconds end in 1677 and 2262, and a day outside them lies before or after every
// pass there can be.
struct Midnight {
    enum class Place { kBeforeTheClock, kAt, kAfterTheClock };
    Place place = Place::kAt;
    SystemTime at;
};

// Local midnight of the date `dayOffset` days after `date`; mktime carries a day past
// the month's end into the next month, and finds the offset that held on that day.
std::optional<Midnight> LocalMidnight(const Date& date, int dayOffset)
{
    std::tm local{};
    local.tm_year = date.year - 1900;
    local.tm_mon = date.month - 1;
    local.tm_mday = date.day + dayOffset;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    using Seconds = std::chrono::seconds;
    const auto first = std::chrono::ceil<Seconds>(SystemTime::min().time_since_epoch()).count();
    const auto last = std::chrono::floor<Seconds>(SystemTime::max().time_since_epoch()).count();
    if (seconds < first)
        return Midnight{Midnight::Place::kBeforeTheClock, SystemTime::min()};
    if (seconds > last)
        return Midnight{Midnight::Place::kAfterTheClock, SystemTime::max()};
    return Midnight{Midnight::Place::kAt,
                    SystemTime(std::chrono::duration_cast<SystemTime::duration>(Seconds(seconds)))};
}

std::string BadDate(std::string_view text)
{
    return "日期“" + std::string(text) + "”不对：应写成 YYYY-MM-DD，例如 2026-12-01";
}

}  // namespace

SpanPasses PassesInSpan(const std::vector<ReportPass>& passes, const ReportSpan& span)
{
    SpanPasses result;
    SystemTime from;
    std::optional<SystemTime> last;  // PassSpan: the last start taken in
    std::optional<SystemTime> until;
    if (const auto* byPass = std::get_if<PassSpan>(&span)) {
        const ReportPass* first = FindPass(passes, byPass->first);
        const ReportPass* second = FindPass(passes, byPass->last);
        if (first == nullptr || second == nullptr) {
            result.problem = "所选的查询记录已不在历史中（可能已被清理），请重新选择";
            return result;
        }
        from = std::min(first->startedAt, second->startedAt);
        last = std::max(first->startedAt, second->startedAt);
    } else {
        const auto& byTime = std::get<TimeSpan>(span);
        from = byTime.from.value_or(SystemTime::min());
        until = byTime.until;
    }
    for (const ReportPass& pass : passes) {
        const bool in =
            pass.startedAt >= from && (!last || pass.startedAt <= *last) && (!until || pass.startedAt < *until);
        if (in)
            result.passes.push_back(pass);
    }
    std::sort(result.passes.begin(), result.passes.end(), StartedBefore);
    return result;
}

std::optional<std::chrono::system_clock::time_point> StartOfLocalDay(std::string_view date)
{
    const std::optional<Date> read = ReadDate(date);
    if (!read)
        return std::nullopt;
    const std::optional<Midnight> midnight = LocalMidnight(*read, 0);
    if (!midnight)
        return std::nullopt;
    return midnight->at;
}

std::optional<TimeSpan> DaySpan(std::string_view fromDate, std::string_view toDate, std::string& problem)
{
    TimeSpan span;
    std::optional<Date> from;
    std::optional<Date> to;
    if (!fromDate.empty()) {
        from = ReadDate(fromDate);
        const std::optional<Midnight> start = from ? LocalMidnight(*from, 0) : std::nullopt;
        if (!start) {
            problem = BadDate(fromDate);
            return std::nullopt;
        }
        // Before the clock's first time every pass is after the start; past its last,
        // none is (the clock's last instant is no pass's start).
        if (start->place != Midnight::Place::kBeforeTheClock)
            span.from = start->at;
    }
    if (!toDate.empty()) {
        to = ReadDate(toDate);
        const std::optional<Midnight> end = to ? LocalMidnight(*to, 1) : std::nullopt;
        if (!end) {
            problem = BadDate(toDate);
            return std::nullopt;
        }
        if (end->place != Midnight::Place::kAfterTheClock)
            span.until = end->at;
    }
    // Compared as calendar days, so two days past the clock's end still keep their order.
    if (from && to && std::tie(from->year, from->month, from->day) > std::tie(to->year, to->month, to->day)) {
        problem = "开始日期“" + std::string(fromDate) + "”晚于结束日期“" + std::string(toDate) + "”";
        return std::nullopt;
    }
    return span;
}

}  // namespace tarvelo
