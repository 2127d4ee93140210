/*
 * Keeps each thread's current cancel; a ScopedFetchCancel installs one and, when destroyed,
 * restores the one it displaced, so scopes nest.
 */
#include "web/fetch_cancel.h"

namespace tarvelo {

namespace {

thread_local const FetchCancel* currentCancel = nullptr;

}  // namespace

ScopedFetchCancel::ScopedFetchCancel(const FetchCancel* cancel) : previous_(currentCancel)
{
    currentCancel = cancel;
}

ScopedFetchCancel::~ScopedFetchCancel()
{
    currentCancel = previous_;
}

const FetchCancel* CurrentFetchCancel()
{
    return currentCancel;
}

}  // namespace tarvelo
