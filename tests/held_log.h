// A run's --log that is a named pipe of one page, read only when the test
// says: the run is held in its log writes once it has logged a page (or at
// its first write, when the test filled the page), so a test can stop it
// between blocks by waiting for a state, not a time. And what such tests
// share: waiting for a state of a run, a scan that logs enough, the
// signals they send.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_harness.h"

namespace e2e {

// Polls until `reached()` holds, a state of the run and not a time, or the
// child `child` ended: true in the first case. The child is left to be
// reaped by the caller.
template <typename Reached>
bool WaitUntil(pid_t child, Reached reached)
{
    for (;;) {
        if (reached()) {
            return true;
        }
        // waitid, as waitpid takes no WNOWAIT.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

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
        CloseFiller();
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
        return WaitUntil(child, [this] {
            int queued = 0;
            return ioctl(fd_, FIONREAD, &queued) == 0 && queued >= 4096;
        });
    }

    // Fills the pipe before the run starts, so that the run is held at its
    // first write to the log, whatever it logs; Drain lets it go.
    bool Fill()
    {
        filler_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        const std::string page(4096, 'x');
        return filler_ >= 0 && write(filler_, page.data(), page.size()) == 4096;
    }

    // Lets the run go on to its end; returns everything it logged (after
    // the page of Fill, if any).
    std::string Drain()
    {
        CloseFiller();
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
    void CloseFiller()
    {
        if (filler_ >= 0) {
            close(filler_);
            filler_ = -1;
        }
    }

    std::string path_;
    int fd_ = -1;
    int filler_ = -1;  // the test's own writer, while the page of Fill waits
    bool ok_ = false;
};

// The exit status of the child `pid` once it ends; 128 + the signal that
// ended it.
inline int WaitForExit(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `program` in `dir` with `args` and --log held.log held there, sends
// it `signal` once it is held, and lets it end: the status it ends with, or
// -1 when the pipe could not be made, the program could not start or it
// ended before it was held.
inline int StopWhenHeld(const ScanDir& dir, const std::string& program,
                        std::vector<std::string> args, int signal)
{
    HeldLog held(dir);
    if (!held.ok()) {
        return -1;
    }
    args.insert(args.end(), {"--log", "held.log"});
    const pid_t child = Start(dir.path(), program, args);
    if (child <= 0) {
        return -1;
    }
    if (!held.WaitUntilHeld(child)) {
        WaitForExit(child);
        return -1;
    }
    kill(child, signal);
    held.Drain();
    return WaitForExit(child);
}

// Zeroes the first pixel of each of the `rows` rows of every second shot of
// the scan in `dir` (images `width` pixels wide): each of those rows is
// black in every layer, and every layer logs a warning for each, enough to
// fill a held log.
inline void BlackenEverySecondShot(const ScanDir& dir, int rows, int width)
{
    std::istringstream log(*dir.ReadText("output.log"));
    std::string line;
    int shots = 0;
    while (std::getline(log, line)) {
        int number = 0;
        float coord = 0;
        float other = 0;
        int flag = 0;
        if (std::sscanf(line.c_str(), "%d %f %f %d", &number, &coord, &other, &flag) == 4 &&
            flag != 0 && shots++ % 2 == 0) {
            const std::string name = Format("q%03d.img", number);
            std::vector<uint8_t> bytes = *dir.Read(name);
            const size_t header = 64 + bytes.at(2) + (bytes.at(3) << 8);
            for (int row = 0; row < rows; ++row) {
                const size_t at = header + static_cast<size_t>(row) * width * 2;
                bytes.at(at) = 0;
                bytes.at(at + 1) = 0;
            }
            dir.WriteBytes(name, bytes);
        }
    }
}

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
