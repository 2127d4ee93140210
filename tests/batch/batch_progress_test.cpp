/*
 * Tests the progress text of a batch run: RowProgressLine gives the line for a finished row,
 * ProgressBarLine the bar, DurationText the clock times, and PrintableText the masking of control
 * characters. ProgressReport uses them on one stream, which is treated either as a log or as a
 * terminal. FinishedRow builds the rows: the site and status cells hold GBK text, the row status
 * is read back from the status cell, and the detail sits on the status column's outcome.
 */
#include "batch/batch_progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/gbk.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;
using test::Gbk;

RowSnapshot FinishedRow(const std::string& domain, const std::string& status, const std::string& detail = {})
{
    RowSnapshot row;
    row.cells[kColumnSite] = Gbk(domain);
    row.cells[kColumnStatus] = Gbk(status);
    // The status is derived from the GBK status text, so it matches the way the program reads a
    // status cell.
    row.status = RowStatusOfText(row.cells[kColumnStatus]);
    row.outcomes[kColumnStatus].detail = detail;
    return row;
}

TEST(BatchProgressTest, RowLinesNameTheSiteItsEndAndWhyWhenNotDone)
{
    struct Case {
        const char* name;
        std::string phase;
        int done;
        int total;
        RowSnapshot row;
        std::string expected;
    };
    // The detail is left out when the row is done (完成), and only the first line of a longer detail
    // is shown, after two spaces. A phase such as 重查 comes before the count, and ESC, CR and BEL
    // in the site or the detail become "?".
    const std::vector<Case> cases = {
        {"Done", "", 12, 200, FinishedRow("a.com", "完成", "完成：每个查询都读到了页面"), "[12/200] a.com 完成"},
        {"FailedShowsTheFirstLineOfItsDetail", "", 13, 200,
         FinishedRow("b.com", "部分失败", "快照：失败：HTTP 状态 500\n网站ip：失败：连接被拒绝"),
         "[13/200] b.com 部分失败  快照：失败：HTTP 状态 500"},
        {"BlockedInTheRetry", "重查", 1, 3, FinishedRow("中文.cn", "被拦截", "关键字排名：被拦截：安全验证页"),
         "重查 [1/3] 中文.cn 被拦截  关键字排名：被拦截：安全验证页"},
        {"NoDetail", "", 2, 2, FinishedRow("c.com", "部分失败"), "[2/2] c.com 部分失败"},
        {"ControlCharactersCannotRewriteTheTerminal", "", 1, 1,
         FinishedRow("evil\x1b[2J\rx.com", "部分失败", "x\x1b]0;t\x07y"), "[1/1] evil?[2J?x.com 部分失败  x?]0;t?y"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(RowProgressLine(testCase.phase, testCase.done, testCase.total, testCase.row), testCase.expected);
    }
}

TEST(BatchProgressTest, PrintableTextKeepsChineseAndHidesC1Controls)
{
    // The two-byte control sequence and the DEL byte each become one "?", while the Chinese text
    // and the other two-byte sequence are kept.
    EXPECT_EQ(PrintableText("网站\xc2\x9b"
                            "31m\xc2\xa0ok\x7f"),
              "网站?31m\xc2\xa0ok?");
}

TEST(BatchProgressTest, BarShowsCountRateAndTimeLeftOnceItCanTell)
{
    struct Case {
        const char* name;
        std::string phase;
        int done;
        int total;
        std::chrono::milliseconds elapsed;
        std::string expected;
    };
    // Quarter: 50 rows in 20 s is 2.5 per second, and 150 rows left / 2.5 = 60 s, shown as 1:00;
    // 50/200 of 24 cells is 6 "#". FastAndLong: 120/6 s = 20 per second, and 99880/20 = 4994 s,
    // shown as 1:23:14. With no time gone the rate is "-", with 2 rows the time left is still
    // "--:--", and an empty list shows a full bar.
    const std::vector<Case> cases = {
        {"Start", "", 0, 200, 0ms, "[------------------------] 0/200  - 个/秒  剩余 --:--"},
        {"TooFewRowsToGuess", "", 2, 200, 10s, "[------------------------] 2/200  0.20 个/秒  剩余 --:--"},
        {"Quarter", "", 50, 200, 20s, "[######------------------] 50/200  2.5 个/秒  剩余 1:00"},
        {"FastAndLong", "", 120, 100000, 6s, "[------------------------] 120/100000  20 个/秒  剩余 1:23:14"},
        {"Finished", "重查", 7, 7, 3500ms, "重查 [########################] 7/7  2.0 个/秒  剩余 0:00"},
        {"EmptyList", "", 0, 0, 1s, "[########################] 0/0  0.00 个/秒  剩余 0:00"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(ProgressBarLine(testCase.phase, testCase.done, testCase.total, testCase.elapsed), testCase.expected);
    }
}

TEST(BatchProgressTest, DurationsReadAsClockTimes)
{
    EXPECT_EQ(DurationText(0s), "0:00");
    EXPECT_EQ(DurationText(59s), "0:59");
    EXPECT_EQ(DurationText(754s), "12:34");
    EXPECT_EQ(DurationText(3723s), "1:02:03");
    // A negative duration is shown as 0:00.
    EXPECT_EQ(DurationText(-5s), "0:00");
}

// Flushes, rewinds and reads the whole temporary file, so it is called only after all writes to
// that stream are done.
std::string Captured(std::FILE* file)
{
    EXPECT_EQ(std::fflush(file), 0);
    std::rewind(file);
    std::string text;
    char buffer[512];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, got);
    return text;
}

TEST(BatchProgressTest, LogGetsOneLinePerRowAndTerminalABarRedrawnInPlace)
{
    // Only the offsets from this point reach the report.
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    std::FILE* log = std::tmpfile();
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(log, nullptr);
    ASSERT_NE(terminal, nullptr);
    for (std::FILE* stream : {log, terminal}) {
        // The same calls go to both streams; the second argument chooses the terminal form for one
        // stream and the log form for the other.
        ProgressReport report(stream, stream == terminal);
        report.BeginPhase("", 3, start);
        report.RowFinished(FinishedRow("a.com", "完成"), start + 100ms);
        // Within the redraw interval: the terminal's bar is not drawn again.
        report.RowFinished(FinishedRow("b.com", "完成"), start + 150ms);
        report.Note("收到 SIGINT");
        report.RowFinished(FinishedRow("c.com", "部分失败", "网站ip：失败"), start + 1s);
        report.EndPhase(start + 1s);
    }
    EXPECT_EQ(Captured(log), "[1/3] a.com 完成\n[2/3] b.com 完成\n收到 SIGINT\n[3/3] c.com 部分失败  网站ip：失败\n");
    // On the terminal, the rows at 100 ms and 150 ms do not redraw the bar. The note erases the
    // bar's line, prints itself on its own line and then redraws the bar with the latest counts:
    // 2/3 at 150 ms is about 13 per second and 16 of 24 cells. EndPhase draws the final bar and
    // ends it with a newline.
    EXPECT_EQ(Captured(terminal),
              "\r[------------------------] 0/3  - 个/秒  剩余 --:--\x1b[K"
              "\r\x1b[K收到 SIGINT\n"
              "\r[################--------] 2/3  13 个/秒  剩余 --:--\x1b[K"
              "\r[########################] 3/3  3.0 个/秒  剩余 0:00\x1b[K\n");
    EXPECT_EQ(std::fclose(log), 0);
    EXPECT_EQ(std::fclose(terminal), 0);
}

}  // namespace
}  // namespace tarvelo
