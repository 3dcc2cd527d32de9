// sinobatch --check: the run's own reading of the options and the scan, and
// the run's own plan, said before anything is written. A check writes
// nothing, plans exactly as the run does and fails exactly where the run
// would.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/read_only_view.h"

namespace {

namespace fs = std::filesystem;

const std::string kPassed = "sinobatch: check passed; nothing written\n";

// 24 layers of 1024 pixels over 106 images: a few MiB of --memory beyond the
// program's own make several blocks, with or without reading ahead.
void MakeScan(const e2e::ScanDir& dir)
{
    const e2e::RunResult r = e2e::Run(dir.path(), "makescan",
                                      {".", "--width", "1024", "--rows", "24", "--shots", "100",
                                       "--i0-every", "50", "--seed", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Every entry of the directory with its bytes and modification time.
std::map<std::string, std::string> ContentsAndTimes(const e2e::ScanDir& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const auto bytes = dir.ReadText(entry.path().filename().string());
        std::ostringstream state;
        state << entry.last_write_time().time_since_epoch().count() << " "
              << (bytes ? *bytes : "(unreadable)");
        files[entry.path().filename().string()] = state.str();
    }
    return files;
}

// What earlier runs leave: finished files, a killed run's parts, a log.
void WriteEarlierOutputs(const e2e::ScanDir& dir)
{
    for (const char* name : {"s0002.sin", "s0002.tmp", "s0003.sin.part", "s0003.tif",
                             "sinograms.h5", ".sinograms.h5.part", "sinograms.1-of-3.h5",
                             "centres.csv", "centres.csv.part", "sinobatch.log", "my.log"}) {
        dir.WriteText(name, std::string("earlier ") + name + "\n");
    }
}

// The line of the plan: the run prints it on standard error, a check on
// standard output.
std::string PlanLine(const std::string& text)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("sinobatch: layers ", 0) == 0) {
            return line;
        }
    }
    return "(no plan line)";
}

std::vector<std::string> With(std::vector<std::string> args, const std::string& more)
{
    args.push_back(more);
    return args;
}

const std::vector<std::vector<std::string>> kGoodOptions = {
    {},
    {"--memory", "24M", "--jobs", "2"},
    {"--memory", "24M", "--jobs", "1"},
    {"--memory", "24M", "--jobs", "1", "--no-read-ahead"},
    {"--memory", "36M", "--jobs", "2", "--format", "hdf5"},
    {"--memory", "40M", "--jobs", "2", "--format", "tiff", "--centres"},
    {"--split", "1/3", "--memory", "40M", "--jobs", "1", "--format", "hdf5", "--centres"},
    {"--split", "2/3", "--layers", "4:20", "--log", "my.log", "--edition", "large"},
    {"--edition", "stream", "--blackarea", "2", "--quiet"},
};

std::string Joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args) {
        text += (text.empty() ? "" : " ") + arg;
    }
    return text;
}

TEST(BatchCheck, WritesNothingAndPlansAsTheRunDoes)
{
    for (const auto& args : kGoodOptions) {
        SCOPED_TRACE(Joined(args));
        e2e::ScanDir dir;
        MakeScan(dir);
        WriteEarlierOutputs(dir);
        const auto before = ContentsAndTimes(dir);
        const e2e::RunResult check = dir.Run("sinobatch", With(args, "--check"));
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(ContentsAndTimes(dir), before);
        ASSERT_GE(check.out.size(), kPassed.size());
        EXPECT_EQ(check.out.substr(check.out.size() - kPassed.size()), kPassed);
        // The check's stdout opens with the very plan line the run prints.
        if (Joined(args).find("--quiet") == std::string::npos) {
            const e2e::RunResult run = dir.Run("sinobatch", args);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(check.out.rfind(PlanLine(run.err) + "\n", 0), 0u)
                << check.out << "\n" << run.err;
        }
    }
}

