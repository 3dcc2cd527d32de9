// runstats: runs one program in a directory and prints what it cost: wall
// time, processor time, peak resident memory and its I/O counters.
//
//   runstats DIR PROGRAM [ARG...]
//
// Prints one line of name=value pairs on standard output:
//   status     exit status, or 128 + signal
//   wall_s     seconds from fork to exit
//   user_s, sys_s, maxrss_kb   from wait4
//   rchar, wchar, syscr, syscw, read_bytes, write_bytes   from /proc/PID/io,
//              read after the child has exited and before it is reaped
// The program's standard output and error go to /dev/null.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// The counters of /proc/PID/io that the report names; missing ones stay -1.
struct IoCounters {
    long long rchar = -1, wchar = -1, syscr = -1, syscw = -1, read_bytes = -1, write_bytes = -1;
};

IoCounters ReadIo(pid_t pid)
{
    IoCounters io;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) {
        return io;
    }
    char name[32];
    long long value = 0;
    while (std::fscanf(f, "%31[^:]: %lld ", name, &value) == 2) {
        if (std::strcmp(name, "rchar") == 0) io.rchar = value;
        else if (std::strcmp(name, "wchar") == 0) io.wchar = value;
        else if (std::strcmp(name, "syscr") == 0) io.syscr = value;
        else if (std::strcmp(name, "syscw") == 0) io.syscw = value;
        else if (std::strcmp(name, "read_bytes") == 0) io.read_bytes = value;
        else if (std::strcmp(name, "write_bytes") == 0) io.write_bytes = value;
    }
    std::fclose(f);
    return io;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: runstats DIR PROGRAM [ARG...]\n");
        return 2;
    }
    const char* dir = argv[1];
    char** child_argv = argv + 2;

    const double start = Now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("runstats: fork");
        return 2;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || chdir(dir) != 0) {
            _exit(126);
        }
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
        execv(child_argv[0], child_argv);
        _exit(127);
    }

    // Wait for the exit but leave the child unreaped, so /proc/PID/io still
    // holds its final counters.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        std::perror("runstats: waitid");
        return 2;
    }
    const double wall = Now() - start;
    const IoCounters io = ReadIo(pid);

    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("runstats: wait4");
        return 2;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("status=%d wall_s=%.6f user_s=%.6f sys_s=%.6f maxrss_kb=%ld rchar=%lld "
                "wchar=%lld syscr=%lld syscw=%lld read_bytes=%lld write_bytes=%lld\n",
                code, wall, Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_maxrss,
                io.rchar, io.wchar, io.syscr, io.syscw, io.read_bytes, io.write_bytes);
    return 0;
}
