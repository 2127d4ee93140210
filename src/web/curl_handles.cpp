/*
 * Lends libcurl easy and multi handle pairs from a process-wide idle pool, builds one share handle
 * for the DNS cache, and grows owned string lists. A PooledCurlHandle takes the last idle pair or
 * makes new handles; on destruction, unless discarded, it resets the easy handle and returns the
 * pair to the pool, up to kMaxIdleCurlHandles. A pair that is discarded, incomplete or over that
 * limit is cleaned up instead. The pool and the share locks are heap objects that are never freed.
 */
#include "web/curl_handles.h"

#include <array>
#include <mutex>
#include <vector>

namespace tarvelo {

namespace {

// Both live until the process ends: freeing them from a static destructor could run
// after main() has called curl_global_cleanup.
struct IdlePair {
    CURL* easy;
    CURLM* multi;
};
struct IdleHandles {
    std::mutex lock;
    std::vector<IdlePair> handles;
};

IdleHandles& Idle()
{
    static auto* idle = new IdleHandles;
    return *idle;
}

std::array<std::mutex, CURL_LOCK_DATA_LAST>& ShareLocks()
{
    // One mutex per curl_lock_data value, indexed by the value the callbacks receive; never freed,
    // like the pool.
    static auto* locks = new std::array<std::mutex, CURL_LOCK_DATA_LAST>;
    return *locks;
}

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*)
{
    // Shared and exclusive access both take the same exclusive lock.
    ShareLocks()[static_cast<std::size_t>(data)].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void*)
{
    ShareLocks()[static_cast<std::size_t>(data)].unlock();
}

CURLSH* MakeDnsShare()
{
    // Builds the lock array here, so it exists before the share can call either lock callback.
    ShareLocks();
    CURLSH* share = curl_share_init();
    if (share == nullptr)
        return nullptr;
    if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, LockShare) != CURLSHE_OK
        || curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, UnlockShare) != CURLSHE_OK
        || curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
        curl_share_cleanup(share);
        return nullptr;
    }
    return share;
}

}  // namespace

CURLSH* SharedDnsCache()
{
    // Made once: a failure is kept as null and is never retried.
    static CURLSH* share = MakeDnsShare();
    return share;
}

PooledCurlHandle::PooledCurlHandle()
{
    {
        IdleHandles& idle = Idle();
        std::lock_guard guard(idle.lock);
        // Takes the most recently returned pair, last in, first out.
        if (!idle.handles.empty()) {
            handle_ = idle.handles.back().easy;
            multi_ = idle.handles.back().multi;
            idle.handles.pop_back();
        }
    }
    // Only a missing half is made fresh; either may still be null, which operator bool reports.
    if (handle_ == nullptr)
        handle_ = curl_easy_init();
    if (multi_ == nullptr)
        multi_ = curl_multi_init();
}

PooledCurlHandle::~PooledCurlHandle()
{
    // A pair missing either handle is never pooled.
    if (!discard_ && handle_ != nullptr && multi_ != nullptr) {
        // Drops our options and callbacks (which point into finished calls) but keeps the
        // live connections.
        curl_easy_reset(handle_);
        IdleHandles& idle = Idle();
        std::lock_guard guard(idle.lock);
        // When the pool is full, the pair falls through and is cleaned up below.
        if (idle.handles.size() < kMaxIdleCurlHandles) {
            idle.handles.push_back({handle_, multi_});
            return;
        }
    }
    if (handle_ != nullptr)
        curl_easy_cleanup(handle_);
    if (multi_ != nullptr)
        curl_multi_cleanup(multi_);
}

void ReleaseIdleCurlHandles()
{
    std::vector<IdlePair> handles;
    {
        IdleHandles& idle = Idle();
        std::lock_guard guard(idle.lock);
        // Swapped out under the lock and cleaned up after it is released, so other threads do not
        // wait while libcurl closes connections.
        handles.swap(idle.handles);
    }
    for (const IdlePair& pair : handles) {
        curl_easy_cleanup(pair.easy);
        curl_multi_cleanup(pair.multi);
    }
}

bool AppendToSlist(CurlSlist& list, const std::string& line)
{
    // With an empty list libcurl starts a new one; on failure the old list stays untouched and
    // still owned.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr)
        return false;
    // The grown list starts with the old one's nodes: the old head is let go, not freed.
    static_cast<void>(list.release());
    list.reset(grown);
    return true;
}

}  // namespace tarvelo
