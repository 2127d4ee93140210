/*
 * Runs a test's child program with standard input from /dev/null, standard output to a pipe and
 * standard error to a pipe or pseudo-terminal, and gathers both streams into a ChildResult. The
 * constructor spawns the child. Pump polls both reading ends and appends whatever is ready.
 * WaitForError and Finish call Pump in loops bounded by a deadline. Finish reaps the child,
 * killing it at the deadline, and fails the calling test when standard error carries a sanitizer
 * report. The destructor kills and reaps a child that Finish never reaped.
 */
#include "batch/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string_view>

namespace tarvelo::test {

namespace {

// Setting fd to -1 makes a second call harmless, as when the destructor runs after Pump already
// closed a stream.
void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// What a sanitizer writes first when it finds something in a child built with it. The
// child's exit status alone would not tell: ASan ends it with 1, as a failed row does.
constexpr std::string_view kSanitizerReports[] = {
    "WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:", "ERROR: LeakSanitizer:", ": runtime error: "};

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, ErrorStream errorStream,
                           const std::filesystem::path& workingDirectory)
{
    int outPipe[2];
    int errEnds[2];  // [0] read here, [1] the child's
    // O_CLOEXEC keeps the parent's copies out of the child; the dup2 in the file actions gives the
    // child its own copy without the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (errorStream == ErrorStream::kTerminal) {
        if (openpty(&errEnds[0], &errEnds[1], nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        // openpty takes no close-on-exec flag, so both ends get it here; without it the child
        // would inherit the reading end too.
        fcntl(errEnds[0], F_SETFD, FD_CLOEXEC);
        fcntl(errEnds[1], F_SETFD, FD_CLOEXEC);
    } else if (pipe2(errEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }

    // argv points into argumentStrings, which is not resized afterwards, so the pointers stay
    // valid through posix_spawn.
    std::vector<std::string> argumentStrings{program};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argumentStrings.size() + 1);
    for (std::string& argument : argumentStrings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentStrings;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environmentStrings.emplace_back(*entry);
    // The given entries come after every inherited one.
    environmentStrings.insert(environmentStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    envp.reserve(environmentStrings.size() + 1);
    for (std::string& entry : environmentStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input sees end of file at once instead of waiting.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errEnds[1], STDERR_FILENO);
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    // The child starts with default signal handling whatever the test runner set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags the signal set and mask above are ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Once the child's ends are closed here, the parent's reads end when the child exits; if they
    // stayed open, Pump would never see end of file.
    close(outPipe[1]);
    close(errEnds[1]);
    outFd_ = outPipe[0];
    errFd_ = errEnds[0];
    // posix_spawn returns its error instead of setting errno. The destructor does not run for a
    // throwing constructor, so the reading ends are closed here.
    if (spawned != 0) {
        CloseIfOpen(outFd_);
        CloseIfOpen(errFd_);
        throw std::runtime_error("cannot start " + program);
    }
}

ChildProcess::~ChildProcess()
{
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    CloseIfOpen(outFd_);
    CloseIfOpen(errFd_);
}

bool ChildProcess::Pump(std::chrono::milliseconds slice)
{
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    // poll skips negative descriptors, so a closed stream is passed over while the other is still
    // read.
    if (outFd_ < 0 && errFd_ < 0)
        return false;
    const int ready = poll(fds, 2, static_cast<int>(slice.count()));
    // Zero means the slice passed with nothing ready, negative a poll error such as EINTR; both
    // count as still open, so the caller's deadline decides.
    if (ready <= 0)
        return true;
    std::string* targets[2] = {&result_.out, &result_.err};
    int* ends[2] = {&outFd_, &errFd_};
    for (int i = 0; i < 2; ++i) {
        if (*ends[i] < 0 || fds[i].revents == 0)
            continue;
        char buffer[4096];
        // At most 4096 bytes per stream per call; the callers' loops read the rest.
        const ssize_t got = read(*ends[i], buffer, sizeof buffer);
        if (got > 0)
            targets[i]->append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            CloseIfOpen(*ends[i]);  // a terminal's reading end says EIO once the child is gone
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool ChildProcess::WaitForError(const std::function<bool(const std::string&)>& ready, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // ready is evaluated once more on the way out, so output from the last read still counts even
    // when the deadline has passed.
    while (!ready(result_.err)) {
        if (std::chrono::steady_clock::now() >= deadline || !Pump(std::chrono::milliseconds(50)))
            return ready(result_.err);
    }
    return true;
}

void ChildProcess::Signal(int signal) const
{
    if (!reaped_)
        kill(pid_, signal);
}

void ChildProcess::CloseOutput()
{
    CloseIfOpen(outFd_);
}

ChildResult ChildProcess::Finish(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && Pump(std::chrono::milliseconds(50))) {
    }
    int status = 0;
    pid_t ended = 0;
    // WNOHANG gives 0 while the child runs. The loop polls every 10 ms until it ends or the
    // deadline passes.
    while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        usleep(10'000);
    if (ended == 0) {
        result_.timedOut = true;
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    reaped_ = true;
    // A terminal holds what the child wrote last until it is read; bounded, in case a
    // descendant still holds a stream open.
    for (int i = 0; i < 100 && Pump(std::chrono::milliseconds(10)); ++i) {
    }
    if (WIFEXITED(status)) {
        // After a kill at the deadline, exited stays false even when the child happened to exit by
        // itself.
        result_.exited = !result_.timedOut;
        result_.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.termSignal = WTERMSIG(status);
    }
    // A sanitized build's finding in the child fails the test that ran it, whatever the
    // test then checks.
    for (std::string_view report : kSanitizerReports) {
        // EXPECT rather than ASSERT records the failure and still returns the result to the test.
        EXPECT_EQ(result_.err.find(report), std::string::npos) << "the child's sanitizer found something:\n"
                                                               << result_.err;
    }
    return result_;
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, std::chrono::milliseconds timeout,
                     const std::filesystem::path& workingDirectory)
{
    // kPipe: the child sees no terminal on standard error.
    ChildProcess child(program, arguments, environment, ChildProcess::ErrorStream::kPipe, workingDirectory);
    return child.Finish(timeout);
}

}  // namespace tarvelo::test
