#pragma once

#include <functional>
#include <thread>

namespace tarvelo {

// Runs `body` on a new thread that nobody joins. Throws std::system_error when the
// system cannot start one; `body` has then not run.
void StartDetachedThread(std::function<void()> body);

// The same on a thread the caller joins.
std::thread StartThread(std::function<void()> body);

// The nice value LowerThisThreadPriority gives a thread on Linux.
inline constexpr int kWorkerNice = 19;

// Lowers the calling thread's scheduling priority, so that the window's thread comes
// first on a busy machine. Does nothing where that cannot be done.
void LowerThisThreadPriority();

// Test seam: the next `count` thread starts fail as if the system had no thread left.
void FailThreadStartsForTesting(int count);

}  // namespace tarvelo
