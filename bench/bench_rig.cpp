/*
 * Reads machine and process figures for the benches from /proc and getrusage: whole-machine tick
 * counts to compare before and after a run, another process's CPU time by pid, this process's CPU
 * time, minor faults and resident peak, and per-thread scheduler times. Readers that find no file
 * or no matching line return zeros.
 */
#include "bench_rig.h"

#include <sys/resource.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench {

bool ParseNumber(std::string_view text, int& value)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // The whole text must be consumed, so "12x" and an empty string both fail.
    return error == std::errc() && stop == end;
}

MachineTicks ReadMachineTicks()
{
    MachineTicks ticks;
    std::ifstream stat("/proc/stat");
    std::string label;
    stat >> label;  // "cpu": the sum over all cores
    std::uint64_t value = 0;
    // The first eight counters on the cpu line are user, nice, system, idle, iowait, irq, softirq
    // and steal; idle and iowait (fields 3 and 4) count as idle.
    for (int field = 0; field < 8 && stat >> value; ++field) {
        ticks.total += value;
        if (field == 3 || field == 4)  // idle, iowait
            ticks.idle += value;
    }
    return ticks;
}

double IdlePercent(const MachineTicks& before, const MachineTicks& after)
{
    const auto total = static_cast<double>(after.total - before.total);
    // Example: 1000 ticks passed, 250 of them idle → 25%. With no ticks between the readings it
    // returns 0 rather than dividing by zero.
    return total > 0 ? 100.0 * static_cast<double>(after.idle - before.idle) / total : 0.0;
}

double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command name may hold spaces; the fields counted here follow its ")".
    const std::size_t close = text.rfind(')');
    // An unreadable or vanished process leaves the line empty and gives 0 seconds.
    if (close == std::string::npos)
        return 0;
    // Skips ") " so the first field read is field 3, the state; utime and stime are fields 14 and
    // 15, in clock ticks, turned into seconds with _SC_CLK_TCK.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        else if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long OwnMinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double OwnPeakMb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

namespace {

ThreadSchedule ReadSchedule(const std::filesystem::path& file)
{
    std::ifstream in(file);
    double onCpuNs = 0;
    double waitingNs = 0;
    in >> onCpuNs >> waitingNs;
    return {onCpuNs / 1e9, waitingNs / 1e9};
}

}  // namespace

ThreadSchedule ReadThreadSchedule(pid_t tid)
{
    return ReadSchedule("/proc/self/task/" + std::to_string(tid) + "/schedstat");
}

ThreadSchedule OwnThreadSchedule()
{
    return ReadSchedule("/proc/thread-self/schedstat");
}

ThreadSchedule LiveThreadsSchedule()
{
    ThreadSchedule sum;
    std::error_code error;
    // A directory error leaves the sum at zero. A thread that exits during the walk contributes
    // nothing, because its file no longer opens.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const ThreadSchedule one = ReadSchedule(task.path() / "schedstat");
        sum.cpuSeconds += one.cpuSeconds;
        sum.waitSeconds += one.waitSeconds;
    }
    return sum;
}

}  // namespace bench
