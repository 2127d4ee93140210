#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "sitelist/row_store.h"

namespace tarvelo {

// `text` (UTF-8) with every control character shown as "?", so a stray escape or
// carriage return in a site list cannot rewrite a terminal or split a log line.
std::string PrintableText(std::string_view text);

// One finished row for a log: "[12/200] a.com 完成"; a row that ended otherwise carries
// the first line of its status detail. `phase` goes first when not empty ("重查").
std::string RowProgressLine(std::string_view phase, int done, int total, const RowSnapshot& row);

// The terminal's one-line bar: "[#####-----] 120/200  6.2 个/秒  剩余 0:13". The time
// left shows once a few rows have ended.
std::string ProgressBarLine(std::string_view phase, int done, int total, std::chrono::steady_clock::duration elapsed);

// "2026-12-13 08:00:00", in local time.
std::string LocalTime(std::chrono::system_clock::time_point time);

// "0:07", "12:34", "1:02:03".
std::string DurationText(std::chrono::seconds duration);

// The progress of a run on one stream (standard error), used from one thread: on a
// terminal a bar redrawn in place, elsewhere one line per finished row.
class ProgressReport {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    ProgressReport(std::FILE* stream, bool terminal);

    void BeginPhase(std::string phase, int total, TimePoint now);
    void RowFinished(const RowSnapshot& row, TimePoint now);
    // Redraws the bar, at most a few times a second.
    void Tick(TimePoint now);
    // The bar's last state stays on its own line.
    void EndPhase(TimePoint now);
    // A message on a line of its own, above the bar.
    void Note(std::string_view line);

    int Done() const { return done_; }

private:
    void Draw(TimePoint now);
    void Write(std::string_view text);

    std::FILE* stream_;
    const bool terminal_;
    std::string phase_;
    int total_ = 0;
    int done_ = 0;
    bool inPhase_ = false;
    bool barShown_ = false;
    TimePoint started_{};
    TimePoint drawnAt_{};
    TimePoint lastNow_{};
    int drawnDone_ = 0;
};

}  // namespace tarvelo
