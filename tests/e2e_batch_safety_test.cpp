// sinobatch and its merge against the ways a run could destroy data: an
// output over a file the run reads, a layer's files replaced one without
// the other, two runs writing the same files, a table each task of a split
// overwrites; and what --sync must do before each rename.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 6;

std::string Name(const char* pattern, int layer)
{
    return e2e::Format(pattern, layer);
}

void MakeScan(const e2e::ScanDir& dir, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args = {".", "--width", "48", "--rows", std::to_string(kRows),
                                     "--shots", "24", "--i0-every", "8", "--axis-offset", "1.5",
                                     "--seed", "11"};
    args.insert(args.end(), extra.begin(), extra.end());
    const e2e::RunResult r = dir.Run("makescan", args);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Entries whose names begin with ".sinotools-lock.": a run's lock left behind.
bool AnyLockLeft(const e2e::ScanDir& dir)
{
    for (const std::string& name : e2e::HiddenEntries(dir)) {
        if (name.rfind(".sinotools-lock.", 0) == 0) {
            return true;
        }
    }
    return false;
}

// ---- no output over an input ----------------------------------------------------

struct InputCase {
    const char* name;
    std::vector<std::string> args;
    void (*prepare)(const e2e::ScanDir&);
    std::string said;  // on standard error after "sinobatch: "
};

// The refusal of an output `what` over a file the run reads.
std::string OverAnInput(const std::string& what)
{
    return what + ", which this run reads: no output may replace a file the run reads; choose "
                  "another name";
}

// The refusal of an output `what` that another output is.
std::string TwoOutputsInOne(const std::string& what)
{
    return what + ": two outputs of one run cannot be one file; choose another name";
}

void Nothing(const e2e::ScanDir&) {}

void SinogramLinkedToAnImage(const e2e::ScanDir& dir)
{
    ASSERT_EQ(::symlink("q003.img", dir.File("s0001.sin").c_str()), 0);
}

void TifHardLinkedToTheDark(const e2e::ScanDir& dir)
{
    ASSERT_EQ(::link(dir.File("dark.img").c_str(), dir.File("s0002.tif").c_str()), 0);
}

void SummaryLinkedToTheLog(const e2e::ScanDir& dir)
{
    ASSERT_EQ(::symlink("output.log", dir.File("s0004.tmp").c_str()), 0);
}

void TemporaryLinkedToAnImage(const e2e::ScanDir& dir)
{
    ASSERT_EQ(::link(dir.File("q005.img").c_str(), dir.File("s0003.sin.part").c_str()), 0);
}

void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.name;
}

class BatchInputs : public ::testing::TestWithParam<InputCase> {};

