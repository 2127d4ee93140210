#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace tarvelo::test {

// Work that did not end in time still runs, and it may use anything of the test's: the
// test can neither wait for it nor go on without it. The failure is told, and the suite
// ends here, failed, rather than hang until ctest's time-out. Written for GoogleTest and
// Qt Test suites alike.
[[noreturn]] inline void GiveUpOnHungWork(const char* what, std::chrono::seconds limit)
{
    // The process ends next: a note that cannot be written has nowhere else to go.
    static_cast<void>(std::fflush(stdout));
    static_cast<void>(std::fprintf(stderr, "\nFAILED: %s did not end within %lld s; the suite stops here.\n", what,
                                   static_cast<long long>(limit.count())));
    static_cast<void>(std::fflush(stderr));
    std::_Exit(EXIT_FAILURE);
}

// Waits for `future` at most `limit`; past it, fails and ends the suite (a future of
// std::async would wait for its work again in its destructor).
template <typename T>
void ReadyWithin(std::future<T>& future, std::chrono::seconds limit, const char* what)
{
    if (future.wait_for(limit) != std::future_status::ready)
        GiveUpOnHungWork(what, limit);
}

// Runs `work` on a thread of its own and waits for it at most `limit`, as ReadyWithin.
template <typename Work>
void FinishesWithin(std::chrono::seconds limit, Work&& work, const char* what)
{
    std::packaged_task<void()> task(std::forward<Work>(work));
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        worker.detach();
        GiveUpOnHungWork(what, limit);
    }
    worker.join();
    done.get();
}

// Joins every thread of `threads`, waiting at most `limit` for all of them, as
// FinishesWithin.
inline void JoinWithin(std::vector<std::thread>& threads, std::chrono::seconds limit, const char* what)
{
    FinishesWithin(
        limit,
        [&threads] {
            for (std::thread& thread : threads)
                thread.join();
        },
        what);
}

// Polls `condition` every few milliseconds for at most `limit`; true once it holds.
template <typename Condition>
[[nodiscard]] bool BecomesTrueWithin(std::chrono::milliseconds limit, Condition&& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace tarvelo::test
