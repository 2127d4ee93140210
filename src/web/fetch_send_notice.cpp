/*
 * Tracks each thread's innermost send notice; each scope saves the one it covers and restores it
 * when destroyed.
 */
#include "web/fetch_send_notice.h"

#include <utility>

namespace tarvelo {

namespace {

thread_local const std::function<void()>* currentNotice = nullptr;

}  // namespace

ScopedFetchSendNotice::ScopedFetchSendNotice(std::function<void()> sending)
    : sending_(std::move(sending))
    , previous_(currentNotice)
{
    // An empty function installs null, so callers never get an empty callable to invoke.
    currentNotice = sending_ ? &sending_ : nullptr;
}

ScopedFetchSendNotice::~ScopedFetchSendNotice()
{
    currentNotice = previous_;
}

const std::function<void()>* CurrentFetchSendNotice()
{
    return currentNotice;
}

}  // namespace tarvelo
