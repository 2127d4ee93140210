#include "batch/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace tarvelo {

namespace {

// The write end, for the handler; a handler can reach no object.
std::atomic<int> signalPipe{-1};

extern "C" void ForwardSignal(int signal)
{
    // write() and errno are all a handler may touch here; a full pipe drops the byte,
    // which only happens after a storm of signals the watcher already heard.
    const int savedErrno = errno;
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void CloseOnExec(int fd)
{
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

StopSignals::StopSignals()
{
    if (pipe(pipe_) != 0)
        throw std::runtime_error("cannot create the signal pipe");
    CloseOnExec(pipe_[0]);
    CloseOnExec(pipe_[1]);
    fcntl(pipe_[1], F_SETFL, fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
    signalPipe.store(pipe_[1]);

    watcher_ = std::thread([this] { Watch(); });

    struct sigaction action {};
    action.sa_handler = ForwardSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls (a blocking read of the list, say) carry on.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
}

StopSignals::~StopSignals()
{
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    signalPipe.store(-1);
    // A zero byte is no signal: it tells the watcher to end.
    const unsigned char stop = 0;
    while (write(pipe_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    watcher_.join();
    close(pipe_[0]);
    close(pipe_[1]);
}

void StopSignals::Watch()
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = read(pipe_[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == 0)
            return;
        const int signal = byte;
        int none = 0;
        if (received_.compare_exchange_strong(none, signal))
            continue;
        // The second signal: the user will not wait for the rows to be written.
        // Leaving at once either way: a failed note or reset changes nothing about that.
        static_cast<void>(std::fputs("\ntarvelo-batch: 再次收到中断信号，立即退出，没有写出结果\n", stderr));
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        static_cast<void>(sigaction(signal, &fallback, nullptr));
        static_cast<void>(raise(signal));
    }
}

}  // namespace tarvelo
