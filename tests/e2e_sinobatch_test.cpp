// sinobatch against the per-layer programs: on makescan scans, every layer's
// s%04d.sin and s%04d.tmp must hold the bytes that sinoblock, sinolarge or
// sinostream leave for that layer (s%04d.sin and sino.tmp), whatever the
// blocks and the threads; failures must leave only complete layers behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/held_log.h"
#include "engine/layer_batch.h"
#include "engine/progress.h"
#include "core/run_state.h"
#include "core/scan_log.h"

namespace {

// The scans: small enough that a per-layer run of every layer stays quick.
constexpr int kWidth = 96;
constexpr int kRows = 8;
constexpr int kComment = 20;

std::string Sino(int layer)
{
    char name[32];
    std::snprintf(name, sizeof name, "s%04d.sin", layer);
    return name;
}

std::string Summary(int layer)
{
    char name[32];
    std::snprintf(name, sizeof name, "s%04d.tmp", layer);
    return name;
}

void MakeScan(const e2e::ScanDir& dir, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args = {".",        "--width", std::to_string(kWidth),
                                      "--rows",   std::to_string(kRows),
                                      "--shots",  "30",
                                      "--i0-every", "10",
                                      "--axis-offset", "2.5",
                                      "--comment-length", std::to_string(kComment),
                                      "--seed",   "7"};
    args.insert(args.end(), extra.begin(), extra.end());
    const e2e::RunResult r = e2e::Run(dir.path(), "makescan", args);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Sets one pixel of an image to 0, which no dark pixel lies above: the row
// of that layer becomes black in every edition.
void Blacken(const e2e::ScanDir& dir, const std::string& image, int row, int column)
{
    std::vector<uint8_t> bytes = *dir.Read(image);
    const size_t at = 64 + kComment + (static_cast<size_t>(row) * kWidth + column) * 2;
    bytes.at(at) = 0;
    bytes.at(at + 1) = 0;
    dir.WriteBytes(image, bytes);
}

// What a per-layer program leaves for one layer.
struct LayerFiles {
    std::vector<uint8_t> sino;
    std::string summary;
    std::string warnings;  // its warning lines, each prefixed as the batch log does
};

// Runs the per-layer program for each layer in the scan directory and keeps
// its outputs, then clears them so that the batch's own are what remains.
std::map<int, LayerFiles> PerLayerRuns(const e2e::ScanDir& dir, const std::string& program,
                                       const std::vector<std::string>& tail, int first, int last)
{
    std::map<int, LayerFiles> files;
    for (int layer = first; layer <= last; ++layer) {
        std::vector<std::string> args = {std::to_string(layer)};
        args.insert(args.end(), tail.begin(), tail.end());
        const e2e::RunResult r = dir.Run(program, args);
        EXPECT_EQ(r.status, 0) << program << " " << layer << "\n" << r.err;
        LayerFiles& f = files[layer];
        f.sino = dir.Read(Sino(layer)).value_or(std::vector<uint8_t>{});
        f.summary = dir.ReadText("sino.tmp").value_or("");
        // sinoblock starts its standard output with "layer = N, " and no line end.
        const std::string out = std::regex_replace(r.out, std::regex("^layer = [0-9]+, "), "");
        const std::regex warning("^Warning.*$", std::regex::multiline);
        for (const std::string& stream : {out, r.err}) {
            for (std::sregex_iterator it(stream.begin(), stream.end(), warning), end; it != end;
                 ++it) {
                f.warnings += Sino(layer).substr(0, 5) + ": " + it->str() + "\n";
            }
        }
        dir.Remove(Sino(layer));
    }
    dir.Remove("sino.tmp");
    return files;
}

int CountMatches(const std::string& text, const std::string& pattern)
{
    const std::regex re(pattern);
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                                          std::sregex_iterator()));
}

bool AnyPartLeft(const e2e::ScanDir& dir)
{
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().extension() == ".part") {
            return true;
        }
    }
    return false;
}

// A --memory that gives blocks of `layers` layers on `jobs` jobs for this
// scan over `count` layers, from the same sizes and plan the batch uses:
// room for one block of them, or for two when the plan reads the next
// block while one is computed. 0 when neither gives that plan.
long long MemoryForBlocks(const e2e::ScanDir& dir, EditionId edition, const std::string& head,
                          int jobs, int layers, int count)
{
    auto run = std::make_unique<RunState>();
    InitRunState(*run, edition);
    std::snprintf(run->head, sizeof run->head, "%s", head.c_str());
    // The sizes look at the centre images' headers in the current directory.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(ReadScanLog(*run), 0);
    const BatchSizes sizes = MeasureBatch(*run, kWidth);
    std::filesystem::current_path(here);
    for (int buffers : {1, 2}) {
        const long long memory = sizes.fixed_bytes + jobs * sizes.job_bytes +
                                 buffers * (sizes.buffer_bytes + layers * sizes.layer_bytes) +
                                 sizes.layer_bytes / 2;
        BlockPlan plan{};
        if (PlanBlocks(sizes, memory, jobs, count, plan) && plan.block_layers == layers &&
            plan.jobs == std::min(jobs, layers)) {
            return memory;
        }
    }
    ADD_FAILURE() << "no --memory gives blocks of " << layers << " on " << jobs << " jobs";
    return 0;
}