// Refused with status 2 before anything is written, naming both roles of
// the file; every file of the directory stays byte for byte.
TEST_P(BatchInputs, OutputOverAFileTheRunReadsIsRefused)
{
    const InputCase& c = GetParam();
    e2e::ScanDir dir;
    MakeScan(dir);
    c.prepare(dir);
    const auto before = e2e::Contents(dir);
    const e2e::RunResult r = dir.Run("sinobatch", c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("\nsinobatch: " + c.said + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(e2e::Contents(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BatchInputs,
    ::testing::Values(
        InputCase{"log_over_the_dark", {"--log", "dark.img"}, Nothing,
                  OverAnInput("--log dark.img is the dark image dark.img")},
        InputCase{"log_over_the_scan_log", {"--log", "output.log"}, Nothing,
                  OverAnInput("--log output.log is the scan's log output.log")},
        InputCase{"log_over_an_image", {"--log", "./q003.img"}, Nothing,
                  OverAnInput("--log ./q003.img is image q003.img of the scan")},
        InputCase{"log_over_a_centre_image", {"--log", "q029.img"}, Nothing,
                  OverAnInput("--log q029.img is image q029.img of the scan, for the centre "
                              "estimate")},
        InputCase{"hdf5_over_the_dark", {"--format", "hdf5", "--output", "dark.img"}, Nothing,
                  OverAnInput("the HDF5 file dark.img is the dark image dark.img")},
        InputCase{"hdf5_over_the_scan_log", {"--format", "hdf5", "--output", "output.log"},
                  Nothing, OverAnInput("the HDF5 file output.log is the scan's log output.log")},
        InputCase{"sinogram_linked_to_an_image", {}, SinogramLinkedToAnImage,
                  OverAnInput("the sinogram s0001.sin is image q003.img of the scan")},
        InputCase{"tif_hard_linked_to_the_dark", {"--format", "tiff"}, TifHardLinkedToTheDark,
                  OverAnInput("the sinogram s0002.tif is the dark image dark.img")},
        InputCase{"summary_linked_to_the_scan_log", {"--format", "hdf5"}, SummaryLinkedToTheLog,
                  OverAnInput("the summary s0004.tmp is the scan's log output.log")},
        InputCase{"temporary_linked_to_an_image", {}, TemporaryLinkedToAnImage,
                  OverAnInput("the temporary file s0003.sin.part is image q005.img of the scan")},
        InputCase{"log_over_a_summary", {"--log", "s0002.tmp"}, Nothing,
                  TwoOutputsInOne("the summary s0002.tmp is also --log s0002.tmp")},
        InputCase{"log_over_the_centre_table", {"--centres", "--log", "centres.csv"}, Nothing,
                  TwoOutputsInOne("the centre table centres.csv is also --log centres.csv")},
        InputCase{"hdf5_over_the_log", {"--format", "hdf5", "--output", "sinobatch.log"}, Nothing,
                  TwoOutputsInOne("the HDF5 file sinobatch.log is also --log sinobatch.log")}),
    [](const auto& info) { return std::string(info.param.name); });

// The merge reads the parts (and the scan's files lie beside them): none of
// them may become its output.
TEST(MergeInputs, OutputOverAFileTheMergeReadsIsRefused)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    for (const char* task : {"0/2", "1/2"}) {
        const e2e::RunResult r =
            dir.Run("sinobatch", {"--format", "hdf5", "--centres", "--quiet", "--split", task});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::pair<const char*, const char*> cases[] = {
        {"sinograms.0-of-2.h5", "part sinograms.0-of-2.h5 of the merge"},
        {"centres.1-of-2.csv", "the centre table centres.1-of-2.csv of the merge"},
        {"output.log", "the scan's log output.log"},
        {"q001.img", "image q001.img of the scan"},
        {"centres.csv", nullptr},
    };
    const auto before = e2e::Contents(dir);
    for (const auto& [output, role] : cases) {
        const e2e::RunResult r = dir.Run("sinobatch", {"merge", "--output", output});
        EXPECT_EQ(r.status, 2) << output;
        const std::string said =
            role != nullptr
                ? OverAnInput(std::string("--output ") + output + " is " + role)
                : TwoOutputsInOne("the centre table centres.csv is also --output centres.csv");
        EXPECT_EQ(r.err, "sinobatch merge: " + said + "\n");
        EXPECT_EQ(e2e::Contents(dir), before) << output;
    }
}

// ---- a layer's files together ------------------------------------------------------

// The regular files the runs made, with their bytes (a named pipe is not
// opened: that would let a run waiting on it go on).
std::map<std::string, std::string> Outputs(const e2e::ScanDir& dir)
{
    std::map<std::string, std::string> outputs;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "output.log" && entry.path().extension() != ".img") {
            const auto bytes = dir.Read(name);
            outputs[name] = std::string(bytes->begin(), bytes->end());
        }
    }
    return outputs;
}

// An HDF5 run that fails (layer 3's summary cannot be written: a directory
// lies under its temporary name) keeps none of its layers: the summaries of
// the earlier run stay with the earlier file, where they were once replaced,
// one by one, with those of the layers the failed run had made.
TEST(BatchPairs, FailedHdf5RunKeepsTheSummariesWithTheirFile)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    ASSERT_EQ(dir.Run("sinobatch", {"--format", "hdf5", "--edition", "large", "--quiet"}).status, 0);
    const auto earlier = Outputs(dir);
    ASSERT_TRUE(earlier.count("s0000.tmp") && earlier.count("sinograms.h5"));

    fs::create_directory(dir.File("s0003.tmp.part"));
    dir.WriteText("s0003.tmp.part/inside", "keeps the directory from being removed as stale");
    const e2e::RunResult failed = dir.Run("sinobatch", {"--format", "hdf5", "--jobs", "1"});
    ASSERT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("sinobatch: layer 3: cannot write s0003.tmp.part: Is a directory"),
              std::string::npos)
        << failed.err;
    auto after = Outputs(dir);
    after.erase("sinobatch.log");
    auto expected = earlier;
    expected.erase("sinobatch.log");
    EXPECT_EQ(after, expected);
    EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});

    fs::remove_all(dir.File("s0003.tmp.part"));
    ASSERT_EQ(dir.Run("sinobatch", {"--format", "hdf5", "--quiet"}).status, 0);
    const auto made = Outputs(dir);
    for (int layer = 0; layer < kRows; ++layer) {
        EXPECT_NE(made.at(Name("s%04d.tmp", layer)), earlier.at(Name("s%04d.tmp", layer)))
            << "layer " << layer << " should hold the block edition's summary";
    }
}

