#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvelo {

// A pass of the history as a report needs it.
struct ReportPass {
    std::int64_t id = 0;
    std::chrono::system_clock::time_point startedAt;
    bool cutShort = false;  // never ended
    std::string rules;      // the page rules it read with; empty when not known
};

// Every pass that started from the start of `first` to the start of `last`, both in
// (given either way round).
struct PassSpan {
    std::int64_t first = 0;
    std::int64_t last = 0;
};
// Every pass that started at or after `from` and before `until`; an open end takes in
// the whole history on that side.
struct TimeSpan {
    std::optional<std::chrono::system_clock::time_point> from;
    std::optional<std::chrono::system_clock::time_point> until;
};
using ReportSpan = std::variant<PassSpan, TimeSpan>;

struct SpanPasses {
    std::vector<ReportPass> passes;      // oldest first
    std::optional<std::string> problem;  // UTF-8: a pass of a PassSpan that is not in the history
};
// The passes of `span` among `passes` (in any order).
SpanPasses PassesInSpan(const std::vector<ReportPass>& passes, const ReportSpan& span);

// "2026-12-01" as the start of that day in local time; nothing for any other text, a
// date that does not exist or one before 1900. A day the clock cannot hold (it ends in
// 2262) is the clock's first or last time.
std::optional<std::chrono::system_clock::time_point> StartOfLocalDay(std::string_view date);
// The span of whole local days `fromDate` to `toDate`, both in; an empty text leaves that
// end open. Any day from 1900-01-01 to 9999-12-31 is taken: one past every time the
// clock holds takes no pass as the start, and leaves the end open as the end. Nothing (and `problem` set, UTF-8) when a
// date does not read or the range is backwards.
std::optional<TimeSpan> DaySpan(std::string_view fromDate, std::string_view toDate, std::string& problem);

}  // namespace tarvelo
