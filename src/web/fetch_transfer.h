#pragma once

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "web/curl_handles.h"
#include "web/fetch.h"
#include "web/fetch_limits.h"

namespace tarvelo {

// How long a request may take to connect and may go without progress: the browser-like
// fetch keeps its own limits.
enum class HopTiming { kPageText, kOther };

// One request of a fetch, sent as it stands: a redirect is the caller's to follow.
struct Hop {
    const FetchContext& context;
    const std::string& url;
    bool post = false;
    const std::vector<std::string>& headers;
    const FetchLimits& limits;
    HopTiming timing;
    std::chrono::milliseconds remaining;
};

struct HopResponse {
    long status = 0;
    std::string headers;
    std::string body;
    std::string location;  // the absolute target of a redirect, empty when none
};

struct HopFailure {
    FetchFailure kind = FetchFailure::kOther;
    std::string error;  // every URL password in it masked
};

// Runs the transfer set up on `pooled` through its multi handle, polling at most 100 ms
// at a time so that a cancel in `context` cuts it short (then `cancelled` is set).
CURLcode RunTransfer(const PooledCurlHandle& pooled, const FetchContext& context, bool& cancelled);

// Sends `hop` on `pooled` and reads its response, into this thread's recycled body
// buffer, or says why none came. A cancel in the hop's context cuts the transfer short
// within about 100 ms.
std::variant<HopResponse, HopFailure> PerformHop(const PooledCurlHandle& pooled, const Hop& hop);

}  // namespace tarvelo
