#pragma once

// One measured query pass through Tarvelo's engine, in the calling process: every
// look-up ticked, each row's keywords (three unless set) found on result page 1, against the bench
// server, optionally recorded into a history database or paced by settings.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace bench {

inline constexpr int kDefaultKeywordsPerRow = 3;
// Two counts, the snapshot, the rank page and the IP page, then one result page a keyword.
inline constexpr int RequestsPerRow(int keywords)
{
    return 5 + keywords;
}

struct PassSetup {
    int rows = 200;
    int keywords = kDefaultKeywordsPerRow;
    int threads = 1;
    int port = 0;
    pid_t serverPid = -1;
    // Records the pass into a fresh tarvelo.db in this directory when not empty.
    std::string historyDirectory;
    // After the measured pass, records this many more rows into the same database
    // (outside the figures), so its size per row is not mostly the empty file's.
    int extraRecordedRows = 0;
    // A gap between search-engine requests, through the engine's settings; 0 gives
    // the engine no settings at all.
    int searchGapMs = 0;
};

// Plain values only: it crosses from the child to the parent through a pipe.
struct PassResult {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMb = 0;
    long minorFaults = 0;
    double runQueueSeconds = 0;   // the threads' time runnable but waiting for a CPU
    double serverCpuSeconds = 0;  // the server's, during the pass
    double idlePercent = 0;       // the machine's, during the pass
    int rowsCorrect = 0;
    std::uint64_t rowsRecorded = 0;
    std::uint64_t rowsNotRecorded = 0;
    std::uint64_t databaseBytes = 0;  // after the measured pass
    std::uint64_t databaseBytesWithExtra = 0;
    std::uint64_t rowsRecordedWithExtra = 0;
};

PassResult MeasureTarveloPass(const PassSetup& setup);

}  // namespace bench
