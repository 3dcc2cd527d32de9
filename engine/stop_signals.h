// SIGINT, SIGTERM and SIGWINCH, taken as data instead of by a handler: they
// are blocked in every thread of the process (create this before any
// thread) and read from a descriptor by the thread that waits on the work,
// so that no flag outside the run's records is needed.
#pragma once

#include <signal.h>

class StopSignals {
public:
    StopSignals();
    ~StopSignals();  // the signals' earlier handling again; a stop seen stays pending
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Reads what has arrived. True when a stop has been asked for (now or
    // earlier).
    bool Poll();

    // The stop signal received first, 0 if none.
    int stop_signal() const { return stop_signal_; }
    // True once after each change of the terminal's size.
    bool TakeResize();

    // 128 + the signal, as a shell reports a process ended by it.
    int ExitStatus() const { return 128 + stop_signal_; }

private:
    int fd_ = -1;
    sigset_t blocked_{};
    sigset_t previous_{};
    int stop_signal_ = 0;
    bool resized_ = false;
};
