// sinobatch --resume: after a run stopped by SIGINT or killed outright, or
// whose files were damaged since, the complete layers are kept untouched and
// only the others are made, so that the directory ends as a clean run's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/block_plan.h"
#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"
#include "tests/held_log.h"
#include "core/run_state.h"
#include "core/scan_log.h"

namespace {

constexpr int kWidth = 48;
constexpr int kRows = 6;

std::string Name(const char* pattern, int layer)
{
    return e2e::Format(pattern, layer);
}

void MakeScan(const e2e::ScanDir& dir, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args = {".", "--width", std::to_string(kWidth), "--rows",
                                     std::to_string(kRows), "--i0-every", "20", "--seed", "13"};
    args.insert(args.end(), extra.begin(), extra.end());
    const e2e::RunResult r = dir.Run("makescan", args);
    ASSERT_EQ(r.status, 0) << r.err;
}

// A --memory that gives blocks of `layers` layers on one job.
long long MemoryForBlocks(const e2e::ScanDir& dir, int layers)
{
    auto run = std::make_unique<RunState>();
    InitRunState(*run, EditionId::kBlock);
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(ReadScanLog(*run), 0);
    const BatchSizes sizes = MeasureBatch(*run, kWidth);
    std::filesystem::current_path(here);
    for (int buffers : {1, 2}) {
        const long long memory = sizes.fixed_bytes + sizes.job_bytes +
                                 buffers * (sizes.buffer_bytes + layers * sizes.layer_bytes) +
                                 sizes.layer_bytes / 2;
        BlockPlan plan{};
        if (PlanBlocks(sizes, memory, 1, kRows, plan) && plan.block_layers == layers) {
            return memory;
        }
    }
    ADD_FAILURE() << "no --memory gives blocks of " << layers;
    return 0;
}

ino_t Inode(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// "0:1, 4" as the program lists layers.
std::string ListText(const std::vector<int>& layers)
{
    std::string text;
    for (size_t k = 0; k < layers.size();) {
        size_t end = k;
        while (end + 1 < layers.size() && layers[end + 1] == layers[end] + 1) {
            ++end;
        }
        text += (text.empty() ? "" : ", ") +
                (end == k ? std::to_string(layers[k])
                          : std::to_string(layers[k]) + ":" + std::to_string(layers[end]));
        k = end + 1;
    }
    return text;
}

// Layers whose sinogram and summary both lie under their final names.
std::vector<int> LayersInPlace(const e2e::ScanDir& dir, const char* sinogram)
{
    std::vector<int> layers;
    for (int layer = 0; layer < kRows; ++layer) {
        if (dir.Exists(Name(sinogram, layer)) && dir.Exists(Name("s%04d.tmp", layer))) {
            layers.push_back(layer);
        }
    }
    return layers;
}

bool AnyPartLeft(const e2e::ScanDir& dir)
{
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().find(".part") != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct StopCase {
    const char* name;
    int signal;
    int status;
    const char* format;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class BatchResume : public ::testing::TestWithParam<StopCase> {};

// Stopped after its first block, then resumed: the layers left complete are
// named and kept (the same files, not written again), the others made, and
// every sinogram and summary is a clean run's, byte for byte.
TEST_P(BatchResume, AfterAStopEndsAsACleanRun)
{
    const StopCase& c = GetParam();
    e2e::ScanDir clean;
    e2e::ScanDir dir;
    for (const e2e::ScanDir* d : {&clean, &dir}) {
        MakeScan(*d, {"--shots", "200"});
        e2e::BlackenEverySecondShot(*d, kRows, kWidth);
    }
    const std::vector<std::string> format = {"--format", c.format};
    std::vector<std::string> args = format;
    args.insert(args.end(), {"--jobs", "1", "--memory", std::to_string(MemoryForBlocks(dir, 2))});
    std::vector<std::string> plain = args;
    plain.push_back("--quiet");
    ASSERT_EQ(clean.Run("sinobatch", plain).status, 0);

    ASSERT_EQ(e2e::StopWhenHeld(dir, "sinobatch", args, c.signal), c.status);

    const char* sinogram = std::string(c.format) == "tiff" ? "s%04d.tif" : "s%04d.sin";
    const std::vector<int> kept = LayersInPlace(dir, sinogram);
    ASSERT_FALSE(kept.empty());
    ASSERT_LT(kept.size(), static_cast<size_t>(kRows));
    std::map<int, ino_t> inodes;
    for (int layer : kept) {
        inodes[layer] = Inode(dir.File(Name(sinogram, layer)));
    }
    std::vector<std::string> again = args;
    again.insert(again.end(), {"--resume", "--log", "w.log"});
    const e2e::RunResult r = dir.Run("sinobatch", again);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<int> made_now;
    for (int layer = 0; layer < kRows; ++layer) {
        if (std::find(kept.begin(), kept.end(), layer) == kept.end()) {
            made_now.push_back(layer);
        }
    }
    const std::regex err(
        " nshot = 200, NI0 = 11, total = 213 \n"
        "(sinobatch: removed [0-9]+ unfinished files? of an earlier run: [^\n]*\n)?"
        "sinobatch: --resume: layers " + ListText(kept) + " are complete; kept\n"
        "sinobatch: layers 0:5 in 3 blocks of up to 2, 1 job; 214 images, [0-9.]+ KiB of rows "
        "per layer\n"
        "(sinobatch: block [1-3]/3, layers [0-9]:[0-9]: [^\n]*\n){3}"
        "sinobatch: " + std::to_string(kRows - kept.size()) + " layers \\(" + ListText(made_now) +
        "\\) made in [0-9.]+ s; " + std::to_string(kept.size()) + " kept\n");
    EXPECT_TRUE(std::regex_match(r.err, err)) << r.err;
    // The blocks' lines count the layers made and those kept apart.
    EXPECT_NE(r.err.find(" kept, 0 failed"), std::string::npos)
        << r.err;
    // The earlier log was a pipe, so the kept layers' warnings are not
    // known again: only the layers made now report theirs.
    std::string made;
    for (int layer = 0; layer < kRows; ++layer) {
        if (inodes.count(layer) == 0) {
            made += Name("s%04d: 100 black rows (warnings in w.log)\n", layer);
        }
    }
    EXPECT_EQ(r.out, made);
    for (int layer = 0; layer < kRows; ++layer) {
        SCOPED_TRACE(layer);
        EXPECT_EQ(dir.Read(Name(sinogram, layer)), clean.Read(Name(sinogram, layer)));
        EXPECT_EQ(dir.ReadText(Name("s%04d.tmp", layer)), clean.ReadText(Name("s%04d.tmp", layer)));
    }
    for (const auto& [layer, inode] : inodes) {
        EXPECT_EQ(Inode(dir.File(Name(sinogram, layer))), inode) << "layer " << layer << " rewritten";
    }
    EXPECT_FALSE(AnyPartLeft(dir));
}

INSTANTIATE_TEST_SUITE_P(Stops, BatchResume,
                         ::testing::Values(StopCase{"raw_SIGINT", SIGINT, 130, "raw"},
                                           StopCase{"raw_SIGKILL", SIGKILL, 137, "raw"},
                                           StopCase{"tiff_SIGINT", SIGINT, 130, "tiff"},
                                           StopCase{"tiff_SIGKILL", SIGKILL, 137, "tiff"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DamageCase {
    const char* name;
    std::vector<std::string> format;  // the runs' format options
    void (*damage)(const e2e::ScanDir&);
    const char* kept;  // the line's list
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

void SummaryOfOtherShots(const e2e::ScanDir& dir)
{
    std::string text = *dir.ReadText("s0002.tmp");
    text.replace(text.find('\n') + 1, 2, "19");
    dir.WriteText("s0002.tmp", text);
}

void SinogramCutShort(const e2e::ScanDir& dir)
{
    std::vector<uint8_t> bytes = *dir.Read("s0004.sin");
    bytes.resize(bytes.size() - 8);
    dir.WriteBytes("s0004.sin", bytes);
}

void SummaryAndSinogramMissing(const e2e::ScanDir& dir)
{
    dir.Remove("s0001.tmp");
    dir.Remove("s0003.sin");
}

void TifMissing(const e2e::ScanDir& dir)
{
    dir.Remove("s0000.tif");
}

// A TIFF of an uncleaned run where the resumed run cleans: made again.
void TifsUncleaned(const e2e::ScanDir& dir)
{
    ASSERT_EQ(dir.Run("sinobatch", {"--quiet", "--format", "tiff", "--layers", "2:3", "--log",
                                    "other.log"})
                  .status,
              0);
    dir.Remove("other.log");
}

class BatchResumeDamage : public ::testing::TestWithParam<DamageCase> {};

// A complete run, then some layers' files damaged: those are made again,
// the others kept; the log and the centre table are the clean run's, the
// kept layers' warnings taken from the earlier log and their centres
// estimated again from their files.
TEST_P(BatchResumeDamage, IncompleteLayersAreMadeAgain)
{
    const DamageCase& c = GetParam();
    e2e::ScanDir clean;
    e2e::ScanDir dir;
    for (const e2e::ScanDir* d : {&clean, &dir}) {
        MakeScan(*d, {"--shots", "40"});
        e2e::BlackenEverySecondShot(*d, kRows, kWidth);
    }
    std::vector<std::string> args = c.format;
    args.insert(args.end(), {"--quiet", "--centres"});
    const e2e::RunResult whole = clean.Run("sinobatch", args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(dir.Run("sinobatch", args).status, 0);
    c.damage(dir);
    args.back() = "--centers";
    args.push_back("--resume");
    args.erase(std::find(args.begin(), args.end(), "--quiet"));
    const e2e::RunResult r = dir.Run("sinobatch", args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nsinobatch: --resume: layers " + std::string(c.kept) +
                         " are complete; kept\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, whole.out);
    EXPECT_EQ(e2e::Contents(dir), e2e::Contents(clean));
}

INSTANTIATE_TEST_SUITE_P(
    Damages, BatchResumeDamage,
    ::testing::Values(
        DamageCase{"summary_of_other_shots", {"--format", "raw"}, SummaryOfOtherShots,
                   "0:1, 3:5"},
        DamageCase{"sinogram_cut_short", {"--format", "raw"}, SinogramCutShort, "0:3, 5"},
        DamageCase{"files_missing", {"--format", "raw"}, SummaryAndSinogramMissing, "0, 2, 4:5"},
        DamageCase{"tif_missing", {"--format", "tiff"}, TifMissing, "1:5"},
        DamageCase{"tif_cleaned_otherwise", {"--format", "tiff", "--rings"}, TifsUncleaned,
                   "0:1, 4:5"}),
    [](const auto& info) { return std::string(info.param.name); });

// What a reader sees of an HDF5 part, but the command line: as the cluster
// test compares a merged file with a plain run's.
struct PartView {
    std::optional<std::vector<float>> data;
    std::optional<std::vector<double>> theta, centre, ta_mean, tasd;
    std::optional<std::vector<int>> layer;
    std::vector<std::optional<int>> ints;
    std::vector<std::optional<std::string>> strings;
    bool operator==(const PartView&) const = default;
};

PartView ViewOf(const std::string& file)
{
    const std::string g = "/process/sinobatch";
    PartView v{h5probe::ReadFloats(file, "/exchange/data"),
               h5probe::ReadDoubles(file, "/exchange/theta"),
               h5probe::ReadDoubles(file, g + "/centre"),
               h5probe::ReadDoubles(file, g + "/ta_mean"),
               h5probe::ReadDoubles(file, g + "/tasd"),
               h5probe::ReadInts(file, g + "/layer"),
               {},
               {}};
    for (const char* name : {"width", "shots", "first_layer", "last_layer", "split_index",
                             "split_count", "range_first", "range_last", "baseline_removed",
                             "complete"}) {
        v.ints.push_back(h5probe::IntAttribute(file, g, name));
    }
    for (const char* name : {"version", "edition", "head", "dark", "values"}) {
        v.strings.push_back(h5probe::StringAttribute(file, g, name));
    }
    return v;
}

// Task 0 of two complete, task 1 killed outright: resuming task 0 keeps its
// part whole (the same file); resuming task 1 makes its part again, as a
// clean run's; the summaries are the clean run's.
TEST(BatchResumeHdf5, CompletePartIsKeptAndAKilledOneMadeAgain)
{
    e2e::ScanDir clean;
    e2e::ScanDir dir;
    for (const e2e::ScanDir* d : {&clean, &dir}) {
        MakeScan(*d, {"--shots", "200"});
        e2e::BlackenEverySecondShot(*d, kRows, kWidth);
    }
    // One block of the share's three layers, whose 300 warnings fill the pipe.
    std::vector<std::string> args = {"--format", "hdf5", "--split"};
    for (const char* task : {"0/2", "1/2"}) {
        std::vector<std::string> a = args;
        a.insert(a.end(), {task, "--quiet"});
        ASSERT_EQ(clean.Run("sinobatch", a).status, 0);
    }
    std::vector<std::string> a0 = args;
    a0.insert(a0.end(), {"0/2", "--quiet"});
    ASSERT_EQ(dir.Run("sinobatch", a0).status, 0);
    std::vector<std::string> a1 = args;
    a1.push_back("1/2");
    ASSERT_EQ(e2e::StopWhenHeld(dir, "sinobatch", a1, SIGKILL), 137);
    ASSERT_FALSE(dir.Exists("sinograms.1-of-2.h5"));

    const ino_t part0 = Inode(dir.File("sinograms.0-of-2.h5"));
    const auto bytes0 = dir.Read("sinograms.0-of-2.h5");
    a0.back() = "--resume";
    const e2e::RunResult r0 = dir.Run("sinobatch", a0);
    EXPECT_EQ(r0.status, 0) << r0.err;
    EXPECT_NE(r0.err.find("\nsinobatch: --resume: sinograms.0-of-2.h5 is complete (layers 0:2); "
                          "kept\n"),
              std::string::npos)
        << r0.err;
    EXPECT_EQ(Inode(dir.File("sinograms.0-of-2.h5")), part0);
    EXPECT_EQ(dir.Read("sinograms.0-of-2.h5"), bytes0);

    a1.push_back("--resume");
    const e2e::RunResult r1 = dir.Run("sinobatch", a1);
    EXPECT_EQ(r1.status, 0) << r1.err;
    EXPECT_EQ(r1.err.find("--resume: "), std::string::npos) << r1.err;
    for (const char* part : {"sinograms.0-of-2.h5", "sinograms.1-of-2.h5"}) {
        const PartView made = ViewOf(dir.File(part));
        EXPECT_TRUE(made == ViewOf(clean.File(part))) << part;
        EXPECT_TRUE(made.data.has_value() && made.ints.back() == 1) << part;
    }
    for (int layer = 0; layer < kRows; ++layer) {
        EXPECT_EQ(dir.ReadText(Name("s%04d.tmp", layer)), clean.ReadText(Name("s%04d.tmp", layer)));
    }
    EXPECT_FALSE(AnyPartLeft(dir));
}

// One HDF5 file of the whole range is made again whole: --resume without
// --split is refused, saying so, before anything is read.
TEST(BatchResumeHdf5, WithoutSplitIsRefused)
{
    e2e::ScanDir dir;
    MakeScan(dir, {"--shots", "20"});
    const auto before = e2e::Contents(dir);
    const e2e::RunResult r = dir.Run("sinobatch", {"--format", "hdf5", "--resume"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sinobatch: --resume with --format hdf5 needs --split: a part "
                     "sinograms.I-of-N.h5 is what is kept or made again, whole; one file of the "
                     "whole range is made again whole\nRun with --help for more information.\n");
    EXPECT_EQ(e2e::Contents(dir), before);
}

}  // namespace

namespace {

struct ReplaceCase {
    const char* name;
    std::vector<std::string> first;   // the earlier run's options
    std::vector<std::string> second;  // the rerun's
    std::string said;                 // the rerun's line, "" for none
};

void PrintTo(const ReplaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class BatchReplacing : public ::testing::TestWithParam<ReplaceCase> {};

// A rerun that replaces outputs of another range, edition or cleaning says
// so in one line, after the counts and before the plan; one that replaces
// its own kind says nothing.
TEST_P(BatchReplacing, SaysWhatItReplacesInOneLine)
{
    const ReplaceCase& c = GetParam();
    e2e::ScanDir dir;
    MakeScan(dir, {"--shots", "20"});
    std::vector<std::string> first = c.first;
    first.push_back("--quiet");
    ASSERT_EQ(dir.Run("sinobatch", first).status, 0);
    const e2e::RunResult r = dir.Run("sinobatch", c.second);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string counts = " nshot = 20, NI0 = 2, total = 24 \n";
    ASSERT_EQ(r.err.rfind(counts, 0), 0u) << r.err;
    const std::string after = r.err.substr(counts.size());
    if (c.said.empty()) {
        EXPECT_EQ(r.err.find("replacing"), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(after.rfind("sinobatch: " + c.said + "\nsinobatch: layers ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("replacing"), r.err.rfind("replacing")) << r.err;
    }
}

const std::string kCleaned =
    "stripe removal: dead, large, sorting; threshold 3, large window 15 columns; small window 5 "
    "columns";

INSTANTIATE_TEST_SUITE_P(
    Reruns, BatchReplacing,
    ::testing::Values(
        ReplaceCase{"hdf5_other_range",
                    {"--format", "hdf5", "--layers", "0:2"},
                    {"--format", "hdf5", "--layers", "3:5"},
                    "replacing sinograms.h5: layers 0:2 -> 3:5"},
        ReplaceCase{"hdf5_other_edition_and_range",
                    {"--format", "hdf5", "--layers", "1:4"},
                    {"--format", "hdf5", "--edition", "large"},
                    "replacing sinograms.h5: layers 1:4 -> 0:5, edition block -> large"},
        ReplaceCase{"hdf5_cleaned",
                    {"--format", "hdf5"},
                    {"--format", "hdf5", "--rings"},
                    "replacing sinograms.h5: stripe removal: none -> " + kCleaned},
        ReplaceCase{"hdf5_same", {"--format", "hdf5"}, {"--format", "hdf5"}, ""},
        ReplaceCase{"tiff_cleaned",
                    {"--format", "tiff", "--rings", "--layers", "1:3"},
                    {"--format", "tiff"},
                    "replacing s%04d.tif of layers 1:3: " + kCleaned +
                        " -> stripe removal: none"},
        ReplaceCase{"tiff_same", {"--format", "tiff", "--rings"}, {"--format", "tiff", "--rings"},
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