// The file a failed write names is the one being written: the layer's
// TIFF, not a raw file that does not exist.
TEST(BatchPairs, WriteFailureNamesTheFileBeingWritten)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    e2e::ChildLimits limits;
    limits.file_size = 2000;  // less than a layer's image
    const e2e::RunResult r =
        dir.Run("sinobatch", {"--format", "tiff", "--layers", "2", "--quiet"}, limits);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(" Error writing data to s0002.tif.part at 1\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".sin.part"), std::string::npos) << r.err;
}

// A replaced file keeps the earlier file's permission bits; a new one has
// those of the umask.
TEST(BatchPairs, ReplacedFilesKeepTheirPermissions)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    ASSERT_EQ(dir.Run("sinobatch", {"--quiet", "--centres"}).status, 0);
    ASSERT_EQ(dir.Run("sinobatch", {"--quiet", "--format", "hdf5", "--layers", "0:1"}).status, 0);
    const std::pair<const char*, mode_t> kept[] = {
        {"s0001.sin", 0640}, {"s0001.tmp", 0600}, {"centres.csv", 0604}, {"sinograms.h5", 0440}};
    for (const auto& [name, mode] : kept) {
        ASSERT_EQ(::chmod(dir.File(name).c_str(), mode), 0) << name;
    }
    const mode_t mask = umask(027);
    const e2e::RunResult raw = dir.Run("sinobatch", {"--quiet", "--centres"});
    const e2e::RunResult h5 =
        dir.Run("sinobatch", {"--quiet", "--format", "hdf5", "--layers", "0:1"});
    umask(mask);
    ASSERT_EQ(raw.status, 0) << raw.err;
    ASSERT_EQ(h5.status, 0) << h5.err;
    for (const auto& [name, mode] : kept) {
        struct stat info {};
        ASSERT_EQ(::stat(dir.File(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode) << name;
    }
    struct stat fresh {};
    ASSERT_EQ(::stat(dir.File("s0002.sin").c_str(), &fresh), 0);
    EXPECT_EQ(fresh.st_mode & 07777, 0644u) << "made before under umask 022";
}

// ---- --sync -------------------------------------------------------------------------

// What a preloaded spy saw the program do: "fsync PATH" and "rename FROM TO".
std::vector<std::string> SpyLog(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Runs `program args` in `dir` with the spy preloaded.
e2e::RunResult RunSpied(const e2e::ScanDir& dir, const std::string& log, const std::string& program,
                        const std::vector<std::string>& args)
{
    setenv("LD_PRELOAD", SINO_SYNC_SPY, 1);
    setenv("SYNC_SPY_LOG", log.c_str(), 1);
    const e2e::RunResult r = dir.Run(program, args);
    unsetenv("LD_PRELOAD");
    unsetenv("SYNC_SPY_LOG");
    return r;
}

size_t Find(const std::vector<std::string>& lines, const std::string& line)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == line) {
            return i;
        }
    }
    return lines.size();
}

