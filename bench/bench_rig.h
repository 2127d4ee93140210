#pragma once

// What the benches read about the machine and their processes, and the fresh child
// each measured run gets, so no run's memory or CPU counts in another's.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>
#include <thread>
#include <type_traits>

namespace bench {

// A whole decimal number and nothing else, for the benches' options.
bool ParseNumber(std::string_view text, int& value);

// The machine's CPU time from /proc/stat, all cores together, in clock ticks.
struct MachineTicks {
    std::uint64_t idle = 0;  // idle and waiting for I/O
    std::uint64_t total = 0;
};
MachineTicks ReadMachineTicks();
// The share of the machine left idle between two readings, in percent.
double IdlePercent(const MachineTicks& before, const MachineTicks& after);

// User and system CPU time of a live process, all its threads, from /proc.
double ProcessCpuSeconds(pid_t pid);
// This process's user and system CPU time so far.
double OwnCpuSeconds();
// Page faults this process took so far that needed no disk: mostly fresh memory
// being touched for the first time.
long OwnMinorFaults();
// This process's resident peak (VmHWM), in MB.
double OwnPeakMb();
// One of this process's threads: the CPU it used and the time it spent runnable but
// waiting for a CPU, from /proc/self/task/TID/schedstat.
struct ThreadSchedule {
    double cpuSeconds = 0;
    double waitSeconds = 0;
};
ThreadSchedule ReadThreadSchedule(pid_t tid);
// The same for the calling thread.
ThreadSchedule OwnThreadSchedule();
// The same summed over this process's threads alive now.
ThreadSchedule LiveThreadsSchedule();

// Runs `measure` in a fresh child process and hands back what it returned. The child is
// killed when it runs longer than `timeout`. False when it failed or was killed.
template <typename Result>
requires std::is_trivially_copyable_v<Result>
bool RunInChild(const std::function<Result()>& measure, Result& result, std::chrono::seconds timeout)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    (void)std::fflush(stdout);
    (void)std::fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        close(fds[0]);
        const Result measured = measure();
        const bool sent = write(fds[1], &measured, sizeof measured) == static_cast<ssize_t>(sizeof measured);
        // No clean-up: threads, idle handles and all go with the process.
        (void)std::fflush(stdout);
        std::_Exit(sent ? 0 : 1);
    }
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    bool killed = false;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool received = !killed && read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(fds[0]);
    return received && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench
