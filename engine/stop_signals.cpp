#include "engine/stop_signals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

StopSignals::StopSignals()
{
    sigemptyset(&blocked_);
    sigaddset(&blocked_, SIGINT);
    sigaddset(&blocked_, SIGTERM);
    sigaddset(&blocked_, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &blocked_, &previous_);
    fd_ = signalfd(-1, &blocked_, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        // Without the descriptor the signals could not be seen at all: leave
        // them to their default action, which at least ends the process.
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
}

StopSignals::~StopSignals()
{
    // A stop that came after the last look is taken here, not delivered to
    // the default action when the mask is lifted.
    Poll();
    if (fd_ >= 0) {
        close(fd_);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool StopSignals::Poll()
{
    signalfd_siginfo info;
    while (fd_ >= 0 && read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signal = static_cast<int>(info.ssi_signo);
        if (signal == SIGWINCH) {
            resized_ = true;
        } else if (stop_signal_ == 0) {
            stop_signal_ = signal;
        }
    }
    return stop_signal_ != 0;
}

bool StopSignals::TakeResize()
{
    const bool resized = resized_;
    resized_ = false;
    return resized;
}