// Every output's data is flushed before its rename, and its directory after
// the renames of its group; without --sync nothing is flushed.
TEST(BatchSync, FlushesEachFileBeforeItsRenameAndTheDirectoryAfter)
{
#ifdef SINO_SANITIZED
    GTEST_SKIP() << "the spy cannot be preloaded before the sanitizers' runtime";
#else
    e2e::ScanDir dir;
    MakeScan(dir);
    e2e::ScanDir logs;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> renamed;  // temporary, final
    };
    const Case cases[] = {
        {{"--layers", "1:2"},
         {{"s0001.sin.part", "s0001.sin"}, {"s0001.tmp.part", "s0001.tmp"},
          {"s0002.sin.part", "s0002.sin"}, {"s0002.tmp.part", "s0002.tmp"}}},
        {{"--layers", "3", "--format", "tiff"},
         {{"s0003.tif.part", "s0003.tif"}, {"s0003.tmp.part", "s0003.tmp"}}},
        {{"--layers", "0:1", "--format", "hdf5", "--centres"},
         {{".sinograms.h5.part", "sinograms.h5"}, {"s0000.tmp.part", "s0000.tmp"},
          {"s0001.tmp.part", "s0001.tmp"}, {"centres.csv.part", "centres.csv"}}},
    };
    int k = 0;
    for (const Case& c : cases) {
        for (const bool sync : {true, false}) {
            std::vector<std::string> args = c.args;
            args.push_back("--quiet");
            if (sync) {
                args.push_back("--sync");
            }
            SCOPED_TRACE(testing::PrintToString(args));
            const std::string log = logs.File("spy" + std::to_string(k++));
            const e2e::RunResult r = RunSpied(dir, log, "sinobatch", args);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::vector<std::string> lines = SpyLog(log);
            for (const auto& [part, final_name] : c.renamed) {
                const size_t rename =
                    Find(lines, "rename " + dir.File(part) + " " + dir.File(final_name));
                ASSERT_LT(rename, lines.size()) << part;
                const size_t flushed = Find(lines, "fsync " + dir.File(part));
                // The directory's flush after this rename (the layers of other
                // threads may put their groups in place in between).
                const auto after = std::find(lines.begin() + static_cast<long>(rename), lines.end(),
                                             "fsync " + dir.path());
                if (sync) {
                    EXPECT_LT(flushed, rename) << part << " is flushed before its rename";
                    EXPECT_NE(after, lines.end()) << "the directory is flushed after " << part;
                } else {
                    EXPECT_EQ(flushed, lines.size()) << part;
                }
            }
            if (!sync) {
                EXPECT_EQ(Find(lines, "fsync " + dir.path()), lines.size());
            }
        }
    }
#endif
}

// ---- two runs writing the same files ---------------------------------------------

