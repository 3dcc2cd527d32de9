// sinobatch against the per-layer programs: on makescan scans, every layer's
// s%04d.sin and s%04d.tmp must hold the bytes that sinoblock, sinolarge or
// sinostream leave for that layer (s%04d.sin and sino.tmp), whatever the
// blocks and the threads; failures must leave only complete layers behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "layer_batch.h"
#include "run_state.h"
#include "scan_log.h"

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
    EXPECT_NE(r.err.find("layer 3: cannot rename s0003.sin.part to s0003.sin"), std::string::npos)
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

TEST(BatchPlanning, BlocksAndJobsFitTheMemory)
{
    struct Case {
        long long memory;
        int jobs;
        int layers;
        bool fits;
        BlockPlan plan;
    };
    const BatchSizes sizes{100, 1000, 45, 5};
    for (const Case& c : {
             Case{1150, 1, 10, true, {1, 10, 1, 1}},  // exactly one layer on one job
             Case{1149, 1, 10, false, {}},            // one byte short
             Case{2350, 2, 10, true, {3, 4, 2, 1}},   // 3 layers fit with 2 jobs; two blocks of
                                                      // 1 would leave a job idle
             Case{2250, 2, 10, true, {2, 5, 2, 1}},   // 2 layers: one for each job
             Case{2150, 2, 10, true, {10, 1, 1, 1}},  // 2 jobs would share 1 layer: 1 job, all layers
             Case{1000000000, 8, 5, true, {5, 1, 5, 1}},   // no more jobs than layers
             Case{1000000000, 4, 64, true, {64, 1, 4, 1}},  // everything in one block
             Case{3183, 1, 64, true, {10, 7, 1, 2}},  // two blocks of 10 fit: 7 blocks, one read ahead
             Case{2660, 2, 10, true, {3, 4, 2, 2}},   // two blocks of 3 keep both jobs busy
             Case{4150, 2, 10, true, {10, 1, 2, 1}},  // one block: nothing to read ahead
         }) {
        BlockPlan plan{};
        ASSERT_EQ(PlanBlocks(sizes, c.memory, c.jobs, c.layers, plan), c.fits) << c.memory;
        if (c.fits) {
            EXPECT_EQ(plan.block_layers, c.plan.block_layers) << c.memory;
            EXPECT_EQ(plan.blocks, c.plan.blocks) << c.memory;
            EXPECT_EQ(plan.jobs, c.plan.jobs) << c.memory;
            EXPECT_EQ(plan.buffers, c.plan.buffers) << c.memory;
            EXPECT_LE(sizes.fixed_bytes + plan.jobs * sizes.job_bytes +
                          plan.buffers * (sizes.buffer_bytes + plan.block_layers * sizes.layer_bytes),
                      c.memory);
        }
    }
}

}  // namespace
