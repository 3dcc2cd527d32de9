// SIGINT and SIGTERM for a program that writes its outputs under temporary
// names (output_group.h, run_lock.h): a thread of its own takes the
// signals, removes every temporary the run has recorded (after a group
// being put in place is whole) and then ends the process by the same
// signal, with the status a shell reports for it (128 + the signal).
//
// Create it before any other thread, which then inherits the blocked
// signals. A program that rather finishes what it is doing on a stop
// (sinobatch's layers) reads the signals itself instead.
#pragma once

#include <signal.h>

#include <thread>

#include "safety/temporary_files.h"

class StopCleanup {
public:
    // `program`, when given, names the process in the line a stop prints on
    // standard error once the temporaries are gone ("sinoview: stopped by
    // SIGINT; the files it was writing are removed").
    explicit StopCleanup(TemporaryFiles& temporaries, const char* program = nullptr);
    ~StopCleanup();  // ends the watching thread; the signals act as before again
    StopCleanup(const StopCleanup&) = delete;
    StopCleanup& operator=(const StopCleanup&) = delete;

private:
    void Watch();

    TemporaryFiles& temporaries_;
    const char* program_ = nullptr;
    sigset_t signals_{};
    sigset_t previous_{};
    int signal_fd_ = -1;
    int wake_fd_ = -1;  // written by the destructor to end the thread
    std::thread watcher_;
};
