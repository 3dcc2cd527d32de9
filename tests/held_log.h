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
#include <ostream>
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

    // Lets the run go on to its end; returns everything it logged.
    std::string Drain() const
    {
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        std::string text;
        char buf[4096];
        ssize_t got;
        while ((got = read(fd_, buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<size_t>(got));
        }
        return text;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

// A signal that stops a held run, and the status it ends with.
struct StopCase {
    const char* name;
    int signal;
    int status;
};

inline void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

}  // namespace e2e
