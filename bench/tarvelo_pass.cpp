/*
 * Fills a RowStore with setup.rows rows of a domain and comma-joined keywords, then runs a
 * QueryEngine over them with setup.threads workers against service hosts routed to setup.port. It
 * can attach a HistoryRecorder that writes tarvelo.db in setup.historyDirectory, and can set a
 * minimum gap on the search host. While the engine runs, it measures wall time, the server's CPU,
 * machine idle time and run-queue wait. Afterwards it flushes and closes the history, checks every
 * row's cells against fixed expected text, and sizes the database, optionally after
 * RecordExtraRows reopens it to add more rows.
 */
#include "tarvelo_pass.h"

#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "bench_rig.h"
#include "bench_server.h"
#include "history/history_recorder.h"
#include "history/history_store.h"
#include "query/query_engine.h"
#include "settings/settings.h"
#include "sitelist/row_store.h"
#include "web/endpoints.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
using tarvelo::RowStore;

// Builds one entry per keyword, in order, each followed by the same fixed suffix and a space, so
// the text ends in a space; with zero keywords it is empty.
std::string ExpectedRanking(int row, int keywords)
{
    std::string text;
    for (int k = 1; k <= keywords; ++k)
        text += Keyword(row, k) + "\xa1\xbe" "1" "\xa1\xbf\xd2\xb3 ";  // 【1】页 and a space
    return text;
}

bool RowCorrect(const RowStore& store, int row, int keywords)
{
    using namespace tarvelo;
    const std::string ip = " 10.0." + std::to_string(row % 250) + "." + std::to_string(row % 250);
    return store.ReadCell(row, kColumnStatus) == "\xcd\xea\xb3\xc9"  // 完成
        && store.ReadCell(row, kColumnInclusion) == "\xd4\xbc" "1,230"  // 约1,230
        && store.ReadCell(row, kColumnBacklinks) == "5,670"
        && store.ReadCell(row, kColumnSnapshot) == " 2024-05-01 "
        && store.ReadCell(row, kColumnWeight) == "4" && store.ReadCell(row, kColumnTraffic) == "1,234"
        && store.ReadCell(row, kColumnSiteIp) == ip
        && store.ReadCell(row, kColumnKeywordRanking) == ExpectedRanking(row, keywords);
}

// Adds the main file and its -wal file, with a missing file counting as zero, so bytes still
// waiting in the WAL are included.
std::uint64_t DatabaseBytes(const std::filesystem::path& database)
{
    std::uint64_t bytes = 0;
    for (const char* suffix : {"", "-wal"}) {
        std::error_code error;
        const auto size = std::filesystem::file_size(database.string() + suffix, error);
        if (!error)
            bytes += size;
    }
    return bytes;
}

// Records `rows` more rows, copies of the pass's own, as passes of the pass's size.
std::uint64_t RecordExtraRows(const std::filesystem::path& database, const RowStore& store, int rows)
{
    // Reopens the database that MeasureTarveloPass has already flushed and closed.
    std::unique_ptr<tarvelo::HistoryStore> history = tarvelo::HistoryStore::Open(database);
    // At least 1, so the modulo below never divides by zero.
    const int passRows = std::max(1, store.RowCount());
    tarvelo::HistoryStore::PassId pass = tarvelo::HistoryStore::kNoPass;
    for (int i = 0; i < rows; ++i) {
        // A new pass starts every passRows rows, ending the previous one first, e.g. 4800 extra
        // rows over a 200-row store make 24 passes.
        if (i % passRows == 0) {
            if (pass != tarvelo::HistoryStore::kNoPass)
                history->EndPass(pass, std::chrono::system_clock::now());
            pass = history->BeginPass(
                {std::chrono::system_clock::now(), 100, {tarvelo::kAllLookups.begin(), tarvelo::kAllLookups.end()}});
        }
        history->RecordRow(pass, store.Snapshot(i % passRows), std::chrono::system_clock::now());
    }
    if (pass != tarvelo::HistoryStore::kNoPass)
        history->EndPass(pass, std::chrono::system_clock::now());
    history->Flush();
    // The caller adds this count to the pass's own rowsRecorded.
    return history->Statistics().rowsRecorded;
}

}  // namespace

