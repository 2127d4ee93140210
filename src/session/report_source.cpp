/*
 * Builds one report from the history file in three reads, each narrowing the next: the listing of
 * every pass, the passes the span picks from it, then the rows of just those passes for the asked
 * sites. The first read that reports a problem ends the call, returning that problem with a report
 * that holds only madeAt. When no sites are asked, they are taken from the rows the span's passes
 * hold.
 */
#include "session/report_source.h"

#include <algorithm>
#include <set>
#include <utility>

#include "history/recorded_passes.h"

namespace tarvelo {
namespace {

// Every site of the span's rows: those of its latest pass in list order, then those
// only older passes finished, newest first.
std::vector<std::string> SitesOfSpan(const std::vector<SpanPassRows>& span)
{
    // The span is walked from its end, so its last pass counts as the latest. A site keeps only
    // the place where it is first seen. For example, passes [A: x, y] then [B: y, z] give y, z
    // from B and then x from A.
    std::vector<std::string> domains;
    std::set<std::string, std::less<>> seen;
    std::for_each(span.rbegin(), span.rend(), [&](const SpanPassRows& pass) {
        for (const RowSnapshot& row : pass.rows) {
            if (seen.insert(row.cells[kColumnSite]).second)
                domains.push_back(row.cells[kColumnSite]);
        }
    });
    return domains;
}

}  // namespace

ReportRead ReadReport(const std::filesystem::path& database, const std::vector<std::string>& domainsGbk,
                      const ReportSpan& span, std::chrono::system_clock::time_point madeAt)
{
    ReportRead read;
    read.report.madeAt = madeAt;
    PassListingRead listing = ReadPassListing(database);
    if (listing.problem) {
        read.problem = std::move(listing.problem);
        return read;
    }
    std::vector<ReportPass> passes;
    passes.reserve(listing.passes.size());
    for (const PassListing& pass : listing.passes)
        passes.push_back({pass.id, pass.startedAt, !pass.endedAt.has_value(), pass.rules});
    SpanPasses inSpan = PassesInSpan(passes, span);
    if (inSpan.problem) {
        read.problem = std::move(inSpan.problem);
        return read;
    }

    std::vector<std::int64_t> ids;
    ids.reserve(inSpan.passes.size());
    for (const ReportPass& pass : inSpan.passes)
        ids.push_back(pass.id);
    // One read for all the picked passes rather than one per pass, restricted to domainsGbk.
    PassesRowsRead rows = ReadRowsOfPasses(database, ids, domainsGbk);
    if (rows.problem) {
        read.problem = std::move(rows.problem);
        return read;
    }
    std::vector<SpanPassRows> spanRows;
    spanRows.reserve(inSpan.passes.size());
    for (const ReportPass& pass : inSpan.passes) {
        SpanPassRows& added = spanRows.emplace_back();
        added.pass = pass;
        // A picked pass with no rows in the read keeps an empty row list and still goes into the
        // report.
        if (const auto found = rows.rowsByPass.find(pass.id); found != rows.rowsByPass.end())
            added.rows = std::move(found->second);
    }
    // An empty domainsGbk means every site, ordered by SitesOfSpan.
    read.report = BuildReport(domainsGbk.empty() ? SitesOfSpan(spanRows) : domainsGbk, spanRows, madeAt);
    return read;
}

}  // namespace tarvelo
