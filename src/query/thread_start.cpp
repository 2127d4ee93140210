#include "query/thread_start.h"

#include <atomic>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tarvelo {

namespace {

std::atomic<int> failingStarts{0};

void RefuseIfTesting()
{
    int failing = failingStarts.load();
    while (failing > 0) {
        if (failingStarts.compare_exchange_weak(failing, failing - 1))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread start refused for testing");
    }
}

}  // namespace

void StartDetachedThread(std::function<void()> body)
{
    RefuseIfTesting();
    std::thread(std::move(body)).detach();
}

std::thread StartThread(std::function<void()> body)
{
    RefuseIfTesting();
    return std::thread(std::move(body));
}

void LowerThisThreadPriority()
{
#ifdef __linux__
    // On Linux the nice value belongs to each thread. SCHED_BATCH also tells the
    // scheduler these threads are throughput work that may wait for interactive ones.
    // The lowest nice: a hundred workers at nice 5 still outweighed the window's one
    // thread together and kept it waiting for a CPU for most of a busy pass, while
    // their own work is mostly waiting on the network.
    const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
    sched_param parameters{};
    sched_setscheduler(tid, SCHED_BATCH, &parameters);
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kWorkerNice);
#endif
}

void FailThreadStartsForTesting(int count)
{
    failingStarts.store(count);
}

}  // namespace tarvelo