// A sinobatch whose log is a named pipe that nobody reads yet: it stands
// still in opening its log, after it has claimed its files.
class HeldRun {
public:
    HeldRun(const e2e::ScanDir& dir, std::vector<std::string> args) : fifo_(dir.File("held.log"))
    {
        ::unlink(fifo_.c_str());
        EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        args.insert(args.end(), {"--log", "held.log", "--quiet"});
        pid_ = e2e::Start(dir.path(), "sinobatch", args);
        // The claim is made before the log is opened: wait until the run
        // waits in opening its log (a state, not a time; the bound only
        // keeps a broken run from hanging the suite).
        for (int i = 0; i < 60000; ++i) {
            if (OpeningThePipe()) {
                return;
            }
            usleep(1000);
        }
        ADD_FAILURE() << "the held run never reached its log";
    }
    ~HeldRun()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // Lets the run go on to its end; its exit status.
    int Release()
    {
        const int reader = open(fifo_.c_str(), O_RDONLY);
        char buffer[4096];
        while (read(reader, buffer, sizeof buffer) > 0) {
        }
        close(reader);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Ends the run outright, as a lost node would: its lock stays behind.
    void Kill()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // The kernel's word for where the process waits (a pipe's other end),
    // or, where it does not say, the system call it sleeps in (openat).
    bool OpeningThePipe() const
    {
        const std::string proc = "/proc/" + std::to_string(pid_);
        std::ifstream wchan(proc + "/wchan");
        std::string where;
        std::getline(wchan, where);
        if (where == "wait_for_partner") {
            return true;
        }
        std::ifstream syscall(proc + "/syscall");
        std::string number;
        syscall >> number;
        std::ifstream stat(proc + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(") ");
        return number == "257" && close != std::string::npos &&
               text.compare(close + 2, 1, "S") == 0;
    }

    std::string fifo_;
    pid_t pid_ = -1;
};

TEST(BatchLock, RunOverLayersAnotherRunWritesIsRefused)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    HeldRun held(dir, {"--split", "0/2", "--format", "hdf5"});
    const std::string pid = std::to_string(held.pid());
    struct Case {
        std::vector<std::string> args;
        const char* writes;  // what the refusal says the held run writes
    };
    const Case refused[] = {
        {{"--layers", "1:4"}, nullptr},
        {{"--format", "hdf5", "--layers", "5", "--output", "sinograms.0-of-2.h5"}, nullptr},
    };
    const auto before = Outputs(dir);
    for (const Case& c : refused) {
        const e2e::RunResult r = dir.Run("sinobatch", c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("sinobatch: " + dir.path() + " is being written by another run: "
                             "sinobatch, process " + pid + ", which writes layers 0:2, "
                             "sinograms.0-of-2.h5 there; wait until it has ended (if no such "
                             "run is going on, remove " + dir.path() + "/.sinotools-lock."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("unable to lock"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Outputs(dir), before);
    // The other task of the split writes apart: it runs beside.
    const e2e::RunResult neighbour =
        dir.Run("sinobatch", {"--split", "1/2", "--format", "hdf5", "--quiet"});
    EXPECT_EQ(neighbour.status, 0) << neighbour.err;
    EXPECT_TRUE(dir.Exists("sinograms.1-of-2.h5"));
    EXPECT_EQ(held.Release(), 0);
    EXPECT_TRUE(dir.Exists("sinograms.0-of-2.h5"));
    EXPECT_FALSE(AnyLockLeft(dir));
}

// A run killed outright leaves its lock; the next run sees that its
// process has ended and goes ahead, removing it.
TEST(BatchLock, LockOfAKilledRunIsIgnored)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    HeldRun held(dir, {});
    held.Kill();
    EXPECT_TRUE(AnyLockLeft(dir));
    const e2e::RunResult r = dir.Run("sinobatch", {"--quiet"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(AnyLockLeft(dir));
}

// ---- the centre tables of a split run --------------------------------------------

// Each task writes its own share's table; the merge writes one centres.csv
// with the line through every layer, byte for byte what one run over the
// whole range writes, and prints the same lines; a missing share's table is
// named with its layers.
TEST(SplitCentres, TasksWriteTheirTablesAndTheMergeJoinsThem)
{
    for (const char* format : {"raw", "hdf5"}) {
        SCOPED_TRACE(format);
        e2e::ScanDir plain;
        e2e::ScanDir split;
        MakeScan(plain, {"--axis-tilt", "0.3"});
        MakeScan(split, {"--axis-tilt", "0.3"});
        const e2e::RunResult whole = plain.Run("sinobatch", {"--centres", "--quiet", "--format", format});
        ASSERT_EQ(whole.status, 0) << whole.err;
        for (int i = 0; i < 3; ++i) {
            const e2e::RunResult r = split.Run(
                "sinobatch", {"--centres", "--quiet", "--format", format, "--split",
                              std::to_string(i) + "/3"});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, e2e::Format("centres: centres.%d-of-3.csv: 2 layers; sinobatch merge "
                                         "fits the line through the layers of every share\n",
                                         i));
            EXPECT_TRUE(split.Exists(e2e::Format("centres.%d-of-3.csv", i)));
        }
        EXPECT_FALSE(split.Exists("centres.csv"));

        fs::rename(split.File("centres.1-of-3.csv"), split.File("kept.csv"));
        e2e::RunResult r = split.Run("sinobatch", {"merge"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "sinobatch merge: cannot merge the 3 centre tables in .: layers 2:3 "
                         "missing: centres.1-of-3.csv (no such file)\n");
        EXPECT_FALSE(split.Exists("centres.csv"));
        EXPECT_FALSE(split.Exists("sinograms.h5"));

        fs::rename(split.File("kept.csv"), split.File("centres.1-of-3.csv"));
        r = split.Run("sinobatch", {"merge"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, whole.out);
        EXPECT_EQ(split.ReadText("centres.csv"), plain.ReadText("centres.csv"));
        EXPECT_EQ(split.Exists("sinograms.h5"), std::string(format) == "hdf5");
        EXPECT_FALSE(AnyLockLeft(split));
    }
}

// A table in which no layer could be fitted leaves the fit empty and says why.
TEST(SplitCentres, NoConfidentLayerLeavesTheFitEmpty)
{
    e2e::ScanDir dir;
    ASSERT_EQ(dir.Run("makescan", {".", "--width", "64", "--rows", "1", "--shots", "40",
                                   "--empty-row", "0"})
                  .status,
              0);
    const e2e::RunResult r = dir.Run("sinobatch", {"--centres", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto table = dir.ReadText("centres.csv");
    ASSERT_TRUE(table.has_value());
    EXPECT_TRUE(std::regex_match(*table, std::regex("layer,part_centre,centre,confidence,fit,"
                                                    "residual\n0,[0-9.]+,[0-9.]+,0\\.[0-2][0-9]+"
                                                    ",,\n")))
        << *table;
    EXPECT_NE(r.out.find("axis: no fit: no layer has confidence 0.30 or more; the fit and "
                         "residual columns are empty\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
