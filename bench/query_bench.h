#pragma once

// What the query bench's parts share.

#include <set>
#include <string>
#include <vector>

#include "bench_server.h"
#include "tarvelo_pass.h"

namespace bench {

struct QueryBenchOptions {
    int rows = 200;
    int keywords = kDefaultKeywordsPerRow;
    // Unless --rows is given, each thread count's pass has at least this many rows per
    // worker, so a wide pass measures workers at work rather than their first row.
    bool rowsGiven = false;
    int roundsPerWorker = 10;
    std::vector<int> threads{1, 5, 20, 100};
    ServerOptions server;
    std::set<std::string> parts{"pass", "record", "pacing"};
    int recordRuns = 3;
    int gapMs = 20;
};

// One Tarvelo pass in a fresh child against `server`, whose arrival log it empties
// first. False when the child failed.
bool RunPass(const BenchServer& server, PassSetup setup, PassResult& result);

std::string Format(const char* format, double value);

// Each part prints its table and returns how many of its runs failed.
int RunThreadCounts(const QueryBenchOptions& options, const BenchServer& server);
int RunRecording(const QueryBenchOptions& options, const BenchServer& server);
int RunPacing(const QueryBenchOptions& options, const BenchServer& server);

}  // namespace bench
