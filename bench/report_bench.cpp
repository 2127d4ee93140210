// What a report of a long span costs: --passes passes of --sites sites (365 x 200 by
// default), each row with 3 to 5 keywords whose pages move and now and then a look-up
// that failed or was blocked, written through the history store; then the report of
// every site over the whole history, read, made into HTML and written, each timed apart,
// and the same report written as the window's PDF. With --keep the history and both
// reports stay in DIR (for looking at them: scripts/report-screenshots.sh).
//
//   report_bench [--passes P] [--sites S] [--keep DIR]

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <QGuiApplication>

#include "bench_history.h"
#include "gui/report/report_pdf.h"
#include "report/report_html.h"
#include "session/report_source.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The process's peak resident memory in MB, as the kernel counts it.
double PeakMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The PDF's fonts need a GUI application, not a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    // --keep DIR is taken out before the history's size is read.
    std::vector<char*> arguments(argv, argv + argc);
    std::filesystem::path kept;
    for (auto at = arguments.begin() + 1; at != arguments.end(); ++at) {
        if (std::string_view(*at) == "--keep" && at + 1 != arguments.end()) {
            kept = *(at + 1);
            arguments.erase(at, at + 2);
            break;
        }
    }
    int passes = 365;
    int sites = 200;
    if (!tarvelo::bench::ReadHistorySize(static_cast<int>(arguments.size()), arguments.data(), "report_bench", passes,
                                         sites))
        return 2;

    std::error_code error;
    const std::filesystem::path directory =
        kept.empty() ? std::filesystem::temp_directory_path() / ("report_bench." + std::to_string(::getpid())) : kept;
    if (!kept.empty())
        std::filesystem::remove(directory / "tarvelo.db", error);
    std::filesystem::create_directories(directory, error);
    const std::filesystem::path database = directory / "tarvelo.db";
    const std::filesystem::path file = directory / "report.html";
    const auto first = std::chrono::system_clock::now() - std::chrono::hours(24) * (passes + 1);

    const auto writing = Clock::now();
    const tarvelo::bench::RowShape shape{.moreKeywords = true, .someUnchecked = true};
    if (!tarvelo::bench::WriteHistory(database, passes, sites, first, shape)) {
        std::filesystem::remove_all(directory, error);
        return 1;
    }
    std::printf("history: %d passes x %d sites written in %.1f s\n", passes, sites, Seconds(writing));

    std::vector<std::string> domains;
    domains.reserve(static_cast<std::size_t>(sites));
    for (int site = 0; site < sites; ++site)
        domains.push_back(tarvelo::bench::SiteDomain(site));
    int status = 0;
    const auto reading = Clock::now();
    const tarvelo::ReportRead read =
        tarvelo::ReadReport(database, domains, tarvelo::TimeSpan{}, std::chrono::system_clock::now());
    const double readSeconds = Seconds(reading);
    if (read.problem) {
        static_cast<void>(std::fprintf(stderr, "report_bench: %s\n", read.problem->c_str()));
        status = 1;
    }
    const auto making = Clock::now();
    const std::string html = tarvelo::ReportHtml(read.report);
    const double htmlSeconds = Seconds(making);
    const auto writingFile = Clock::now();
    if (const std::optional<std::string> problem = tarvelo::WriteReportHtml(read.report, file)) {
        static_cast<void>(std::fprintf(stderr, "report_bench: %s\n", problem->c_str()));
        status = 1;
    }
    // The write makes the HTML again: its own time is what it took beyond that.
    const double writeSeconds = std::max(0.0, Seconds(writingFile) - htmlSeconds);
    const auto bytes = std::filesystem::file_size(file, error);
    std::printf(
        "report %d sites x %d passes: read %.2f s, html %.2f s, write %.2f s, total %.2f s, file %.1f MB, "
        "peak %.0f MB\n",
        sites, static_cast<int>(read.report.passes.size()), readSeconds, htmlSeconds, writeSeconds,
        readSeconds + htmlSeconds + writeSeconds, error ? 0.0 : static_cast<double>(bytes) / 1e6, PeakMegabytes());
    std::fflush(stdout);

    const std::filesystem::path pdf = directory / "report.pdf";
    const auto paging = Clock::now();
    if (const std::optional<QString> problem = tarvelo::WriteReportPdf(read.report, QString::fromStdString(pdf))) {
        static_cast<void>(std::fprintf(stderr, "report_bench: %s\n", qPrintable(*problem)));
        status = 1;
    }
    const double pdfSeconds = Seconds(paging);
    const auto pdfBytes = std::filesystem::file_size(pdf, error);
    std::printf("report pdf %d sites x %d passes: %.2f s, file %.1f MB, peak %.0f MB\n", sites,
                static_cast<int>(read.report.passes.size()), pdfSeconds,
                error ? 0.0 : static_cast<double>(pdfBytes) / 1e6, PeakMegabytes());
    if (kept.empty())
        std::filesystem::remove_all(directory, error);
    return status;
}