TEST(BatchCheck, SaysTheShareTheMemoryAndTheFiles)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    const e2e::RunResult r =
        dir.Run("sinobatch", {"--check", "--split", "1/3", "--memory", "40M", "--jobs", "1",
                              "--format", "hdf5", "--centres"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The plan's line first (the test above holds it to the run's).
    const size_t plan_end = r.out.find('\n') + 1;
    EXPECT_EQ(r.out.rfind("sinobatch: layers 8:15 in ", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(plan_end),
              "sinobatch: scan: 100 shots of 1024 pixels; dark.img holds 24 layers\n"
              "sinobatch: share 1/3 of layers 0:23: layers 8:15\n"
              "sinobatch: memory bound 40.0 MiB (--memory)\n"
              "sinobatch: would write sinograms.1-of-3.h5 and s%04d.tmp of each layer, "
              "centres.1-of-3.csv, sinobatch-1-of-3.log\n" +
                  kPassed);
}

// On a scan that no one may write to, a check passes where the run fails.
TEST(BatchCheck, PassesOnAReadOnlyScan)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    const ReadOnlyView read_only(dir.path(), dir.path());
    if (!read_only.why_not().empty()) {
        GTEST_SKIP() << read_only.why_not();
    }
    for (const auto& args : kGoodOptions) {
        SCOPED_TRACE(Joined(args));
        const e2e::RunResult check = dir.Run("sinobatch", With(args, "--check"));
        EXPECT_EQ(check.status, 0) << check.err;
    }
    const e2e::RunResult run = dir.Run("sinobatch", {"--format", "hdf5"});
    EXPECT_EQ(run.status, 1) << "the mount is not read-only: " << run.err;
}

// Whatever stops a run before it writes stops the check alike: the same
// status, the same words.
TEST(BatchCheck, FailsWhereTheRunFails)
{
    struct Case {
        std::vector<std::string> args;
        const char* remove;  // a file of the scan taken away first, or null
        int status;
    };
    const Case cases[] = {
        {{"--layers", "5:2"}, nullptr, 2},
        {{"--layers", "0:24"}, nullptr, 1},
        {{"--memory", "1K"}, nullptr, 2},
        {{"--memory", "5M", "--jobs", "1"}, nullptr, 2},
        {{"--nosuch"}, nullptr, 2},
        {{"--jobs", "0"}, nullptr, 2},
        {{"--edition", "stream", "--dark", "d.img"}, nullptr, 2},
        {{"--split", "3/3"}, nullptr, 2},
        {{"--split", "slurm"}, nullptr, 2},
        {{"--compress"}, nullptr, 2},
        {{}, "output.log", 1},
        {{}, "dark.img", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args) + (c.remove ? std::string(" without ") + c.remove : ""));
        e2e::ScanDir dir;
        MakeScan(dir);
        if (c.remove) {
            dir.Remove(c.remove);
        }
        const auto before = ContentsAndTimes(dir);
        const e2e::RunResult check = dir.Run("sinobatch", With(c.args, "--check"));
        const e2e::RunResult run = dir.Run("sinobatch", c.args);
        EXPECT_EQ(check.status, c.status) << check.err;
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(check.err, run.err);
        EXPECT_EQ(check.out, run.out);
        EXPECT_EQ(ContentsAndTimes(dir), before);
    }
}

// An environment variable set for the programs a test starts, restored at
// the end of the scope.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            old_ = old;
            had_ = true;
        }
        setenv(name, value, 1);
    }
    ~EnvVar()
    {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

std::string MemoryLine(const std::string& out)
{
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("sinobatch: memory bound ", 0) == 0) {
            return line;
        }
    }
    return "(no memory line)";
}

