/*
 * Writes the HTML report of the listed sites from the history database, either after a pass or
 * alone for --report-only. WriteBatchReport checks that there is a database and that the target
 * may be written, reads the passes in the report's span, and writes the file, returning a success
 * flag and one Chinese line that says what happened. ReportOnly gathers the list's domains, prints
 * that line to standard error and turns the flag into an exit status.
 */
#include "batch/batch_report.h"

#include <chrono>
#include <utility>

#include "report/report_html.h"
#include "session/report_source.h"

namespace tarvelo {

std::optional<std::string> ReportTargetProblem(const std::filesystem::path& file, const std::vector<OwnFile>& own)
{
    return OutputTargetProblem(file, own);
}

BatchReport WriteBatchReport(const BatchOptions& options, const std::filesystem::path& database,
                             const std::vector<std::string>& domainsGbk, const std::vector<OwnFile>& own)
{
    // Callers must only call this when --report was given; the optional is dereferenced without a
    // check.
    const std::filesystem::path& file = *options.report;
    // Each failure line begins with this prefix, which promises that the earlier file at the
    // target is unchanged.
    const std::string notWritten = "报告没能写到“" + file.string() + "”，原有文件没有改动：";
    if (database.empty())
        return {false, notWritten + "找不到数据目录，没有历史记录可用（可用 --db 指定数据库）"};
    // Asked again: the history may have been created under the report's name meanwhile.
    if (const std::optional<std::string> problem = ReportTargetProblem(file, own))
        return {false, notWritten + *problem};
    const ReportRead read = ReadReport(database, domainsGbk, options.reportSpan, std::chrono::system_clock::now());
    if (read.problem)
        return {false, notWritten + *read.problem};
    // The writer's problem names the file and says the old one stands.
    if (std::optional<std::string> problem = WriteReportHtml(read.report, file))
        return {false, std::move(*problem)};
    // Example: "报告已写到“周报.html”：3 个网址，7 次查询", counting the sites and passes the report actually
    // holds.
    return {true, "报告已写到“" + file.string() + "”：" + std::to_string(read.report.sites.size()) + " 个网址，"
                      + std::to_string(read.report.passes.size()) + " 次查询"};
}

int ReportOnly(const BatchOptions& options, const std::filesystem::path& database,
               const std::vector<SiteListEntry>& sites, const std::vector<OwnFile>& own, std::FILE* err)
{
    std::vector<std::string> domains;
    domains.reserve(sites.size());
    for (const SiteListEntry& site : sites)
        domains.push_back(site.domain);
    const BatchReport made = WriteBatchReport(options, database, domains, own);
    // The line is printed whether or not the report was written.
    const std::string line = "tarvelo-batch: " + made.line + "\n";
    // The exit status still tells when the line cannot be written.
    static_cast<void>(std::fwrite(line.data(), 1, line.size(), err));
    // A report that could not be written gives status 1, as a failed --report after a pass does.
    return made.written ? kExitAllDone : kExitNotAllDone;
}

}  // namespace tarvelo
