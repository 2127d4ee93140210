// What a pass's changes cost on a long history: --passes passes of --sites sites (30 x
// 10,000 by default) written through the history store, then the earlier answers of
// every site read as the session reads them after a pass, each row compared and the
// alert rules run. Read twice: with every site in the history, when the scan stops at
// the newest pass, and with one new site more, which no row answers, so the scan reads
// the whole history. The first read is shown apart: it also brings the file into the
// page cache.
//
//   changes_bench [--passes P] [--sites S]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "bench_history.h"
#include "changes/alerts.h"
#include "changes/row_changes.h"
#include "history/recorded_passes.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarvelo::RowSnapshot;
using tarvelo::bench::SiteDomain;
using tarvelo::bench::SiteRow;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

bool Measure(const std::filesystem::path& database, const std::vector<std::string>& domains,
             const std::vector<RowSnapshot>& passRows, std::chrono::system_clock::time_point startedAt,
             const char* what)
{
    using namespace tarvelo;
    const auto started = Clock::now();
    const EarlierAnswersRead earlier = ReadEarlierAnswers(database, domains, startedAt);
    const double read = Seconds(started);
    if (earlier.problem) {
        static_cast<void>(std::fprintf(stderr, "changes_bench: %s\n", earlier.problem->c_str()));
        return false;
    }
    const auto comparing = Clock::now();
    std::size_t changed = 0;
    const EarlierAnswers none;
    for (const RowSnapshot& row : passRows) {
        const auto found = earlier.sites.find(row.cells[kColumnSite]);
        changed += ChangesOfRow(row, found == earlier.sites.end() ? none : found->second).size();
    }
    const AlertSettings rules{.rankDropPages = 3,
                              .rankLost = true,
                              .inclusionDropPercent = 10,
                              .backlinksDropPercent = 10,
                              .weightChange = true,
                              .ipChange = true,
                              .webhook = {}};
    const AlertReport report = EvaluateAlerts(rules, passRows, earlier.sites, startedAt);
    std::printf("%s: earlier answers of %zu sites read in %.3f s; %zu values compared and %zu alerts in %.3f s\n", what,
                domains.size(), read, changed, report.alerts.size(), Seconds(comparing));
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int passes = 30;
    int sites = 10'000;
    if (!tarvelo::bench::ReadHistorySize(argc, argv, "changes_bench", passes, sites))
        return 2;

    std::error_code error;
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("changes_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(directory, error);
    const std::filesystem::path database = directory / "tarvelo.db";
    const auto day = std::chrono::hours(24);
    const auto first = std::chrono::system_clock::now() - day * (passes + 1);

    const auto writing = Clock::now();
    if (!tarvelo::bench::WriteHistory(database, passes, sites, first)) {
        std::filesystem::remove_all(directory, error);
        return 1;
    }
    std::printf("history: %d passes x %d sites written in %.1f s\n", passes, sites, Seconds(writing));

    std::vector<std::string> domains;
    std::vector<RowSnapshot> passRows;
    for (int site = 0; site < sites; ++site) {
        domains.push_back(SiteDomain(site));
        passRows.push_back(SiteRow(site, passes));
    }
    const auto now = first + day * passes;
    // Twice: the first read also brings the file into the page cache.
    int status = Measure(database, domains, passRows, now, "every site known, file cold") ? 0 : 1;
    if (!Measure(database, domains, passRows, now, "every site known"))
        status = 1;
    domains.emplace_back("new.example.cn");
    passRows.push_back(SiteRow(sites, passes));
    passRows.back().cells[tarvelo::kColumnSite] = "new.example.cn";
    if (!Measure(database, domains, passRows, now, "one new site, the whole history read"))
        status = 1;
    std::filesystem::remove_all(directory, error);
    return status;
}
