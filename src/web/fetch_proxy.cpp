/*
 * Tracks each thread's proxy URL; a ScopedFetchProxy points it at the scope's own copy of the URL.
 */
#include "web/fetch_proxy.h"

namespace tarvelo {

namespace {

thread_local const std::string* currentProxy = nullptr;

}  // namespace

ScopedFetchProxy::ScopedFetchProxy(std::string url) : url_(std::move(url)), previous_(currentProxy)
{
    currentProxy = &url_;
}

ScopedFetchProxy::~ScopedFetchProxy()
{
    // The innermost scope must end first, or the restored pointer outlives the scope it points
    // into.
    currentProxy = previous_;
}

const std::string* CurrentFetchProxy()
{
    return currentProxy;
}

}  // namespace tarvelo
