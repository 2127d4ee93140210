#include "query/thread_start.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace tarvelo {

namespace {

std::atomic<int> failingStarts{0};

}  // namespace

void StartDetachedThread(std::function<void()> body)
{
    int failing = failingStarts.load();
    while (failing > 0) {
        if (failingStarts.compare_exchange_weak(failing, failing - 1))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread start refused for testing");
    }
    std::thread(std::move(body)).detach();
}

void FailThreadStartsForTesting(int count)
{
    failingStarts.store(count);
}

}  // namespace tarvelo
