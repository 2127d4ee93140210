#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarvelo::test {

// How a child process ended and what it wrote.
struct ChildResult {
    bool exited = false;  // ended by itself (exitCode is valid)
    int exitCode = -1;
    int termSignal = 0;     // the signal that killed it, if one did
    bool timedOut = false;  // still running at the deadline: it was killed
    std::string out;
    std::string err;
};

// A program run with standard input from /dev/null and its output captured. Standard
// error goes to a pipe, or to a pseudo-terminal so that the program sees a terminal.
// Every wait is bounded; a child still running when the object goes is killed.
class ChildProcess {
public:
    enum class ErrorStream { kPipe, kTerminal };

    // `environment` entries ("NAME=value") are added to this process's environment. The
    // child starts in `workingDirectory`, or in this process's when it is empty.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}, ErrorStream errorStream = ErrorStream::kPipe,
                 const std::filesystem::path& workingDirectory = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads the child's output until `ready(err)` holds or the child closes its output;
    // false when `timeout` passed first.
    bool WaitForError(const std::function<bool(const std::string& err)>& ready, std::chrono::milliseconds timeout);

    void Signal(int signal) const;
    // Stops reading standard output, as a reader that went away: the child's next write
    // there fails.
    void CloseOutput();

    // Reads everything and waits for the end; kills the child when `timeout` passes.
    ChildResult Finish(std::chrono::milliseconds timeout);

private:
    // Reads whatever is ready within `slice`; false once both streams are closed.
    bool Pump(std::chrono::milliseconds slice);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool reaped_ = false;
    ChildResult result_;
};

// Runs `program` to its end (at most `timeout`), in `workingDirectory` when one is given.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(60),
                     const std::filesystem::path& workingDirectory = {});

}  // namespace tarvelo::test
