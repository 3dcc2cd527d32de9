#include "safety/stop_cleanup.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <string>

StopCleanup::StopCleanup(TemporaryFiles& temporaries, const char* program)
    : temporaries_(temporaries), program_(program)
{
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    signal_fd_ = signalfd(-1, &signals_, SFD_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    if (signal_fd_ < 0 || wake_fd_ < 0) {
        // Without them the signals keep their default action: the process
        // ends, and its temporaries stay.
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        return;
    }
    watcher_ = std::thread([this] { Watch(); });
}

StopCleanup::~StopCleanup()
{
    if (watcher_.joinable()) {
        const uint64_t one = 1;
        if (write(wake_fd_, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) {
            watcher_.join();
        } else {
            watcher_.detach();
        }
    }
    for (const int fd : {signal_fd_, wake_fd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void StopCleanup::Watch()
{
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            continue;  // EINTR
        }
        if (fds[1].revents != 0) {
            return;
        }
        signalfd_siginfo info;
        if (read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
            continue;
        }
        const int stop = static_cast<int>(info.ssi_signo);
        // What the other threads say from now on comes of the stop itself
        // (a trial whose directory is being removed cannot be written):
        // their standard error goes to /dev/null, the stop's line to the
        // real one.
        const int err = program_ != nullptr ? dup(2) : -1;
        if (err >= 0) {
            const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null_fd >= 0) {
                dup2(null_fd, 2);
                close(null_fd);
            }
        }
        temporaries_.RemoveAll();
        if (err >= 0) {
            const std::string line = std::string(program_) + ": stopped by " +
                                     (stop == SIGINT ? "SIGINT" : "SIGTERM") +
                                     "; the files it was writing are removed\n";
            // Nothing more can be done when standard error is gone.
            [[maybe_unused]] const ssize_t written = write(err, line.data(), line.size());
        }
        // End as the signal would have ended the process had it not been taken.
        signal(stop, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, stop);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(stop);
        _exit(128 + stop);  // not reached: the default action ends the process
    }
}
