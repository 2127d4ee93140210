#pragma once

#include <functional>

namespace tarvelo {

// Runs `body` on a new thread that nobody joins. Throws std::system_error when the
// system cannot start one; `body` has then not run.
void StartDetachedThread(std::function<void()> body);

// Test seam: the next `count` thread starts fail as if the system had no thread left.
void FailThreadStartsForTesting(int count);

}  // namespace tarvelo
