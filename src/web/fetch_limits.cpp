/*
 * Holds one process-wide FetchLimits behind a mutex. Readers get a whole copy, so a test changing
 * the limits never hands a fetch half-updated values.
 */
#include "web/fetch_limits.h"

#include <mutex>

namespace tarvelo {

namespace {

std::mutex limitsLock;
FetchLimits limits;

}  // namespace

FetchLimits CurrentFetchLimits()
{
    std::lock_guard guard(limitsLock);
    return limits;
}

void SetFetchLimitsForTesting(const FetchLimits& newLimits)
{
    std::lock_guard guard(limitsLock);
    limits = newLimits;
}

void ResetFetchLimitsForTesting()
{
    std::lock_guard guard(limitsLock);
    limits = FetchLimits();
}

}  // namespace tarvelo
