// A run's --log that is a named pipe of one page, read only when the test
// says: the run is held in its log writes once it has logged a page, so a
// test can stop it between blocks by waiting for a state, not a time.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_harness.h"

namespace e2e {

class HeldLog {
public:
    explicit HeldLog(const ScanDir& dir, const std::string& name = "held.log")
        : path_(dir.File(name))
    {
        if (mkfifo(path_.c_str(), 0644) == 0) {
            fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        }
        ok_ = fd_ >= 0 && fcntl(fd_, F_SETPIPE_SZ, 4096) == 4096;
    }
    ~HeldLog()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    HeldLog(const HeldLog&) = delete;
    HeldLog& operator=(const HeldLog&) = delete;

    bool ok() const { return ok_; }

    // Waits until the pipe is full (the run is held) or the child ended.
    bool WaitUntilHeld(pid_t child) const
    {
        for (;;) {
            int queued = 0;
            if (ioctl(fd_, FIONREAD, &queued) == 0 && queued >= 4096) {
                return true;
            }
            int status = 0;
            if (waitpid(child, &status, WNOHANG | WNOWAIT) == child) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Lets the run go on to its end, reading what it logs.
    void Drain() const
    {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        char buf[4096];
        while (read(fd_, buf, sizeof buf) > 0) {
        }
    }

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

}  // namespace e2e
