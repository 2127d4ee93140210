#pragma once

// The floor a query pass is held against: the same requests, row by row, through bare
// libcurl easy handles, one kept per thread for keep-alive, bodies thrown away.

#include <string>
#include <vector>

namespace bench {

struct PlainRequest {
    bool post = false;
    std::string url;
    std::string body;
};

// One site row's requests, in the order they are sent.
using RowRequests = std::vector<PlainRequest>;

struct BaselineResult {
    int requests = 0;  // sent and answered with 200
    int failures = 0;
    double runQueueSeconds = 0;  // the threads' time runnable but waiting for a CPU
};

// Runs `rows` with `threads` threads, each taking the next row when done with one.
// `connectTo` entries are libcurl's CURLOPT_CONNECT_TO strings.
BaselineResult RunCurlBaseline(const std::vector<RowRequests>& rows, int threads,
                               const std::vector<std::string>& connectTo);

}  // namespace bench
