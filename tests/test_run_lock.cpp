// The run lock (run_lock.h): a run that would write what a live run writes
// refuses, runs that write apart go side by side, and the locks of ended
// processes are removed and ignored.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e_harness.h"
#include "safety/run_lock.h"
#include "safety/temporary_files.h"

namespace {

// Builds a claim for program "sinobatch" over the inclusive layers first to last, plus the named
// files. A last below first, as in Layers(0, -1), gives a claim with no layers, so only its files
// can overlap another claim.
RunClaim Layers(int first, int last, std::vector<std::string> files = {})
{
    RunClaim c;
    c.program = "sinobatch";
    c.first_layer = first;
    c.last_layer = last;
    c.files = std::move(files);
    return c;
}

// Each case is checked in both argument orders, so ClaimsOverlap must give the same answer either
// way round. The picture cases show s0004.png overlapping a run over layers 0 to 9, while
// s0012.png, outside that range, does not.
TEST(RunLock, ClaimsOverlapWhenTheyWouldWriteAFileInCommon)
{
    struct Case {
        const char* what;
        RunClaim a;
        RunClaim b;
        bool overlap;
    };
    const Case cases[] = {
        {"shares of one split", Layers(0, 7), Layers(8, 15), false},
        {"a plain run over a task's share", Layers(0, 31), Layers(8, 15), true},
        {"one layer in common", Layers(0, 8), Layers(8, 15), true},
        {"the same HDF5 file", Layers(0, 3, {"sinograms.h5"}), Layers(4, 7, {"sinograms.h5"}), true},
        {"other files", Layers(0, 3, {"sinograms.0-of-2.h5"}),
         Layers(4, 7, {"sinograms.1-of-2.h5"}), false},
        {"a picture of a layer being made", Layers(0, 9), Layers(0, -1, {"s0004.png"}), true},
        {"a picture of another layer", Layers(0, 9), Layers(0, -1, {"s0012.png"}), false},
        {"no layers, names alike", Layers(0, -1, {"x.png"}), Layers(0, -1, {"y.png"}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClaimsOverlap(c.a, c.b), c.overlap) << c.what;
        EXPECT_EQ(ClaimsOverlap(c.b, c.a), c.overlap) << c.what;
    }
}

std::string Host()
{
    char name[256] = {};
    // Passing one byte less than the zero-filled buffer keeps a terminating null even if the name
    // is cut short.
    gethostname(name, sizeof name - 1);
    return name;
}

// Field 22 of /proc/PID/stat: the process's start time.
std::string StartTime(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The text is split after the last ')' because field 2, the command name in parentheses, may
    // itself hold spaces. The stream then starts at field 3, so the loop's last read, k = 22,
    // leaves the start time in field.
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string field;
    for (int k = 3; k <= 22; ++k) {
        fields >> field;
    }
    return field;
}

// The lock another run leaves, as the module writes it.
void WriteLock(const e2e::ScanDir& dir, pid_t pid, const std::string& started,
               const std::string& host, const std::string& claim)
{
    // The claim text is appended as given, so callers pass whole lines such as "layers 0 9\n",
    // each ending in a newline.
    dir.WriteText(".sinotools-lock." + host + "." + std::to_string(pid),
                  "pid " + std::to_string(pid) + "\nstarted " + started + "\nhost " + host +
                      "\nprogram sinobatch\n" + claim);
}

// Forks a child that exits at once and reaps it with waitpid, so the returned id names a process
// that no longer exists, not even as a zombie.
pid_t EndedProcess()
{
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

TEST(RunLock, LiveRunRefusesOverlapAndAllowsItsNeighbours)
{
    e2e::ScanDir dir;
    // The test process's parent stays alive for the whole test, and StartTime gives its real start
    // time, so this lock matches a running process.
    const pid_t live = getppid();
    WriteLock(dir, live, StartTime(live), Host(), "layers 0 9\nfile sinobatch-0-of-2.log\n");
    TemporaryFiles temporaries;
    {
        RunLock lock(temporaries);
        std::string error;
        // Layers 5 to 12 share layers 5 to 9 with the live claim, so Acquire refuses. The error
        // gives the lock's layers as 0:9 and names its file as the one to remove.
        EXPECT_FALSE(lock.Acquire(dir.path(), Layers(5, 12), error));
        EXPECT_EQ(error, dir.path() + " is being written by another run: sinobatch, process " +
                             std::to_string(live) + ", which writes layers 0:9, "
                             "sinobatch-0-of-2.log there; wait until it has ended (if no such "
                             "run is going on, remove " + dir.File(".sinotools-lock." + Host() +
                             "." + std::to_string(live)) + ")");
    }
    RunLock lock(temporaries);
    std::string error;
    // Layers 10 to 19 and a different log file share nothing with the live claim, so the lock is
    // granted while the live lock stays in place.
    EXPECT_TRUE(lock.Acquire(dir.path(), Layers(10, 19, {"sinobatch-1-of-2.log"}), error)) << error;
    const std::string mine = ".sinotools-lock." + Host() + "." + std::to_string(getpid());
    const auto text = dir.ReadText(mine);
    ASSERT_TRUE(text.has_value());
    // rfind with position 0 succeeds only at index 0, so this checks that the lock text starts
    // with its pid line.
    EXPECT_EQ(text->rfind("pid " + std::to_string(getpid()) + "\n", 0), 0u) << *text;
    EXPECT_NE(text->find("\nlayers 10 19\nfile sinobatch-1-of-2.log\n"), std::string::npos) << *text;
    EXPECT_TRUE(dir.Exists(".sinotools-lock." + Host() + "." + std::to_string(live)));
}

TEST(RunLock, LocksOfEndedProcessesAreRemoved)
{
    e2e::ScanDir dir;
    const pid_t ended = EndedProcess();
    WriteLock(dir, ended, "12345", Host(), "layers 0 9\n");
    // A live process id whose start time is not the lock's: the id was taken again.
    WriteLock(dir, getppid(), "1", Host(), "layers 0 9\n");
    TemporaryFiles temporaries;
    {
        RunLock lock(temporaries);
        std::string error;
        // Both stale locks claim the same layers 0 to 9 as this run. Success, together with the
        // two checks below, shows they were removed rather than merely passed over.
        EXPECT_TRUE(lock.Acquire(dir.path(), Layers(0, 9), error)) << error;
        EXPECT_FALSE(dir.Exists(".sinotools-lock." + Host() + "." + std::to_string(ended)));
        EXPECT_FALSE(dir.Exists(".sinotools-lock." + Host() + "." + std::to_string(getppid())));
    }
    // Released: nothing of the lock is left.
    EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
}

// A lock of another host cannot be looked into: it counts as live.
TEST(RunLock, LockOfAnotherHostCountsAsLive)
{
    e2e::ScanDir dir;
    WriteLock(dir, EndedProcess(), "7", "node-elsewhere", "file sinograms.h5\n");
    TemporaryFiles temporaries;
    RunLock lock(temporaries);
    std::string error;
    // The lock's process has ended and its start time is arbitrary, yet the overlapping claim on
    // sinograms.h5 is refused, and the error names the host with " on node-elsewhere".
    EXPECT_FALSE(lock.Acquire(dir.path(), Layers(0, 3, {"sinograms.h5"}), error));
    EXPECT_NE(error.find(" on node-elsewhere, which writes sinograms.h5 there"), std::string::npos)
        << error;
}

// Outputs in two directories: a lock in each, naming the files there; a
// device is not claimed.
TEST(RunLock, OutputsAreClaimedWhereTheyLie)
{
    e2e::ScanDir dir;
    e2e::ScanDir other;
    TemporaryFiles temporaries;
    {
        RunLock lock(temporaries);
        std::string error;
        const std::vector<std::string> paths = {dir.File("x.png"), other.File("y.tif"),
                                                dir.File("trials/"), "/dev/null"};
        // An empty RunClaim is the base. The lock in dir lists x.png and then "trials" without its
        // trailing slash; /dev/null appears in neither lock.
        ASSERT_TRUE(ClaimOutputs(lock, "sinoview", paths, RunClaim{}, error)) << error;
        const std::string mine = ".sinotools-lock." + Host() + "." + std::to_string(getpid());
        const auto here = dir.ReadText(mine);
        const auto there = other.ReadText(mine);
        ASSERT_TRUE(here.has_value() && there.has_value());
        EXPECT_NE(here->find("\nprogram sinoview\nfile x.png\nfile trials\n"), std::string::npos)
            << *here;
        EXPECT_NE(there->find("\nfile y.tif\n"), std::string::npos) << *there;
        EXPECT_EQ(here->find("null"), std::string::npos) << *here;
    }
    // Once the RunLock has gone out of scope, neither directory keeps a hidden entry.
    EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
    EXPECT_EQ(e2e::HiddenEntries(other), std::vector<std::string>{});
}

// A task of a job array requeued on another node after its own was lost:
// the lock its first run left there is its own, not another run's.
TEST(RunLock, LockOfTheSameArrayTaskOnALostNodeIsStale)
{
    e2e::ScanDir dir;
    // Both locks are from other hosts and would count as live. Only the one whose task line equals
    // the environment's job and task ids, 4711_3, may be treated as this task's own.
    WriteLock(dir, 4242, "7", "lost-node", "task 4711_3\nlayers 24 31\n");
    WriteLock(dir, 4343, "7", "other-node", "task 4711_2\nlayers 16 23\n");
    // The environment is set before Acquire because the lock takes the task identity from it, and
    // the new lock records it as "task 4711_3".
    setenv("SLURM_ARRAY_JOB_ID", "4711", 1);
    setenv("SLURM_ARRAY_TASK_ID", "3", 1);
    TemporaryFiles temporaries;
    {
        RunLock lock(temporaries);
        std::string error;
        EXPECT_TRUE(lock.Acquire(dir.path(), Layers(24, 31), error)) << error;
        EXPECT_FALSE(dir.Exists(".sinotools-lock.lost-node.4242"));
        EXPECT_TRUE(dir.Exists(".sinotools-lock.other-node.4343"));
        const auto mine =
            dir.ReadText(".sinotools-lock." + Host() + "." + std::to_string(getpid()));
        ASSERT_TRUE(mine.has_value());
        EXPECT_NE(mine->find("\ntask 4711_3\n"), std::string::npos) << *mine;
    }
    // Another task's lock still counts: its layers are refused.
    RunLock lock(temporaries);
    std::string error;
    // Layers 20 to 24 overlap task 4711_2's layers 16 to 23, whose lock remains, so the refusal
    // shows that only the matching task's lock was dropped.
    EXPECT_FALSE(lock.Acquire(dir.path(), Layers(20, 24), error));
    unsetenv("SLURM_ARRAY_JOB_ID");
    unsetenv("SLURM_ARRAY_TASK_ID");
}

TEST(RunLock, DirectoryThatCannotTakeTheLockIsNamed)
{
    e2e::ScanDir dir;
    TemporaryFiles temporaries;
    RunLock lock(temporaries);
    std::string error;
    // The error starts with "cannot write in", then the path, then the system's message for a
    // missing directory.
    EXPECT_FALSE(lock.Acquire(dir.File("missing"), Layers(0, 3), error));
    EXPECT_EQ(error.rfind("cannot write in " + dir.File("missing") + ": No such file or directory",
                          0),
              0u)
        << error;
}

}  // namespace
