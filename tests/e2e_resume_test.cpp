// --resume of sinobatch and sinorecon, one table of scenarios over both:
// after a run stopped by SIGINT or killed outright, or whose outputs were
// damaged or made otherwise since, the complete outputs of this run's
// options are kept untouched and only the others are made, so that the
// directory ends as a clean run's. What only one program does on resuming
// stays in its own file (e2e_batch_resume_test.cpp, e2e_recon_resume_test.cpp).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "core/scan_log.h"
#include "engine/block_plan.h"
#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"
#include "tests/held_log.h"
#include "tests/volume_part_view.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 6;

using Args = std::vector<std::string>;

Args Joined(Args args, const Args& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Every file under the directory with its bytes, but `skip`.
std::map<std::string, std::string> Files(const e2e::ScanDir& dir, const Args& skip = {})
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        const std::string name = fs::relative(entry.path(), dir.path()).string();
        if (entry.is_directory() || std::find(skip.begin(), skip.end(), name) != skip.end()) {
            continue;
        }
        files[name] = dir.ReadText(name).value_or("(unreadable)");
    }
    return files;
}

// Every name under the directory, directories too.
std::vector<std::string> Listing(const e2e::ScanDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        names.push_back(fs::relative(entry.path(), dir.path()).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

ino_t Inode(const e2e::ScanDir& dir, const std::string& name)
{
    struct stat info {};
    return ::stat(dir.File(name).c_str(), &info) == 0 ? info.st_ino : 0;
}

bool AnyPartLeft(const e2e::ScanDir& dir)
{
    for (const std::string& name : Listing(dir)) {
        if (name.find(".part") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// "0:1, 4" as the programs list layers.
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

// ---- the two programs ------------------------------------------------------------

// sinobatch's --memory for blocks of two layers on one job, from the same
// sizes and plan the batch uses.
std::string BatchTwoLayerBlocks(const e2e::ScanDir& dir, const Args&, int width)
{
    auto run = std::make_unique<RunState>();
    InitRunState(*run, EditionId::kBlock);
    const fs::path here = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_EQ(ReadScanLog(*run), 0);
    const BatchSizes sizes = MeasureBatch(*run, width);
    fs::current_path(here);
    for (int buffers : {1, 2}) {
        const long long memory = sizes.fixed_bytes + sizes.job_bytes +
                                 buffers * (sizes.buffer_bytes + 2 * sizes.layer_bytes) +
                                 sizes.layer_bytes / 2;
        BlockPlan plan{};
        if (PlanBlocks(sizes, memory, 1, kRows, plan) && plan.block_layers == 2) {
            return std::to_string(memory);
        }
    }
    ADD_FAILURE() << "no --memory gives blocks of 2";
    return "0";
}

// sinorecon's: the least the run takes (from its refusal of less) and one
// and a half layers' rows more.
std::string ReconTwoLayerBlocks(const e2e::ScanDir& dir, const Args& options, int width)
{
    Args asked = Joined(options, {"--quiet", "--jobs", "1", "--memory", "1"});
    const e2e::RunResult refused = dir.Run("sinorecon", asked);
    const size_t at = refused.err.find("needs ");
    EXPECT_NE(at, std::string::npos) << refused.err;
    const long long needed = at == std::string::npos ? 0 : std::stoll(refused.err.substr(at + 6));
    asked.back() = std::to_string(needed);
    asked.push_back("--check");
    const e2e::RunResult check = dir.Run("sinorecon", asked);
    int images = 0;
    const size_t listed = check.out.find(" job; ");
    EXPECT_NE(listed, std::string::npos) << check.out << check.err;
    if (listed != std::string::npos) {
        images = std::stoi(check.out.substr(listed + 6));
    }
    const long long layer_bytes = 2LL * width * images;
    return std::to_string(needed + layer_bytes + layer_bytes / 2);
}

// What a reader sees of a sinobatch HDF5 part, but the command line: as
// the cluster test compares a merged file with a plain run's.
struct PartView {
    std::optional<std::vector<float>> data;
    std::optional<std::vector<double>> theta, centre, ta_mean, tasd;
    std::optional<std::vector<int>> layer;
    std::vector<std::optional<int>> ints;
    std::vector<std::optional<std::string>> strings;
    bool operator==(const PartView&) const = default;
};

PartView BatchPartOf(const std::string& file)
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

// A part as a reader sees it equals the clean run's, and says it is complete.
template <typename View>
void ExpectPartAsClean(View (*view)(const std::string&), const std::string& made,
                       const std::string& clean)
{
    const View seen = view(made);
    EXPECT_TRUE(seen == view(clean)) << made;
    EXPECT_TRUE(seen.data.has_value() && seen.ints.back() == 1) << made;
}

void ExpectBatchPartAsClean(const std::string& made, const std::string& clean)
{
    ExpectPartAsClean(BatchPartOf, made, clean);
}

void ExpectVolumePartAsClean(const std::string& made, const std::string& clean)
{
    ExpectPartAsClean(VolumePartOf, made, clean);
}

// What the scenarios need of a program.
struct ResumeProgram {
    const char* name;
    Args scan;  // makescan options of its own
    std::string (*two_layer_blocks)(const e2e::ScanDir&, const Args& options, int width);
    Args hdf5;  // the options of a run into HDF5 parts, but --split's task
    const char* part;  // task %d of 2's part
    void (*expect_part_as_clean)(const std::string& made, const std::string& clean);
    const char* parts;  // the parts as the program names them
    int width;          // of the scans, but where a case says
};

const ResumeProgram kBatch{"sinobatch", {}, BatchTwoLayerBlocks,
                           {"--format", "hdf5", "--split"}, "sinograms.%d-of-2.h5",
                           ExpectBatchPartAsClean, "sinograms.I-of-N.h5", 48};
const ResumeProgram kRecon{"sinorecon", {"--axis-offset", "1.5"}, ReconTwoLayerBlocks,
                           {"--format", "hdf5", "--size", "32", "--split"}, "volume.%d-of-2.h5",
                           ExpectVolumePartAsClean, "volume.I-of-N.h5", 64};

// A scan of `shots` shots whose every second shot has a black pixel in
// every row: each layer logs a warning per such shot.
void MakeScan(const e2e::ScanDir& dir, const ResumeProgram& p, int width, int shots)
{
    const Args args = Joined({".", "--width", std::to_string(width), "--rows",
                              std::to_string(kRows), "--shots", std::to_string(shots),
                              "--i0-every", "20", "--seed", "13"},
                             p.scan);
    const e2e::RunResult r = dir.Run("makescan", args);
    ASSERT_EQ(r.status, 0) << r.err;
    e2e::BlackenEverySecondShot(dir, kRows, width);
}

std::string Part(const ResumeProgram& p, int task)
{
    return e2e::Format(p.part, task);
}

// ---- stopped, then resumed ---------------------------------------------------------

struct StopCase {
    const char* name;
    const ResumeProgram* program;
    int width;
    Args options;                   // of the run and its resumption
    std::vector<const char*> files;  // a complete layer's, "%04d" for the layer; the output first
    Args gone;                      // what a stopped run has not written
    int signal;
    int status;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class Resume : public ::testing::TestWithParam<StopCase> {};

// Stopped after its first block, then resumed: the layers left complete are
// named and kept (the same files, not written again), the others made, and
// the directory is a clean run's, byte for byte, but the logs.
TEST_P(Resume, AfterAStopEndsAsACleanRun)
{
    const StopCase& c = GetParam();
    const ResumeProgram& p = *c.program;
    e2e::ScanDir clean;
    e2e::ScanDir dir;
    for (const e2e::ScanDir* d : {&clean, &dir}) {
        MakeScan(*d, p, c.width, 200);
    }
    const Args args = Joined(c.options, {"--jobs", "1", "--memory",
                                         p.two_layer_blocks(dir, c.options, c.width)});
    const e2e::RunResult whole = clean.Run(p.name, Joined(args, {"--quiet"}));
    ASSERT_EQ(whole.status, 0) << whole.err;

    ASSERT_EQ(e2e::StopWhenHeld(dir, p.name, args, c.signal), c.status);

    std::vector<int> kept;
    std::vector<int> made;
    std::map<int, ino_t> inodes;
    for (int layer = 0; layer < kRows; ++layer) {
        const bool complete = std::all_of(c.files.begin(), c.files.end(), [&](const char* f) {
            return dir.Exists(e2e::Format(f, layer));
        });
        (complete ? kept : made).push_back(layer);
        if (complete) {
            inodes[layer] = Inode(dir, e2e::Format(c.files[0], layer));
        }
    }
    ASSERT_FALSE(kept.empty());
    ASSERT_FALSE(made.empty());
    for (const std::string& name : c.gone) {
        ASSERT_FALSE(dir.Exists(name)) << name;
    }

    const std::string log = std::string(p.name) + ".log";
    const e2e::RunResult r = dir.Run(p.name, Joined(args, {"--resume", "--log", log}));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string name = p.name;
    const std::regex err(
        " nshot = 200, NI0 = 11, total = 213 \n"
        "(" + name + ": removed [0-9]+ unfinished files? of an earlier run: [^\n]*\n)?" +
        name + ": --resume: layers " + ListText(kept) + " are complete; kept\n" +
        name + ": layers 0:5 in 3 blocks of up to 2, 1 job; 214 images, [0-9.]+ KiB of rows "
        "per layer\n"
        "(" + name + ": block [1-3]/3, layers [0-9]:[0-9]: [^\n]*\n){3}" +
        name + ": " + std::to_string(made.size()) + " layers \\(" + ListText(made) +
        "\\) made in [0-9.]+ s; " + std::to_string(kept.size()) + " kept\n");
    EXPECT_TRUE(std::regex_match(r.err, err)) << r.err;
    // The blocks' lines count the layers made and those kept apart.
    EXPECT_NE(r.err.find(" kept, 0 failed"), std::string::npos) << r.err;
    // The clean run's lines, but that the earlier log was a pipe: the kept
    // layers' black rows are not known again.
    std::string out = whole.out;
    for (const int layer : kept) {
        const std::string line = e2e::Format("s%04d: 100 black rows (warnings in ", layer) + log +
                                 ")\n";
        const size_t at = out.find(line);
        ASSERT_NE(at, std::string::npos) << whole.out;
        out.erase(at, line.size());
    }
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(Files(dir, {"held.log", log}), Files(clean, {log}));
    for (const auto& [layer, inode] : inodes) {
        EXPECT_EQ(Inode(dir, e2e::Format(c.files[0], layer)), inode)
            << "layer " << layer << " made again";
    }
    EXPECT_FALSE(AnyPartLeft(dir));
}

const std::vector<const char*> kRawLayer = {"s%04d.sin", "s%04d.tmp"};
const std::vector<const char*> kTiffLayer = {"s%04d.tif", "s%04d.tmp"};
const std::vector<const char*> kSlice = {"rec/recon_%04d.tif"};
// Refined centres: no first pass, and the table takes the kept layers'
// centres from their slices.
const Args kRefined = {"--size", "32", "--centre", "refined"};

INSTANTIATE_TEST_SUITE_P(
    Stops, Resume,
    ::testing::Values(
        StopCase{"sinobatch_raw_SIGINT", &kBatch, 48, {"--format", "raw"}, kRawLayer, {},
                 SIGINT, 130},
        StopCase{"sinobatch_raw_SIGKILL", &kBatch, 48, {"--format", "raw"}, kRawLayer, {},
                 SIGKILL, 137},
        StopCase{"sinobatch_tiff_SIGINT", &kBatch, 48, {"--format", "tiff"}, kTiffLayer, {},
                 SIGINT, 130},
        StopCase{"sinobatch_tiff_SIGKILL", &kBatch, 48, {"--format", "tiff"}, kTiffLayer, {},
                 SIGKILL, 137},
        StopCase{"sinorecon_SIGINT", &kRecon, 256, kRefined, kSlice, {"rec/centres.csv"}, SIGINT,
                 130},
        StopCase{"sinorecon_SIGKILL", &kRecon, 256, kRefined, kSlice, {"rec/centres.csv"},
                 SIGKILL, 137}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- outputs damaged or made otherwise since -----------------------------------------

struct DamageCase {
    const char* name;
    const ResumeProgram* program;
    Args options;  // of the complete run
    Args resumed;  // of its resumption, but --resume
    // What befell the complete run's files: another run's outputs over some
    // of them (`other`, with its own log), or damage by `damage`.
    Args other;
    void (*damage)(const e2e::ScanDir&);
    const char* output;     // a layer's output, "%04d" for the layer
    std::vector<int> kept;  // the layers whose outputs are kept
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

std::string Slice(int layer)
{
    return e2e::Format("rec/recon_%04d.tif", layer);
}

void SliceCutShort(const e2e::ScanDir& dir)
{
    std::vector<uint8_t> bytes = *dir.Read(Slice(4));
    bytes.resize(bytes.size() - 300);
    dir.WriteBytes(Slice(4), bytes);
}

void SliceMissing(const e2e::ScanDir& dir)
{
    dir.Remove(Slice(1));
}

// A final name that holds no image, and a temporary beside it.
void NotATiff(const e2e::ScanDir& dir)
{
    dir.WriteText(Slice(2), "not a slice\n");
    dir.WriteText(Slice(2) + ".part", "half a slice\n");
}

class ResumeDamage : public ::testing::TestWithParam<DamageCase> {};

// A complete run, then some outputs made otherwise or damaged: those are
// made again, the others kept as they are (the very files); the directory,
// the log and the standard output are the clean run's, the kept layers'
// warnings taken from the earlier log and their centres from their files.
TEST_P(ResumeDamage, OutputsNotOfThisRunAreMadeAgain)
{
    const DamageCase& c = GetParam();
    const ResumeProgram& p = *c.program;
    e2e::ScanDir clean;
    e2e::ScanDir dir;
    for (const e2e::ScanDir* d : {&clean, &dir}) {
        MakeScan(*d, p, p.width, 40);
    }
    const Args args = Joined(c.options, {"--quiet"});
    const e2e::RunResult whole = clean.Run(p.name, args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(dir.Run(p.name, args).status, 0);
    if (!c.other.empty()) {
        const e2e::RunResult made =
            dir.Run(p.name, Joined(c.other, {"--quiet", "--log", "other.log"}));
        ASSERT_EQ(made.status, 0) << made.err;
        dir.Remove("other.log");
    }
    if (c.damage != nullptr) {
        c.damage(dir);
    }
    std::map<int, ino_t> inodes;
    for (int layer = 0; layer < kRows; ++layer) {
        inodes[layer] = Inode(dir, e2e::Format(c.output, layer));
    }
    const e2e::RunResult r = dir.Run(p.name, Joined(c.resumed, {"--resume"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\n" + std::string(p.name) + ": --resume: layers " + ListText(c.kept) +
                         " are complete; kept\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, whole.out);
    EXPECT_EQ(Files(dir), Files(clean));
    for (int layer = 0; layer < kRows; ++layer) {
        const bool kept = std::find(c.kept.begin(), c.kept.end(), layer) != c.kept.end();
        EXPECT_EQ(Inode(dir, e2e::Format(c.output, layer)) == inodes.at(layer), kept)
            << "layer " << layer;
    }
}

// sinobatch's centre table is asked for in either spelling.
const Args kRawCentres = {"--format", "raw", "--centres"};
const Args kRawCenters = {"--format", "raw", "--centers"};
const Args kTiffCentres = {"--format", "tiff", "--centres"};
const Args kTiffCenters = {"--format", "tiff", "--centers"};
const Args kRingsCentres = {"--format", "tiff", "--rings", "--centres"};
const Args kRingsCenters = {"--format", "tiff", "--rings", "--centers"};
const Args kRecon2 = {"--jobs", "2"};

Args Recon(const Args& options)
{
    return Joined(options, kRecon2);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, ResumeDamage,
    ::testing::Values(
        DamageCase{"sinobatch_summary_of_other_shots", &kBatch, kRawCentres, kRawCenters, {},
                   SummaryOfOtherShots, "s%04d.sin", {0, 1, 3, 4, 5}},
        DamageCase{"sinobatch_sinogram_cut_short", &kBatch, kRawCentres, kRawCenters, {},
                   SinogramCutShort, "s%04d.sin", {0, 1, 2, 3, 5}},
        DamageCase{"sinobatch_files_missing", &kBatch, kRawCentres, kRawCenters, {},
                   SummaryAndSinogramMissing, "s%04d.sin", {0, 2, 4, 5}},
        DamageCase{"sinobatch_tif_missing", &kBatch, kTiffCentres, kTiffCenters, {}, TifMissing,
                   "s%04d.tif", {1, 2, 3, 4, 5}},
        // A TIFF of an uncleaned run where the resumed run cleans.
        DamageCase{"sinobatch_tif_cleaned_otherwise", &kBatch, kRingsCentres, kRingsCenters,
                   {"--format", "tiff", "--layers", "2:3"}, nullptr, "s%04d.tif",
                   {0, 1, 4, 5}},
        DamageCase{"sinorecon_other_filter", &kRecon, kRecon2, kRecon2,
                   {"--filter", "hann", "--layers", "2:3"}, nullptr, "rec/recon_%04d.tif",
                   {0, 1, 4, 5}},
        DamageCase{"sinorecon_other_centre", &kRecon, Recon({"--centre", "31.5"}),
                   Recon({"--centre", "31.5"}), {"--centre", "30", "--layers", "3"}, nullptr,
                   "rec/recon_%04d.tif", {0, 1, 2, 4, 5}},
        DamageCase{"sinorecon_other_edition", &kRecon, Recon({"--centre", "31.5"}),
                   Recon({"--centre", "31.5"}),
                   {"--centre", "31.5", "--edition", "large", "--layers", "1:2"}, nullptr,
                   "rec/recon_%04d.tif", {0, 3, 4, 5}},
        DamageCase{"sinorecon_other_size", &kRecon, Recon({"--centre", "refined"}),
                   Recon({"--centre", "refined"}),
                   {"--centre", "refined", "--size", "32", "--layers", "0"}, nullptr,
                   "rec/recon_%04d.tif", {1, 2, 3, 4, 5}},
        DamageCase{"sinorecon_other_cleaning", &kRecon, Recon({"--rings"}), Recon({"--rings"}),
                   {"--layers", "5"}, nullptr, "rec/recon_%04d.tif", {0, 1, 2, 3, 4}},
        DamageCase{"sinorecon_cut_short", &kRecon, Recon({"--centre", "refined"}),
                   Recon({"--centre", "refined"}), {}, SliceCutShort, "rec/recon_%04d.tif",
                   {0, 1, 2, 3, 5}},
        DamageCase{"sinorecon_missing", &kRecon, kRecon2, kRecon2, {}, SliceMissing,
                   "rec/recon_%04d.tif", {0, 2, 3, 4, 5}},
        DamageCase{"sinorecon_not_a_tiff", &kRecon, Recon({"--centre", "31.5"}),
                   Recon({"--centre", "31.5"}), {}, NotATiff, "rec/recon_%04d.tif",
                   {0, 1, 3, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- HDF5 parts ----------------------------------------------------------------------

void PrintTo(const ResumeProgram* p, std::ostream* os)
{
    *os << p->name;
}

class ResumeHdf5 : public ::testing::TestWithParam<const ResumeProgram*> {};

std::string ProgramName(const ::testing::TestParamInfo<const ResumeProgram*>& info)
{
    return info.param->name;
}

// Task 0 of two complete, task 1 killed outright: resuming task 0 keeps its
// part whole (the same file); resuming task 1 makes its part again, as a
// clean run's.
TEST_P(ResumeHdf5, CompletePartIsKeptAndAKilledOneMadeAgain)
{
    const ResumeProgram& p = *GetParam();
    e2e::ScanDir clean;
    e2e::ScanDir dir;
    for (const e2e::ScanDir* d : {&clean, &dir}) {
        MakeScan(*d, p, p.width, 200);
    }
    auto task = [&](const char* share, const Args& more) {
        return Joined(Joined(p.hdf5, {share}), more);
    };
    for (const char* share : {"0/2", "1/2"}) {
        ASSERT_EQ(clean.Run(p.name, task(share, {"--quiet"})).status, 0);
    }
    ASSERT_EQ(dir.Run(p.name, task("0/2", {"--quiet"})).status, 0);
    // One block of the share's three layers, whose 300 warnings fill the pipe.
    ASSERT_EQ(e2e::StopWhenHeld(dir, p.name, task("1/2", {}), SIGKILL), 137);
    ASSERT_FALSE(dir.Exists(Part(p, 1)));

    const ino_t part0 = Inode(dir, Part(p, 0));
    const auto bytes0 = dir.Read(Part(p, 0));
    const e2e::RunResult r0 = dir.Run(p.name, task("0/2", {"--resume"}));
    EXPECT_EQ(r0.status, 0) << r0.err;
    EXPECT_NE(r0.err.find("\n" + std::string(p.name) + ": --resume: " + Part(p, 0) +
                          " is complete (layers 0:2); kept\n"),
              std::string::npos)
        << r0.err;
    EXPECT_EQ(Inode(dir, Part(p, 0)), part0);
    EXPECT_EQ(dir.Read(Part(p, 0)), bytes0);

    const e2e::RunResult r1 = dir.Run(p.name, task("1/2", {"--resume"}));
    EXPECT_EQ(r1.status, 0) << r1.err;
    EXPECT_EQ(r1.err.find("--resume: "), std::string::npos) << r1.err;
    for (const int part : {0, 1}) {
        p.expect_part_as_clean(dir.File(Part(p, part)), clean.File(Part(p, part)));
    }
    // Everything else, the layers' summaries of sinobatch among them, is
    // the clean run's.
    const Args parts = {Part(p, 0), Part(p, 1), "held.log", std::string(p.name) + ".log"};
    EXPECT_EQ(Files(dir, parts), Files(clean, parts));
    EXPECT_FALSE(AnyPartLeft(dir));
    EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
}

// One file of the whole range is made again whole: --resume without
// --split is refused, saying so, before anything is read or written.
TEST_P(ResumeHdf5, WithoutSplitIsRefused)
{
    const ResumeProgram& p = *GetParam();
    e2e::ScanDir dir;
    MakeScan(dir, p, p.width, 20);
    const auto before = Files(dir);
    const auto names = Listing(dir);
    const e2e::RunResult r = dir.Run(p.name, {"--format", "hdf5", "--resume"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(p.name) + ": --resume with --format hdf5 needs --split: a part " +
                         p.parts +
                         " is what is kept or made again, whole; one file of the whole range is "
                         "made again whole\nRun with --help for more information.\n");
    EXPECT_EQ(Files(dir), before);
    EXPECT_EQ(Listing(dir), names);
}

INSTANTIATE_TEST_SUITE_P(Programs, ResumeHdf5, ::testing::Values(&kBatch, &kRecon), ProgramName);

}  // namespace
