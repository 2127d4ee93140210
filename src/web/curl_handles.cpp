#include "web/curl_handles.h"

#include <array>
#include <mutex>
#include <vector>

namespace tarvelo {

namespace {

constexpr std::size_t maxIdleHandles = 32;

// Both live until the process ends: freeing them from a static destructor could run
// after main() has called curl_global_cleanup.
struct IdleHandles {
    std::mutex lock;
    std::vector<CURL*> handles;
};

IdleHandles& Idle()
{
    static auto* idle = new IdleHandles;
    return *idle;
}

std::array<std::mutex, CURL_LOCK_DATA_LAST>& ShareLocks()
{
    static auto* locks = new std::array<std::mutex, CURL_LOCK_DATA_LAST>;
    return *locks;
}

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*)
{
    ShareLocks()[static_cast<std::size_t>(data)].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void*)
{
    ShareLocks()[static_cast<std::size_t>(data)].unlock();
}

CURLSH* MakeDnsShare()
{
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
    static CURLSH* share = MakeDnsShare();
    return share;
}

PooledCurlHandle::PooledCurlHandle()
{
    {
        IdleHandles& idle = Idle();
        std::lock_guard guard(idle.lock);
        if (!idle.handles.empty()) {
            handle_ = idle.handles.back();
            idle.handles.pop_back();
        }
    }
    if (handle_ == nullptr)
        handle_ = curl_easy_init();
}

PooledCurlHandle::~PooledCurlHandle()
{
    if (handle_ == nullptr)
        return;
    if (!discard_) {
        // Drops our options and callbacks (which point into finished calls) but keeps the
        // live connections.
        curl_easy_reset(handle_);
        IdleHandles& idle = Idle();
        std::lock_guard guard(idle.lock);
        if (idle.handles.size() < maxIdleHandles) {
            idle.handles.push_back(handle_);
            return;
        }
    }
    curl_easy_cleanup(handle_);
}

void ReleaseIdleCurlHandles()
{
    std::vector<CURL*> handles;
    {
        IdleHandles& idle = Idle();
        std::lock_guard guard(idle.lock);
        handles.swap(idle.handles);
    }
    for (CURL* handle : handles)
        curl_easy_cleanup(handle);
}

}  // namespace tarvelo