// Inside a Slurm job the default bound is the job's memory, not the node's:
// the run plans with it (a job too small for one layer is refused).
TEST(BatchCheck, DefaultMemoryFollowsTheSlurmJob)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    {
        const EnvVar per_node("SLURM_MEM_PER_NODE", "400");
        const e2e::RunResult r = dir.Run("sinobatch", {"--check"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(MemoryLine(r.out),
                  "sinobatch: memory bound 300.0 MiB (3/4 of the Slurm job's 400.0 MiB)");
    }
    {
        const EnvVar per_cpu("SLURM_MEM_PER_CPU", "100");
        const EnvVar cpus("SLURM_CPUS_ON_NODE", "3");
        const e2e::RunResult r = dir.Run("sinobatch", {"--check"});
        EXPECT_EQ(MemoryLine(r.out),
                  "sinobatch: memory bound 225.0 MiB (3/4 of the Slurm job's 300.0 MiB)");
        // --memory given wins.
        const e2e::RunResult given = dir.Run("sinobatch", {"--check", "--memory", "1G"});
        EXPECT_EQ(MemoryLine(given.out), "sinobatch: memory bound 1.0 GiB (--memory)");
    }
    {
        const EnvVar per_node("SLURM_MEM_PER_NODE", "5");
        const e2e::RunResult r = dir.Run("sinobatch", {"--jobs", "1"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(" 3932160 is too small for this scan"), std::string::npos)
            << r.err;
        EXPECT_FALSE(dir.Exists("s0000.sin"));
    }
}

// This test process in a memory cgroup of its own with a limit, and back in
// its first cgroup at the end (the programs it starts inherit the cgroup).
class LimitedCgroup {
public:
    explicit LimitedCgroup(long long limit_bytes)
    {
        if (geteuid() != 0) {
            reason_ = "moving a process between cgroups needs root";
            return;
        }
        std::ifstream in("/proc/self/cgroup");
        for (std::string line; std::getline(in, line);) {
            const size_t colon = line.find(':', line.find(':') + 1);
            const std::string controllers = line.substr(line.find(':') + 1, colon - line.find(':') - 1);
            if (controllers == "memory") {
                Try("/sys/fs/cgroup/memory" + line.substr(colon + 1), "memory.limit_in_bytes",
                    limit_bytes);
            } else if (line.rfind("0::", 0) == 0 && fs::exists("/sys/fs/cgroup/cgroup.controllers")) {
                Try("/sys/fs/cgroup" + line.substr(3), "memory.max", limit_bytes);
            }
            if (!child_.empty()) {
                return;
            }
        }
        if (reason_.empty()) {
            reason_ = "no memory cgroup of this process found";
        }
    }
    ~LimitedCgroup()
    {
        if (!child_.empty()) {
            std::ofstream(home_ + "/cgroup.procs") << getpid() << "\n";
            rmdir(child_.c_str());
        }
    }
    LimitedCgroup(const LimitedCgroup&) = delete;
    LimitedCgroup& operator=(const LimitedCgroup&) = delete;

    const std::string& why_not() const { return reason_; }

private:
    void Try(const std::string& home, const char* limit_file, long long limit_bytes)
    {
        const std::string child = home + "/sinotest-" + std::to_string(getpid());
        if (mkdir(child.c_str(), 0755) != 0) {
            reason_ = "cannot create " + child + ": " + std::strerror(errno);
            return;
        }
        std::ofstream(child + "/" + limit_file) << limit_bytes << "\n";
        std::ofstream(child + "/cgroup.procs") << getpid() << "\n";
        std::ifstream procs(child + "/cgroup.procs");
        std::string first;
        procs >> first;
        if (first != std::to_string(getpid())) {
            reason_ = "cannot move into " + child;
            rmdir(child.c_str());
            return;
        }
        home_ = home;
        child_ = child;
    }

    std::string home_;
    std::string child_;
    std::string reason_;
};

TEST(BatchCheck, DefaultMemoryFollowsTheCgroupLimit)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    const LimitedCgroup cgroup(400LL << 20);
    if (!cgroup.why_not().empty()) {
        GTEST_SKIP() << cgroup.why_not();
    }
    const e2e::RunResult r = dir.Run("sinobatch", {"--check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(MemoryLine(r.out),
              "sinobatch: memory bound 300.0 MiB (3/4 of the cgroup memory limit of 400.0 MiB)");
}

}  // namespace
