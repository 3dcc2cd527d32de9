// sinoview stopped by Ctrl-C or SIGTERM while it writes the trials of a
// first run: a line on standard error says so, no directory is left, not
// even a partial one, and the process ends by the signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/disc_sinogram.h"
#include "tests/e2e_harness.h"
#include "tests/held_log.h"

namespace {

namespace fs = std::filesystem;
using e2e::ScanDir;

std::set<std::string> Listing(const ScanDir& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        names.insert(fs::relative(e.path(), dir.path()).string());
    }
    return names;
}

// Starts sinoview in `dir` with its standard error into `err_path`.
pid_t StartWithErrors(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& err_path)
{
    e2e::ExecArgs argv("sinoview", args);
    const std::string path = e2e::ProgramPath("sinoview");
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err_fd, 2);
        closefrom(3);
        if (chdir(dir.c_str()) != 0) {
            _exit(121);
        }
        execv(path.c_str(), argv.argv());
        _exit(122);
    }
    return pid;
}

TEST(SinoviewStop, CentresStoppedLeaveNoDirectoryAndSaySo)
{
    const ScanDir dir;
    const ScanDir errors;  // apart, so that the scan's listing holds the run's files only
    const int width = 64;
    const int shots = 90;
    dir.WriteBytes("s0000.sin",
                   e2e::DoubleBytes(DiscSinogram({{3, 2, 14, 0.05}}, width, shots, 32.0)));
    dir.WriteText("s0000.tmp", "64\n90\n0000\n32.000000\n0.5\n0.1\n");
    const std::set<std::string> before = Listing(dir);
    // Many trials on one thread: the stop comes while they are written.
    const std::vector<std::string> args = {"centres", "s0000.sin", "--rings", "--from", "20",
                                           "--to", "44", "--step", "0.1", "--size", "64",
                                           "--jobs", "1"};
    for (const int stop : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(stop));
        const std::string err = errors.File("err.txt");
        const pid_t pid = StartWithErrors(dir.path(), args, err);
        ASSERT_GT(pid, 0);
        // Waits for a state (a trial written in the temporary directory), not a time.
        ASSERT_TRUE(e2e::WaitUntil(pid, [&] {
            std::error_code ec;
            return fs::exists(dir.File(".s0000_centres_rings.part/centre_0020.00.tif"), ec);
        })) << "the run never wrote a trial";
        kill(pid, stop);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop) << status;
        EXPECT_EQ(Listing(dir), before);
        EXPECT_EQ(errors.ReadText("err.txt"),
                  std::string("sinoview: stopped by ") + (stop == SIGINT ? "SIGINT" : "SIGTERM") +
                      "; the files it was writing are removed\n");
    }
}

}  // namespace