struct MatchCase {
    const char* name;
    EditionId edition;
    const char* program;
    std::vector<std::string> scan_options;  // extra makescan options
    std::vector<std::string> per_layer;     // arguments after the layer
    std::vector<std::string> batch;         // sinobatch options besides --layers/--memory
    int first;
    int last;
    bool whole_image;   // no --layers: every row of the dark image
    int block_layers;   // 0: one block, by the default --memory
    int jobs;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class BatchMatchesPerLayerRuns : public ::testing::TestWithParam<MatchCase> {};

TEST_P(BatchMatchesPerLayerRuns, EveryLayerByteForByte)
{
    const MatchCase& c = GetParam();
    e2e::ScanDir dir;
    MakeScan(dir, c.scan_options);
    const std::string head = c.per_layer.empty() || c.edition == EditionId::kStream
                                 ? "q"
                                 : c.per_layer[0];
    // Black rows: two shots in layer 3, in its first and last pixel, and the
    // shot right after an I0 image in layer 6.
    Blacken(dir, head + "005.img", 3, 0);
    Blacken(dir, head + "020.img", 3, kWidth - 1);
    Blacken(dir, head + "013.img", 6, 17);

    const std::map<int, LayerFiles> expected =
        PerLayerRuns(dir, c.program, c.per_layer, c.first, c.last);

    std::vector<std::string> args = c.batch;
    args.insert(args.end(), {"--jobs", std::to_string(c.jobs)});
    if (!c.whole_image) {
        args.insert(args.end(), {"--layers", std::to_string(c.first) + ":" + std::to_string(c.last)});
    }
    int blocks = 1;
    if (c.block_layers > 0) {
        const int layers = c.last - c.first + 1;
        args.insert(args.end(), {"--memory", std::to_string(MemoryForBlocks(
                                                 dir, c.edition, head, c.jobs, c.block_layers,
                                                 layers))});
        blocks = (layers + c.block_layers - 1) / c.block_layers;
    }
    const e2e::RunResult r = dir.Run("sinobatch", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountMatches(r.err, "block [0-9]+/" + std::to_string(blocks) + ", layers"), blocks)
        << r.err;
    EXPECT_EQ(CountMatches(r.err, " nshot = "), 1) << "the counts line is printed once";

    std::string log;
    for (int layer = c.first; layer <= c.last; ++layer) {
        const LayerFiles& want = expected.at(layer);
        EXPECT_EQ(dir.Read(Sino(layer)), want.sino) << Sino(layer);
        EXPECT_EQ(dir.ReadText(Summary(layer)), want.summary) << Summary(layer);
        log += want.warnings;
        const int black = CountMatches(want.warnings, "Warning \t");
        if (black > 0) {
            EXPECT_NE(r.out.find(Sino(layer).substr(0, 5) + ": " + std::to_string(black) +
                                 " black row"),
                      std::string::npos)
                << r.out;
        }
    }
    EXPECT_FALSE(log.empty()) << "the scan was meant to hold black rows";
    EXPECT_EQ(dir.ReadText("sinobatch.log"), log);
    EXPECT_FALSE(dir.Exists(Sino(c.first - 1)));
    EXPECT_FALSE(dir.Exists(Sino(c.last + 1)));
    EXPECT_FALSE(dir.Exists("sino.tmp"));
    EXPECT_FALSE(AnyPartLeft(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Editions, BatchMatchesPerLayerRuns,
    ::testing::Values(
        MatchCase{"BlockOneJob", EditionId::kBlock, "sinoblock", {}, {}, {}, 0, kRows - 1, true, 0, 1},
        MatchCase{"BlockTwoJobsInBlocksOfTwo", EditionId::kBlock, "sinoblock", {}, {}, {}, 1, 6,
                  false, 2, 2},
        MatchCase{"BlockOwnNames", EditionId::kBlock, "sinoblock",
                  {"--head", "p", "--dark", "black.img"}, {"p", "black.img"},
                  {"--head", "p", "--dark", "black.img", "--edition", "block"}, 2, 6, false, 3, 2},
        MatchCase{"LargeTwoJobs", EditionId::kLarge, "sinolarge", {}, {}, {"--edition", "large"},
                  0, kRows - 1, false, 0, 2},
        MatchCase{"LargeOneJobInBlocksOfThree", EditionId::kLarge, "sinolarge", {}, {},
                  {"--edition", "large"}, 1, 7, false, 3, 1},
        MatchCase{"StreamBlackarea", EditionId::kStream, "sinostream", {}, {"4"},
                  {"--edition", "stream", "--blackarea", "4"}, 0, kRows - 1, true, 0, 2},
        MatchCase{"StreamInBlocksOfOne", EditionId::kStream, "sinostream", {}, {"0"},
                  {"--edition", "stream"}, 2, 4, false, 1, 1}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

// A scan that fails in one block: the blocks before it are complete and
// valid, nothing of the failed block or after it is left under a final name.
struct FailureCase {
    const char* name;
    void (*damage)(const e2e::ScanDir&);
    const char* file;        // named in the message
    int failing_first;       // first layer of the block that fails
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

void RemoveImage(const e2e::ScanDir& dir) { dir.Remove("q017.img"); }

// Rows 0 to 3 remain: the block of layers 4 and 5 cannot be read.
void TruncateImage(const e2e::ScanDir& dir)
{
    std::vector<uint8_t> bytes = *dir.Read("q017.img");
    bytes.resize(64 + kComment + 4 * kWidth * 2 + 10);
    dir.WriteBytes("q017.img", bytes);
}

void NarrowImage(const e2e::ScanDir& dir)
{
    dir.WriteImage("q017.img", scanwriter::UniformImage(kWidth - 1, kRows, 9000));
}

// Image total (36) is read by the centre estimate only.
void BreakHeader(const e2e::ScanDir& dir)
{
    std::vector<uint8_t> bytes = *dir.Read("q036.img");
    bytes[1] = 'X';
    dir.WriteBytes("q036.img", bytes);
}

class BatchFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(BatchFailure, StopsWithTheFileAndTheBlock)
{
    const FailureCase& c = GetParam();
    e2e::ScanDir dir;
    MakeScan(dir);
    const std::map<int, LayerFiles> expected = PerLayerRuns(dir, "sinoblock", {}, 0, kRows - 1);
    c.damage(dir);

    const long long memory = MemoryForBlocks(dir, EditionId::kBlock, "q", 2, 2, kRows);
    const e2e::RunResult r =
        dir.Run("sinobatch", {"--layers", "0:7", "--jobs", "2", "--memory", std::to_string(memory)});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string block =
        std::to_string(c.failing_first) + ":" + std::to_string(c.failing_first + 1);
    EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("layers " + block + " not made"), std::string::npos) << r.err;
    for (int layer = 0; layer < kRows; ++layer) {
        if (layer < c.failing_first) {
            EXPECT_EQ(dir.Read(Sino(layer)), expected.at(layer).sino) << Sino(layer);
            EXPECT_EQ(dir.ReadText(Summary(layer)), expected.at(layer).summary) << Summary(layer);
        } else {
            EXPECT_FALSE(dir.Exists(Sino(layer))) << Sino(layer);
            EXPECT_FALSE(dir.Exists(Summary(layer))) << Summary(layer);
        }
    }
    EXPECT_FALSE(AnyPartLeft(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, BatchFailure,
    ::testing::Values(FailureCase{"MissingImage", RemoveImage, "cannot open q017.img", 0},
                      FailureCase{"TruncatedImage", TruncateImage, "q017.img holds 4 whole rows", 4},
                      FailureCase{"WrongWidth", NarrowImage, "q017.img is 95 pixels wide", 0},
                      FailureCase{"DamagedCentreImage", BreakHeader,
                                  "q036.img has a damaged header", 0}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A layer whose sinogram cannot take its final name fails alone: its
// temporary files go, the layers before it stay, and no later block starts.
TEST(BatchFailure, LayerThatCannotBeWrittenEndsTheRun)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    const std::map<int, LayerFiles> expected = PerLayerRuns(dir, "sinoblock", {}, 0, 2);
    std::filesystem::create_directory(dir.File(Sino(3)));

    const long long memory = MemoryForBlocks(dir, EditionId::kBlock, "q", 1, 2, kRows);
    const e2e::RunResult r =
        dir.Run("sinobatch", {"--layers", "0:7", "--jobs", "1", "--memory", std::to_string(memory)});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("layer 3: cannot replace s0003.sin: it is a directory"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("complete: layers 0:2\n"), std::string::npos) << r.err;
    for (int layer = 0; layer <= 2; ++layer) {
        EXPECT_EQ(dir.Read(Sino(layer)), expected.at(layer).sino) << Sino(layer);
        EXPECT_EQ(dir.ReadText(Summary(layer)), expected.at(layer).summary) << Summary(layer);
    }
    for (int layer = 3; layer < kRows; ++layer) {
        EXPECT_FALSE(dir.Exists(Summary(layer))) << Summary(layer);
        EXPECT_EQ(dir.Exists(Sino(layer)), layer == 3) << Sino(layer);
    }
    EXPECT_FALSE(AnyPartLeft(dir));
}

TEST(BatchFailure, LayersPastTheDarkImageAreRefusedBeforeAnyRead)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    const e2e::RunResult r = dir.Run("sinobatch", {"--layers", "6:8"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("go past the 8 rows of dark.img"), std::string::npos) << r.err;
    EXPECT_FALSE(dir.Exists(Sino(6)));
}

TEST(BatchFailure, MissingLogIsAFailedRun)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    dir.Remove("output.log");
    const e2e::RunResult r = dir.Run("sinobatch", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read 'output.log' ! (-10)"), std::string::npos) << r.err;
}

struct OptionCase {
    std::vector<std::string> args;
    const char* said;  // part of the message
};

// Shows the arguments in test listings instead of dumping the case's bytes.
void PrintTo(const OptionCase& c, std::ostream* os)
{
    const char* gap = "";
    for (const std::string& arg : c.args) {
        *os << gap << (arg.empty() ? "''" : arg);
        gap = " ";
    }
}

class BatchBadOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(BatchBadOptions, StatusTwoAndNothingWritten)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    const e2e::RunResult r = dir.Run("sinobatch", GetParam().args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(GetParam().said), std::string::npos) << r.err;
    EXPECT_FALSE(dir.Exists(Sino(0)));
    EXPECT_FALSE(dir.Exists("sinobatch.log"));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, BatchBadOptions,
    ::testing::Values(OptionCase{{"--layers", "5:2"}, "--layers"},
                      OptionCase{{"--layers", "-1:3"}, "--layers"},
                      OptionCase{{"--layers", "1:x"}, "--layers"},
                      OptionCase{{"--memory", "12Q"}, "--memory"},
                      OptionCase{{"--memory", "0"}, "--memory"},
                      OptionCase{{"--memory", "1K"}, "too small for this scan"},
                      OptionCase{{"--jobs", "0"}, "--jobs"},
                      OptionCase{{"--jobs", "two"}, "--jobs"},
                      OptionCase{{"--edition", "huge"}, "--edition"},
                      OptionCase{{"--blackarea", "3"}, "--blackarea"},
                      OptionCase{{"--edition", "stream", "--dark", "d.img"}, "--dark"},
                      OptionCase{{"--head", std::string(256, 'h')}, "255"},
                      OptionCase{{"3"}, "expected"},
                      OptionCase{{"--nosuch"}, "--nosuch"}));

TEST(BatchCommandLine, HelpAndVersionSucceed)
{
    e2e::ScanDir dir;
    const e2e::RunResult help = dir.Run("sinobatch", {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--layers", "--edition", "--blackarea", "--head", "--dark",
                               "--jobs", "--memory", "--quiet", "--log"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const e2e::RunResult version = dir.Run("sinobatch", {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("sinobatch"), std::string::npos);
}

TEST(BatchCommandLine, QuietPrintsNothingOnSuccess)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    const e2e::RunResult r = dir.Run("sinobatch", {"--quiet", "--layers", "2:3", "--log", "my.log"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(dir.Exists("my.log"));
    EXPECT_FALSE(dir.Exists("sinobatch.log"));
    EXPECT_TRUE(dir.Exists(Sino(3)));
}

// The parts of the command line and the planning that need no scan.
TEST(BatchParsing, LayerRanges)
{
    struct Case {
        const char* text;
        bool ok;
        int first;
        int last;
    };
    for (const Case& c : {Case{"0:7", true, 0, 7}, Case{"12", true, 12, 12}, Case{"3:3", true, 3, 3},
                          Case{"4:3", false, 0, 0}, Case{":3", false, 0, 0}, Case{"3:", false, 0, 0},
                          Case{"+1:2", false, 0, 0}, Case{"1:2:3", false, 0, 0},
                          Case{"", false, 0, 0}, Case{"9999999999", false, 0, 0}}) {
        int first = -1;
        int last = -1;
        EXPECT_EQ(ParseLayerRange(c.text, first, last), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.text;
            EXPECT_EQ(last, c.last) << c.text;
        }
    }
}

TEST(BatchParsing, ByteSizes)
{
    struct Case {
        const char* text;
        long long bytes;  // 0: refused
    };
    for (const Case& c : {Case{"1000000", 1000000}, Case{"512M", 512LL << 20}, Case{"2G", 2LL << 30},
                          Case{"3k", 3072}, Case{"1TiB", 1LL << 40}, Case{"7GB", 7LL << 30},
                          Case{"10B", 10}, Case{"0", 0}, Case{"-5M", 0}, Case{"5X", 0},
                          Case{"M", 0}, Case{"1.5G", 0}, Case{"", 0}, Case{"9999999999T", 0}}) {
        long long bytes = 0;
        EXPECT_EQ(ParseByteSize(c.text, bytes), c.bytes != 0) << c.text;
        if (c.bytes != 0) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

// ---------------------------------------------------------------------------
// sinobatch as a user at a terminal meets it: started, watched, stopped.

// How the standard output and error of a started sinobatch are connected.
enum class Console { kFiles, kTerminal };

// A sinobatch started in a scan directory, not waited for.
class BatchChild {
public:
    // kFiles: standard output and error into files of `capture`.
    // kTerminal: both on a pseudo-terminal `columns` wide, in raw mode so
    // that every byte arrives as written. `traced`: stopped at its exit so
    // that its peak memory can be read.
    BatchChild(const e2e::ScanDir& dir, const std::vector<std::string>& args, Console console,
               int columns = 80, bool traced = false)
    {
        const std::string path = e2e::ProgramPath("sinobatch");
        e2e::ExecArgs argv("sinobatch", args);
        if (console == Console::kTerminal) {
            winsize size{};
            size.ws_row = 24;
            size.ws_col = static_cast<unsigned short>(columns);
            pid_ = forkpty(&terminal_, nullptr, nullptr, &size);
        } else {
            pid_ = fork();
        }
        if (pid_ == 0) {
            if (console == Console::kTerminal) {
                termios mode{};
                tcgetattr(0, &mode);
                cfmakeraw(&mode);
                tcsetattr(0, TCSANOW, &mode);
            } else {
                const int out = open(capture_.File("out").c_str(), O_WRONLY | O_CREAT, 0644);
                const int err = open(capture_.File("err").c_str(), O_WRONLY | O_CREAT, 0644);
                const int in = open("/dev/null", O_RDONLY);
                dup2(in, 0);
                dup2(out, 1);
                dup2(err, 2);
            }
            closefrom(3);
            if (chdir(dir.path().c_str()) != 0) {
                _exit(126);
            }
            if (traced) {
                ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            }
            execv(path.c_str(), argv.argv());
            _exit(127);
        }
        if (traced && pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);  // stopped at the exec
            ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
            ptrace(PTRACE_CONT, pid_, nullptr, nullptr);
        }
    }

    ~BatchChild()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) {
            close(terminal_);
        }
    }

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // Everything written to the terminal, until the program closes it.
    std::string ReadTerminal()
    {
        std::string text;
        char buf[4096];
        for (;;) {
            const ssize_t got = read(terminal_, buf, sizeof buf);
            if (got > 0) {
                text.append(buf, static_cast<size_t>(got));
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                return text;  // EIO once the last holder of the terminal has closed it
            }
        }
    }

    // Gives the terminal a new width; the kernel tells the program.
    bool Resize(int columns)
    {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(columns);
        return ioctl(terminal_, TIOCSWINSZ, &size) == 0;
    }

    // Waits for the end; 128 + the signal when a signal ended it. With
    // `peak_kib`, a traced child's peak resident set (VmHWM) as it exits.
    int Wait(long long* peak_kib = nullptr)
    {
        int status = 0;
        for (;;) {
            if (waitpid(pid_, &status, 0) < 0) {
                return -1;
            }
            if (WIFSTOPPED(status)) {
                int forward = WSTOPSIG(status);
                if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
                    if (peak_kib) {
                        *peak_kib = PeakKib();
                    }
                    forward = 0;
                }
                ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(forward)));
                continue;
            }
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }

    std::string Out() const { return capture_.ReadText("out").value_or(""); }
    std::string Err() const { return capture_.ReadText("err").value_or(""); }

private:
    long long PeakKib() const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) {
                return std::stoll(line.substr(6));
            }
        }
        return -1;
    }

    e2e::ScanDir capture_;
    pid_t pid_ = -1;
    int terminal_ = -1;
    bool reaped_ = false;
};

// A scan of 200 shots, every second one black in every layer, whose
// warnings go to a named pipe of one page that the test reads only when it
// chooses: the batch is held in its log writes after the first block.
class HeldWarnings {
public:
    explicit HeldWarnings(const e2e::ScanDir& dir) : held_(dir, "warnings")
    {
        MakeScan(dir, {"--shots", "200", "--i0-every", "20"});
        e2e::BlackenEverySecondShot(dir, kRows, kWidth);
    }

    bool ok() const { return held_.ok(); }

    // The batch's options for layers 0 to 7 in blocks of 2 on one job.
    std::vector<std::string> Args(const e2e::ScanDir& dir) const
    {
        const long long memory = MemoryForBlocks(dir, EditionId::kBlock, "q", 1, 2, kRows);
        return {"--layers", "0:7", "--jobs", "1", "--memory", std::to_string(memory), "--log",
                "warnings"};
    }

    // Waits until the pipe is full: the batch is held.
    bool WaitUntilHeld(pid_t child) const { return held_.WaitUntilHeld(child); }

    // Lets the batch go on; returns everything it logged.
    std::string Release() { return held_.Drain(); }

private:
    e2e::HeldLog held_;
};

using e2e::StopCase;

class BatchStop : public ::testing::TestWithParam<StopCase> {};

// The batch is held in its warnings pipe after the first block, every layer
// of which is complete, and the signal is sent. Stopped there, it must keep
// the first block's layers whole, make no other, leave no .part, and say so.
TEST_P(BatchStop, KeepsTheCompletedLayersAndLeavesNoPart)
{
    const StopCase& c = GetParam();
    e2e::ScanDir dir;
    HeldWarnings warnings(dir);
    ASSERT_TRUE(warnings.ok());
    const std::map<int, LayerFiles> expected = PerLayerRuns(dir, "sinoblock", {}, 0, 1);

    BatchChild child(dir, warnings.Args(dir), Console::kFiles);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(warnings.WaitUntilHeld(child.pid())) << child.Err();
    kill(child.pid(), c.signal);
    const std::string log = warnings.Release();
    EXPECT_EQ(child.Wait(), c.status) << child.Err();

    EXPECT_EQ(log, expected.at(0).warnings + expected.at(1).warnings);
    EXPECT_EQ(child.Out(), "s0000: 100 black rows (warnings in warnings)\n"
                           "s0001: 100 black rows (warnings in warnings)\n");
    const std::regex err(
        " nshot = 200, NI0 = 11, total = 213 \n"
        "sinobatch: layers 0:7 in 4 blocks of up to 2, 1 job; 214 images, "
        "[0-9.]+ KiB of rows per layer\n"
        "sinobatch: block 1/4, layers 0:1: 214 images, [0-9.]+ KiB read in [0-9.]+ s "
        "\\([0-9.]+ MiB/s\\); 2 layers made, 0 failed in [0-9.]+ s\n"
        "sinobatch: stopped by " + std::string(c.name) + "; unfinished files removed\n"
        "sinobatch: complete: layers 0:1\n");
    EXPECT_TRUE(std::regex_match(child.Err(), err)) << child.Err();
    for (int layer = 0; layer < kRows; ++layer) {
        if (layer <= 1) {
            EXPECT_EQ(dir.Read(Sino(layer)), expected.at(layer).sino) << Sino(layer);
            EXPECT_EQ(dir.ReadText(Summary(layer)), expected.at(layer).summary) << Summary(layer);
        } else {
            EXPECT_FALSE(dir.Exists(Sino(layer))) << Sino(layer);
            EXPECT_FALSE(dir.Exists(Summary(layer))) << Summary(layer);
        }
    }
    EXPECT_FALSE(AnyPartLeft(dir));
}

INSTANTIATE_TEST_SUITE_P(Signals, BatchStop,
                         ::testing::Values(StopCase{"SIGINT", SIGINT, 130},
                                           StopCase{"SIGTERM", SIGTERM, 143}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

// A run killed outright leaves .part files; the next run over those layers
// removes them and names them, and leaves those of other layers alone.
TEST(BatchStop, StalePartsOfTheRangeAreRemovedAndNamed)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    for (const char* name : {"s0002.sin.part", "s0003.tmp.part", "s0009.sin.part"}) {
        dir.WriteText(name, "half");
    }
    const e2e::RunResult r = dir.Run("sinobatch", {"--quiet", "--layers", "0:7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "sinobatch: removed 2 unfinished files of an earlier run: s0002.sin.part, "
                     "s0003.tmp.part\n");
    EXPECT_EQ(dir.ReadText("s0009.sin.part"), "half");
    EXPECT_FALSE(dir.Exists("s0002.sin.part"));
    EXPECT_FALSE(dir.Exists("s0003.tmp.part"));
    EXPECT_TRUE(dir.Exists(Sino(2)));
}

// Every stretch of terminal output that a carriage return starts: the
// bar's redraws, with the erase-to-end-of-line code taken out.
std::vector<std::string> BarDraws(const std::string& screen)
{
    std::vector<std::string> draws;
    size_t at = screen.find('\r');
    while (at != std::string::npos) {
        const size_t end = screen.find_first_of("\r\n", at + 1);
        std::string draw = screen.substr(at + 1, end == std::string::npos ? std::string::npos
                                                                          : end - at - 1);
        draw = std::regex_replace(draw, std::regex("\033\\[K"), "");
        draws.push_back(draw);
        at = end != std::string::npos && screen[end] == '\r' ? end : screen.find('\r', end);
    }
    return draws;
}

struct BarCase {
    int columns;
    const char* last_draw;  // pattern of the bar's final state
};

void PrintTo(const BarCase& c, std::ostream* os)
{
    *os << c.columns << " columns";
}

class BatchBar : public ::testing::TestWithParam<BarCase> {};

TEST_P(BatchBar, FitsTheTerminalAndEndsItsLine)
{
    const BarCase& c = GetParam();
    e2e::ScanDir dir;
    MakeScan(dir);
    const long long memory = MemoryForBlocks(dir, EditionId::kBlock, "q", 1, 2, kRows);
    BatchChild child(dir, {"--layers", "0:7", "--jobs", "1", "--memory", std::to_string(memory)},
                     Console::kTerminal, c.columns);
    ASSERT_TRUE(child.started());
    const std::string screen = child.ReadTerminal();
    EXPECT_EQ(child.Wait(), 0) << screen;

    const std::vector<std::string> draws = BarDraws(screen);
    ASSERT_FALSE(draws.empty()) << screen;
    for (const std::string& draw : draws) {
        EXPECT_LT(static_cast<int>(draw.size()), c.columns) << draw;
    }
    EXPECT_TRUE(std::regex_match(draws.back(), std::regex(c.last_draw))) << draws.back();
    // The last draw is ended by a newline before the closing line.
    const size_t last = screen.rfind('\r');
    const std::string after = screen.substr(last);
    EXPECT_TRUE(std::regex_match(after, std::regex("\r[^\n]*\033\\[K\nsinobatch: 8 layers "
                                                   "\\(0:7\\) made in [0-9.]+ s\n")))
        << after;
}

INSTANTIATE_TEST_SUITE_P(
    Widths, BatchBar,
    ::testing::Values(
        BarCase{40, "block 4/4  layers 8/8  0:00 left"},
        BarCase{80, "\\[#{10,19}\\] block 4/4, images 37/37  layers 8/8  [0-9.]+ MiB/s  0:00 left"},
        BarCase{200, "\\[#{30}\\] block 4/4, images 37/37  layers 8/8  [0-9.]+ MiB/s  0:00 left"}),
    [](const ::testing::TestParamInfo<BarCase>& info) {
        return std::to_string(info.param.columns) + "Columns";
    });

// The terminal narrows from 200 to 40 columns while the batch is held in
// its warnings pipe after the first block: every draw of a later block (the
// second is started only after the first is recorded) fits 40.
TEST(BatchBar, FollowsTheTerminalWhenItNarrows)
{
    e2e::ScanDir dir;
    HeldWarnings warnings(dir);
    ASSERT_TRUE(warnings.ok());
    BatchChild child(dir, warnings.Args(dir), Console::kTerminal, 200);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(warnings.WaitUntilHeld(child.pid()));
    ASSERT_TRUE(child.Resize(40));
    warnings.Release();
    const std::string screen = child.ReadTerminal();
    EXPECT_EQ(child.Wait(), 0) << screen;
    int later = 0;
    for (const std::string& draw : BarDraws(screen)) {
        if (std::regex_search(draw, std::regex("block [234]/4"))) {
            ++later;
            EXPECT_LT(static_cast<int>(draw.size()), 40) << draw;
        }
    }
    EXPECT_GE(later, 3) << screen;
    EXPECT_EQ(BarDraws(screen).back(), "block 4/4  layers 8/8  0:00 left");
}

// A run that fails after the bar was drawn ends the bar's line before the
// message, so that the message starts a line of its own.
TEST(BatchBar, FailureStartsOnALineOfItsOwn)
{
    e2e::ScanDir dir;
    MakeScan(dir);
    TruncateImage(dir);  // layers 4 and up cannot be read
    const long long memory = MemoryForBlocks(dir, EditionId::kBlock, "q", 1, 2, kRows);
    BatchChild child(dir, {"--layers", "0:7", "--jobs", "1", "--memory", std::to_string(memory)},
                     Console::kTerminal, 80);
    const std::string screen = child.ReadTerminal();
    EXPECT_EQ(child.Wait(), 1) << screen;
    EXPECT_FALSE(BarDraws(screen).empty()) << screen;
    EXPECT_NE(screen.find("\033[K\nsinobatch: q017.img holds 4 whole rows, too few for layers 4:5; "
                          "layers 4:5 not made\n"),
              std::string::npos)
        << screen;
}

TEST(BatchBar, LineDropsFieldsToFitAndKeepsTheLayerCount)
{
    const ProgressView view{2, 5, 312, 922, 40, 128, 12.5, 42.0};
    struct Case {
        int columns;
        const char* line;
    };
    for (const Case& c : {
             Case{200, "[#########.....................] block 2/5, images 312/922  layers 40/128  "
                       "12.5 MiB/s  0:42 left"},
             Case{84, "[#####............] block 2/5, images 312/922  layers 40/128  12.5 MiB/s  "
                      "0:42 left"},
             Case{70, "[####...........] block 2/5, images 312/922  layers 40/128  0:42 left"},
             Case{59, "block 2/5, images 312/922  layers 40/128  0:42 left"},
             Case{40, "block 2/5  layers 40/128  0:42 left"},
             Case{30, "block 2/5  layers 40/128"},
             Case{20, "layers 40/128"},
             Case{10, "layers 40"},
         }) {
        const std::string line = ProgressLine(view, c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        EXPECT_LT(static_cast<int>(line.size()), c.columns) << c.columns;
    }
}

// The peak resident set of the whole process, read as it exits, stays at
// or under --memory at a tight, a middling and a roomy bound, and every file
// is the per-layer program's whatever the bound, with or without the next
// block read during the computing.
TEST(BatchMemory, PeakStaysWithinTheBound)
{
#ifdef SINO_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory is not the program's";
#else
    // Sinograms of 8 MB: a freed one kept by the allocator shows above the slack.
    constexpr int kWide = 1024;
    constexpr int kLayers = 32;
    e2e::ScanDir dir;
    const e2e::RunResult made = e2e::Run(
        dir.path(), "makescan",
        {".", "--width", std::to_string(kWide), "--rows", std::to_string(kLayers), "--shots",
         "1000", "--i0-every", "100", "--seed", "5"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::map<int, LayerFiles> expected = PerLayerRuns(dir, "sinoblock", {}, 0, kLayers - 1);

    struct Bound {
        const char* memory;
        const char* plan;  // part of the plan line
    };
    // Blocks read one ahead of the computing, and the whole range in one block.
    for (const Bound& b : {Bound{"36M", "in 8 blocks of up to 4, 1 job;"},
                           Bound{"96M", "in 3 blocks of up to 11 (one read ahead), 2 jobs;"},
                           Bound{"160M", "in 1 block of up to 32, 2 jobs;"}}) {
        long long bound = 0;
        ASSERT_TRUE(ParseByteSize(b.memory, bound));
        BatchChild child(dir, {"--jobs", "2", "--memory", b.memory}, Console::kFiles, 0, true);
        long long peak_kib = -1;
        ASSERT_EQ(child.Wait(&peak_kib), 0) << child.Err();
        EXPECT_NE(child.Err().find(b.plan), std::string::npos) << child.Err();
        EXPECT_GT(peak_kib, 0);
        EXPECT_LE(peak_kib * 1024, bound) << "--memory " << b.memory;
        for (int layer = 0; layer < kLayers; ++layer) {
            EXPECT_EQ(dir.Read(Sino(layer)), expected.at(layer).sino)
                << Sino(layer) << " at --memory " << b.memory;
            EXPECT_EQ(dir.ReadText(Summary(layer)), expected.at(layer).summary)
                << Summary(layer) << " at --memory " << b.memory;
            dir.Remove(Sino(layer));
            dir.Remove(Summary(layer));
        }
    }
#endif
}

// The scan where a format's library buffers, the threads and the program
// itself once went uncounted: at the least --memory the run accepts (the
// refusal below it says how much that is), and at half as much again, every
// format and --centres run within the bound, with no allowance.
TEST(BatchMemory, EveryFormatStaysWithinItsLeastBound)
{
#ifdef SINO_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory is not the program's";
#else
    e2e::ScanDir dir;
    const e2e::RunResult made = e2e::Run(
        dir.path(), "makescan", {".", "--width", "512", "--rows", "16", "--shots", "720"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::vector<std::string>> formats = {
        {"--format", "raw"},  {"--format", "tiff"},  {"--format", "hdf5"},
        {"--format", "hdf5", "--compress"},         {"--format", "raw", "--centres"}};
    for (const std::vector<std::string>& format : formats) {
        SCOPED_TRACE(testing::PrintToString(format));
        std::vector<std::string> args = format;
        args.insert(args.end(), {"--jobs", "2", "--quiet", "--memory"});
        std::vector<std::string> refused = args;
        refused.push_back("1");
        const e2e::RunResult r = dir.Run("sinobatch", refused);
        ASSERT_EQ(r.status, 2);
        std::smatch need;
        ASSERT_TRUE(std::regex_search(r.err, need, std::regex("needs ([0-9]+) bytes"))) << r.err;
        const long long least = std::stoll(need[1]);
        std::vector<std::string> below = args;
        below.push_back(std::to_string(least - 1));
        EXPECT_EQ(dir.Run("sinobatch", below).status, 2);
        for (const long long bound : {least, least + least / 2}) {
            std::vector<std::string> run = args;
            run.push_back(std::to_string(bound));
            BatchChild child(dir, run, Console::kFiles, 0, true);
            long long peak_kib = -1;
            ASSERT_EQ(child.Wait(&peak_kib), 0) << child.Err();
            EXPECT_GT(peak_kib, 0);
            EXPECT_LE(peak_kib * 1024, bound) << "--memory " << bound;
        }
    }
#endif
}

}  // namespace
