#include "batch/batch_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "query/lookups.h"
#include "query/page_keeping.h"
#include "text/codepage.h"

namespace tarvelo {

namespace {

constexpr int kBarWidth = 24;
// Often enough to look alive, rarely enough that a slow terminal or a recorded
// session is not flooded.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
// The time left is a guess from the rate so far; the first rows say too little.
constexpr int kRowsBeforeEstimate = 3;
constexpr auto kTimeBeforeEstimate = std::chrono::seconds(1);

std::string RateText(double perSecond)
{
    char text[32];
    const char* format = perSecond >= 10 ? "%.0f" : perSecond >= 1 ? "%.1f" : "%.2f";
    // A rate too long for the buffer is cut short, which is still a fair reading.
    static_cast<void>(std::snprintf(text, sizeof text, format, perSecond));
    return text;
}

}  // namespace

std::string LocalTime(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    char text[32] = "";
    // Nineteen characters always fit the buffer.
    if (localtime_r(&seconds, &local))
        static_cast<void>(std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local));
    return text;
}

std::string PrintableText(std::string_view text)
{
    std::string printable;
    printable.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            printable += '?';
        } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80
                   && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F: terminals take some of them (U+009B) as escapes.
            printable += '?';
            ++i;
        } else {
            printable += text[i];
        }
    }
    return printable;
}

std::string RowProgressLine(std::string_view phase, int done, int total, const RowSnapshot& row)
{
    std::string line;
    if (!phase.empty()) {
        line += phase;
        line += ' ';
    }
    line += '[' + std::to_string(done) + '/' + std::to_string(total) + "] ";
    line += PrintableText(GbkToUtf8(row.cells[kColumnSite]));
    line += ' ';
    const std::string& status = row.cells[kColumnStatus];
    line += PrintableText(GbkToUtf8(status));
    if (row.status != RowStatus::kDone) {
        const std::string& detail = row.outcomes[kColumnStatus].detail;
        const std::string_view firstLine = std::string_view(detail).substr(0, detail.find('\n'));
        if (!firstLine.empty()) {
            line += "  ";
            line += PrintableText(firstLine);
        }
        // Where each page nobody could read was kept, to open or to turn into a fixture.
        for (int column = kColumnInclusion; column < kColumnCount; ++column) {
            const CellOutcome& cell = row.outcomes[static_cast<std::size_t>(column)];
            if (cell.outcome != Outcome::kUnreadable)
                continue;
            for (const std::string& path : KeptPagesOf(cell.detail)) {
                line += "  ";
                line += kKeptPageWords;
                line += PrintableText(path);
            }
        }
    }
    return line;
}

std::string DurationText(std::chrono::seconds duration)
{
    const long long total = std::max<long long>(0, duration.count());
    const long long hours = total / 3600;
    const long long minutes = total / 60 % 60;
    const long long seconds = total % 60;
    char text[48];
    // The largest count of hours still fits the buffer: nothing is ever cut short.
    if (hours > 0)
        static_cast<void>(std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds));
    else
        static_cast<void>(std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds));
    return text;
}

std::string ProgressBarLine(std::string_view phase, int done, int total, std::chrono::steady_clock::duration elapsed)
{
    total = std::max(total, done);
    const int filled = total > 0 ? static_cast<int>(static_cast<long long>(done) * kBarWidth / total) : kBarWidth;
    std::string line;
    if (!phase.empty()) {
        line += phase;
        line += ' ';
    }
    line += '[';
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kBarWidth - filled), '-');
    line += "] " + std::to_string(done) + '/' + std::to_string(total);

    const double seconds = std::chrono::duration<double>(elapsed).count();
    line += "  ";
    line += seconds > 0 ? RateText(done / seconds) : std::string("-");
    line += " 个/秒  剩余 ";
    if (done >= total) {
        line += DurationText(std::chrono::seconds(0));
    } else if (done >= kRowsBeforeEstimate && elapsed >= kTimeBeforeEstimate) {
        const double left = seconds * (total - done) / done;
        line += DurationText(std::chrono::seconds(std::llround(left)));
    } else {
        line += "--:--";
    }
    return line;
}

ProgressReport::ProgressReport(std::FILE* stream, bool terminal) : stream_(stream), terminal_(terminal) {}

void ProgressReport::BeginPhase(std::string phase, int total, TimePoint now)
{
    phase_ = std::move(phase);
    total_ = total;
    done_ = 0;
    started_ = now;
    lastNow_ = now;
    inPhase_ = true;
    if (terminal_)
        Draw(now);
}

void ProgressReport::RowFinished(const RowSnapshot& row, TimePoint now)
{
    ++done_;
    lastNow_ = now;
    if (terminal_) {
        Tick(now);
        return;
    }
    Write(RowProgressLine(phase_, done_, std::max(total_, done_), row) + '\n');
}

void ProgressReport::Tick(TimePoint now)
{
    lastNow_ = now;
    if (terminal_ && inPhase_ && now - drawnAt_ >= kRedrawInterval)
        Draw(now);
}

void ProgressReport::EndPhase(TimePoint now)
{
    if (!inPhase_)
        return;
    if (terminal_) {
        if (!barShown_ || drawnDone_ != done_)
            Draw(now);
        Write("\n");
        barShown_ = false;
    }
    inPhase_ = false;
}

void ProgressReport::Note(std::string_view line)
{
    // "\x1b[K" clears what is left of the bar after the carriage return.
    Write((barShown_ ? "\r\x1b[K" : "") + std::string(line) + '\n');
    barShown_ = false;
    if (terminal_ && inPhase_)
        Draw(lastNow_);
}

void ProgressReport::Draw(TimePoint now)
{
    Write("\r" + ProgressBarLine(phase_, done_, total_, now - started_) + "\x1b[K");
    barShown_ = true;
    drawnAt_ = now;
    drawnDone_ = done_;
}

void ProgressReport::Write(std::string_view text)
{
    // One write per line or redraw; a closed stream (EPIPE) is no reason to stop a run.
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream_));
    static_cast<void>(std::fflush(stream_));
}

}  // namespace tarvelo
