#pragma once

#include <chrono>
#include <cstddef>

namespace tarvelo {

// The bounds every fetch runs under, so that no server can hold a worker or its memory
// for ever.
struct FetchLimits {
    // FetchPageText: its name-resolution and connect time-outs become one connect
    // time-out; its send and receive time-outs become a limit on time without progress.
    std::chrono::milliseconds pageTextConnectTimeout{15000};
    std::chrono::seconds pageTextStallTimeout{15};
    // FetchPageBytes and HttpReadFile.
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::seconds stallTimeout{30};
    // One call, all redirects included; stops a server that trickles bytes.
    std::chrono::milliseconds totalTimeout{120000};
    // A larger body is a failed fetch.
    std::size_t maxBodyBytes = std::size_t{8} * 1024 * 1024;
    // All header lines of one response.
    std::size_t maxHeaderBytes = std::size_t{256} * 1024;
    int maxRedirects = 10;
};

FetchLimits CurrentFetchLimits();

// Test seam: lets a test of a silent or trickling server finish in about a second.
void SetFetchLimitsForTesting(const FetchLimits& limits);
void ResetFetchLimitsForTesting();

}  // namespace tarvelo
