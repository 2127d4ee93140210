#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace tarvelo {

// An easy handle and the multi handle that drives it, lent from a process-wide pool of
// idle pairs, for one thread at a time. libcurl 7.88 cannot share its connection cache
// between threads, so keep-alive comes from reusing pairs: the multi handle keeps the
// live connections between transfers. The pool keeps at least as many pairs as the
// engine may run workers, so every worker finds its connections again. Transfers run
// through the multi handle so that they can be cut short between polls. Name
// resolutions are shared by all handles.
class PooledCurlHandle {
public:
    PooledCurlHandle();
    ~PooledCurlHandle();
    PooledCurlHandle(const PooledCurlHandle&) = delete;
    PooledCurlHandle& operator=(const PooledCurlHandle&) = delete;

    // Null when libcurl could not make a handle.
    CURL* get() const { return handle_; }
    CURLM* multi() const { return multi_; }
    explicit operator bool() const { return handle_ != nullptr && multi_ != nullptr; }

    // After a failed transfer the connection state is unknown; the pair is closed
    // instead of going back to the pool.
    void Discard() { discard_ = true; }

private:
    CURL* handle_ = nullptr;
    CURLM* multi_ = nullptr;
    bool discard_ = false;
};

// How many idle pairs the pool keeps.
inline constexpr std::size_t kMaxIdleCurlHandles = 512;

// The process-wide share handle holding the DNS cache, or null if it cannot be made.
CURLSH* SharedDnsCache();

// Closes the idle handles; for a main() that wants them gone before curl_global_cleanup.
void ReleaseIdleCurlHandles();

// A libcurl string list that frees itself.
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// Adds `line` to `list`; false, with the list as it was, when memory runs out.
bool AppendToSlist(CurlSlist& list, const std::string& line);

}  // namespace tarvelo