PassResult MeasureTarveloPass(const PassSetup& setup)
{
    using namespace tarvelo;
    // Global curl setup has to come before the engine makes any handle.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    RouteServiceHosts(setup.port);

    RowStore store;
    std::vector<SiteRow> rows(static_cast<std::size_t>(setup.rows));
    for (int row = 0; row < setup.rows; ++row) {
        rows[row][kColumnSite] = Domain(row);
        for (int k = 1; k <= setup.keywords; ++k)
            rows[row][kColumnKeywordRanking] += (k > 1 ? "," : "") + Keyword(row, k);
    }
    store.InsertRows(0, std::move(rows));

    const std::filesystem::path database = setup.historyDirectory.empty()
                                               ? std::filesystem::path()
                                               : std::filesystem::path(setup.historyDirectory) / "tarvelo.db";
    std::unique_ptr<HistoryStore> history;
    if (!database.empty())
        history = HistoryStore::Open(database);

    // The block ends the engine and recorder before the history is flushed and closed below.
    PassResult result;
    {
        QueryEngine engine(store);
        std::optional<HistoryRecorder> recorder;
        if (history) {
            recorder.emplace(*history, engine.Switches());
            engine.SetObserver(&*recorder);
        }
        // A gap of zero applies no settings, so the engine keeps its defaults.
        if (setup.searchGapMs > 0) {
            Settings settings;
            settings.hosts[std::string(kSearchHost)].minGapMs = setup.searchGapMs;
            engine.ApplySettings(settings);
        }
        // The before-readings are taken only now, so building rows and opening the history are not
        // timed.
        const MachineTicks ticksBefore = ReadMachineTicks();
        const double serverBefore = ProcessCpuSeconds(setup.serverPid);
        const Clock::time_point start = Clock::now();
        engine.QueryAll(setup.threads);
        engine.WaitUntilIdle(std::chrono::hours(1));
        result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.serverCpuSeconds = ProcessCpuSeconds(setup.serverPid) - serverBefore;
        result.idlePercent = IdlePercent(ticksBefore, ReadMachineTicks());
        // The workers are kept until the engine goes.
        result.runQueueSeconds = LiveThreadsSchedule().waitSeconds;
    }
    if (history) {
        // The comma expression flushes first, so the statistics include rows that were still
        // buffered.
        const HistoryStoreStatistics statistics = (history->Flush(), history->Statistics());
        result.rowsRecorded = statistics.rowsRecorded;
        result.rowsNotRecorded = statistics.rowsNotRecorded;
        history.reset();  // closes the file, as the window does when it goes
    }
    // These are read only after the history has been flushed and closed.
    result.cpuSeconds = OwnCpuSeconds();
    result.peakMb = OwnPeakMb();
    result.minorFaults = OwnMinorFaults();
    for (int row = 0; row < setup.rows; ++row)
        result.rowsCorrect += RowCorrect(store, row, setup.keywords) ? 1 : 0;

    if (!database.empty()) {
        result.databaseBytes = DatabaseBytes(database);
        // Without extra rows, rowsRecordedWithExtra equals rowsRecorded while
        // databaseBytesWithExtra keeps its default.
        result.rowsRecordedWithExtra = result.rowsRecorded;
        if (setup.extraRecordedRows > 0) {
            result.rowsRecordedWithExtra += RecordExtraRows(database, store, setup.extraRecordedRows);
            // The size is measured again after the extra rows are written.
            result.databaseBytesWithExtra = DatabaseBytes(database);
        }
    }
    return result;
}

}  // namespace bench
