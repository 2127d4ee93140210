#pragma once

#include <curl/curl.h>

namespace tarvelo {

// An easy handle lent from a small process-wide pool of idle ones, for one thread at a
// time. libcurl 7.88 cannot share its connection cache between threads, so keep-alive
// comes from reusing handles: a handle keeps its live connections across
// curl_easy_reset. Name resolutions are shared by all handles.
class PooledCurlHandle {
public:
    PooledCurlHandle();
    ~PooledCurlHandle();
    PooledCurlHandle(const PooledCurlHandle&) = delete;
    PooledCurlHandle& operator=(const PooledCurlHandle&) = delete;

    // Null when libcurl could not make a handle.
    CURL* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

    // After a failed transfer the handle's connection state is unknown; it is closed
    // instead of going back to the pool.
    void Discard() { discard_ = true; }

private:
    CURL* handle_ = nullptr;
    bool discard_ = false;
};

// The process-wide share handle holding the DNS cache, or null if it cannot be made.
CURLSH* SharedDnsCache();

// Closes the idle handles; for a main() that wants them gone before curl_global_cleanup.
void ReleaseIdleCurlHandles();

}  // namespace tarvelo
