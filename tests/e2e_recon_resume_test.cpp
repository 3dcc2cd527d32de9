// sinorecon --resume: after a run stopped by SIGINT or killed outright, or
// whose slices were damaged or made otherwise since, the complete slices
// of this run's options are kept untouched and only the others are made, so
// that rec/ (or the volume part) ends as a clean run's.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "tests/hdf5_probe.h"
#include "tests/held_log.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 6;

std::string Slice(int layer)
{
    return e2e::Format("rec/recon_%04d.tif", layer);
}

// Every second shot has a black pixel in every row: each layer logs a
// warning per such shot.
void MakeScan(const e2e::ScanDir& dir, int width, int shots)
{
    const e2e::RunResult r =
        dir.Run("makescan", {".", "--width", std::to_string(width), "--rows",
                             std::to_string(kRows), "--shots", std::to_string(shots),
                             "--i0-every", "20", "--seed", "13", "--axis-offset", "1.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    e2e::BlackenEverySecondShot(dir, kRows, width);
}

// Every file under the directory with its bytes, but the lock files of
// runs that ended and `skip`.
std::map<std::string, std::string> Files(const e2e::ScanDir& dir,
                                         const std::vector<std::string>& skip = {})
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

ino_t Inode(const e2e::ScanDir& dir, const std::string& name)
{
    struct stat info {};
    return ::stat(dir.File(name).c_str(), &info) == 0 ? info.st_ino : 0;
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

// A --memory that gives blocks of two layers on one job: the least the run
// takes (from its refusal of less) and one and a half layers' rows more.
std::string TwoLayerBlocks(const e2e::ScanDir& dir, const std::vector<std::string>& args,
                           int width)
{
    std::vector<std::string> asked = args;
    asked.insert(asked.end(), {"--quiet", "--jobs", "1", "--memory", "1"});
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

using e2e::StopCase;

class ReconResume : public ::testing::TestWithParam<StopCase> {};

// Stopped after its first block, then resumed: the slices left complete are
// named and kept (the same files, not written again), the others made, and
// rec/ is a clean run's, byte for byte, its table included.
TEST_P(ReconResume, AfterAStopEndsAsACleanRun)
{
    const StopCase& c = GetParam();
    constexpr int kWidth = 256;
    e2e::ScanDir clean;
    e2e::ScanDir dir;
    for (const e2e::ScanDir* d : {&clean, &dir}) {
        MakeScan(*d, kWidth, 200);
    }
    // Refined centres: no first pass, and the table takes the kept layers'
    // centres from their slices.
    const std::vector<std::string> common = {"--size", "32", "--centre", "refined"};
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--jobs", "1", "--memory", TwoLayerBlocks(dir, common, kWidth)});
    std::vector<std::string> plain = args;
    plain.push_back("--quiet");
    const e2e::RunResult whole = clean.Run("sinorecon", plain);
    ASSERT_EQ(whole.status, 0) << whole.err;

    ASSERT_EQ(e2e::StopWhenHeld(dir, "sinorecon", args, c.signal), c.status);

    std::vector<int> kept;
    std::map<int, ino_t> inodes;
    for (int layer = 0; layer < kRows; ++layer) {
        if (dir.Exists(Slice(layer))) {
            kept.push_back(layer);
            inodes[layer] = Inode(dir, Slice(layer));
        }
    }
    ASSERT_FALSE(kept.empty());
    ASSERT_LT(kept.size(), static_cast<size_t>(kRows));
    ASSERT_FALSE(dir.Exists("rec/centres.csv"));

    std::vector<std::string> again = args;
    again.insert(again.end(), {"--resume", "--log", "sinorecon.log"});
    const e2e::RunResult r = dir.Run("sinorecon", again);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<int> made;
    for (int layer = 0; layer < kRows; ++layer) {
        if (std::find(kept.begin(), kept.end(), layer) == kept.end()) {
            made.push_back(layer);
        }
    }
    const std::regex err(
        " nshot = 200, NI0 = 11, total = 213 \n"
        "(sinorecon: removed [0-9]+ unfinished files? of an earlier run: [^\n]*\n)?"
        "sinorecon: --resume: layers " + ListText(kept) + " are complete; kept\n"
        "sinorecon: layers 0:5 in 3 blocks of up to 2, 1 job; 214 images, [0-9.]+ KiB of rows "
        "per layer\n"
        "(sinorecon: block [1-3]/3, layers [0-9]:[0-9]: [^\n]*\n){3}"
        "sinorecon: " + std::to_string(kRows - kept.size()) + " layers \\(" + ListText(made) +
        "\\) made in [0-9.]+ s; " + std::to_string(kept.size()) + " kept\n");
    EXPECT_TRUE(std::regex_match(r.err, err)) << r.err;
    // The blocks' lines count the layers made and those kept apart.
    EXPECT_NE(r.err.find(" kept, 0 failed"), std::string::npos)
        << r.err;
    // The clean run's lines of the centre and of black rows, but that the
    // earlier log was a pipe: the kept layers' black rows are not known again.
    std::string out = whole.out;
    for (const int layer : kept) {
        const std::string line =
            e2e::Format("s%04d: 100 black rows (warnings in sinorecon.log)\n", layer);
        const size_t at = out.find(line);
        ASSERT_NE(at, std::string::npos) << whole.out;
        out.erase(at, line.size());
    }
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(Files(dir, {"held.log", "sinorecon.log"}), Files(clean, {"sinorecon.log"}));
    for (const auto& [layer, inode] : inodes) {
        EXPECT_EQ(Inode(dir, Slice(layer)), inode) << "layer " << layer << " made again";
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, ReconResume,
                         ::testing::Values(StopCase{"SIGINT", SIGINT, 130},
                                           StopCase{"SIGKILL", SIGKILL, 137}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DamageCase {
    const char* name;
    std::vector<std::string> options;  // of the run and its resumption
    // What befell the complete run's files: another run's slices over some
    // of them (`other`, with its own log), or damage by `damage`.
    std::vector<std::string> other;
    void (*damage)(const e2e::ScanDir&);
    std::vector<int> kept;  // the layers whose slices are kept
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

void CutShort(const e2e::ScanDir& dir)
{
    std::vector<uint8_t> bytes = *dir.Read(Slice(4));
    bytes.resize(bytes.size() - 300);
    dir.WriteBytes(Slice(4), bytes);
}

void Missing(const e2e::ScanDir& dir)
{
    dir.Remove(Slice(1));
}

// A final name that holds no image, and a temporary beside it.
void NotATiff(const e2e::ScanDir& dir)
{
    dir.WriteText(Slice(2), "not a slice\n");
    dir.WriteText(Slice(2) + ".part", "half a slice\n");
}

class ReconResumeDamage : public ::testing::TestWithParam<DamageCase> {};

// A complete run, then some slices made otherwise or damaged: those are
// made again, the others kept as they are; rec/ and the log are the clean
// run's, the kept layers' warnings taken from the earlier log and their
// centres from their slices.
TEST_P(ReconResumeDamage, SlicesNotOfThisRunAreMadeAgain)
{
    const DamageCase& c = GetParam();
    e2e::ScanDir clean;
    e2e::ScanDir dir;
    for (const e2e::ScanDir* d : {&clean, &dir}) {
        MakeScan(*d, 64, 40);
    }
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--quiet", "--jobs", "2"});
    ASSERT_EQ(clean.Run("sinorecon", args).status, 0);
    ASSERT_EQ(dir.Run("sinorecon", args).status, 0);
    if (!c.other.empty()) {
        std::vector<std::string> other = c.other;
        other.insert(other.end(), {"--quiet", "--log", "other.log"});
        const e2e::RunResult made = dir.Run("sinorecon", other);
        ASSERT_EQ(made.status, 0) << made.err;
        dir.Remove("other.log");
    }
    if (c.damage != nullptr) {
        c.damage(dir);
    }
    std::map<int, ino_t> inodes;
    for (int layer = 0; layer < kRows; ++layer) {
        inodes[layer] = Inode(dir, Slice(layer));
    }
    args.erase(std::find(args.begin(), args.end(), "--quiet"));
    args.push_back("--resume");
    const e2e::RunResult r = dir.Run("sinorecon", args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\nsinorecon: --resume: layers " + ListText(c.kept) +
                         " are complete; kept\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Files(dir), Files(clean));
    // The kept ones are the very files; the others were made anew.
    for (int layer = 0; layer < kRows; ++layer) {
        const bool kept = std::find(c.kept.begin(), c.kept.end(), layer) != c.kept.end();
        EXPECT_EQ(Inode(dir, Slice(layer)) == inodes.at(layer), kept) << "layer " << layer;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, ReconResumeDamage,
    ::testing::Values(
        DamageCase{"other_filter", {}, {"--filter", "hann", "--layers", "2:3"}, nullptr,
                   {0, 1, 4, 5}},
        DamageCase{"other_centre", {"--centre", "31.5"}, {"--centre", "30", "--layers", "3"},
                   nullptr, {0, 1, 2, 4, 5}},
        DamageCase{"other_edition", {"--centre", "31.5"},
                   {"--centre", "31.5", "--edition", "large", "--layers", "1:2"}, nullptr,
                   {0, 3, 4, 5}},
        DamageCase{"other_size", {"--centre", "refined"}, {"--centre", "refined", "--size", "32",
                                                           "--layers", "0"},
                   nullptr, {1, 2, 3, 4, 5}},
        DamageCase{"other_cleaning", {"--rings"}, {"--layers", "5"}, nullptr, {0, 1, 2, 3, 4}},
        DamageCase{"cut_short", {"--centre", "refined"}, {}, CutShort, {0, 1, 2, 3, 5}},
        DamageCase{"missing", {}, {}, Missing, {0, 2, 3, 4, 5}},
        DamageCase{"not_a_tiff", {"--centre", "31.5"}, {}, NotATiff, {0, 1, 3, 4, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a reader sees of a volume part, but its command line.
struct VolumeView {
    std::optional<std::vector<float>> data;
    std::optional<std::vector<int>> layer;
    std::optional<std::vector<double>> centre;
    std::vector<std::optional<int>> ints;
    std::vector<std::optional<std::string>> strings;
    bool operator==(const VolumeView&) const = default;
};

VolumeView ViewOf(const std::string& file)
{
    const std::string g = "/process/sinorecon";
    VolumeView v{h5probe::ReadFloats(file, "/exchange/data"), h5probe::ReadInts(file, g + "/layer"),
                 h5probe::ReadDoubles(file, g + "/centre"), {}, {}};
    for (const char* name : {"size", "split_index", "split_count", "complete"}) {
        v.ints.push_back(h5probe::IntAttribute(file, g, name));
    }
    for (const char* name : {"version", "method", "filter", "centre_mode", "rings"}) {
        v.strings.push_back(h5probe::StringAttribute(file, g, name));
    }
    return v;
}

// Task 0 of two complete, task 1 killed outright: resuming task 0 keeps
// its part whole (the same file); resuming task 1 makes its part again, as
// a clean run's; a complete part of another --filter is made again too.
TEST(ReconResumeHdf5, CompletePartIsKeptWholeAnyOtherMadeAgain)
{
    e2e::ScanDir clean;
    e2e::ScanDir dir;
    for (const e2e::ScanDir* d : {&clean, &dir}) {
        MakeScan(*d, 64, 200);
    }
    // One block of the share's three layers, whose 300 warnings fill the pipe.
    const std::vector<std::string> args = {"--format", "hdf5", "--size", "32", "--split"};
    auto task = [&](const char* share, std::vector<std::string> more) {
        std::vector<std::string> a = args;
        a.push_back(share);
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    for (const char* share : {"0/2", "1/2"}) {
        ASSERT_EQ(clean.Run("sinorecon", task(share, {"--quiet"})).status, 0);
    }
    ASSERT_EQ(dir.Run("sinorecon", task("0/2", {"--quiet"})).status, 0);
    ASSERT_EQ(e2e::StopWhenHeld(dir, "sinorecon", task("1/2", {}), SIGKILL), 137);
    ASSERT_FALSE(dir.Exists("volume.1-of-2.h5"));

    const ino_t part0 = Inode(dir, "volume.0-of-2.h5");
    const auto bytes0 = dir.Read("volume.0-of-2.h5");
    const e2e::RunResult r0 = dir.Run("sinorecon", task("0/2", {"--resume"}));
    EXPECT_EQ(r0.status, 0) << r0.err;
    EXPECT_NE(r0.err.find("\nsinorecon: --resume: volume.0-of-2.h5 is complete (layers 0:2); "
                          "kept\n"),
              std::string::npos)
        << r0.err;
    EXPECT_EQ(Inode(dir, "volume.0-of-2.h5"), part0);
    EXPECT_EQ(dir.Read("volume.0-of-2.h5"), bytes0);

    const e2e::RunResult r1 = dir.Run("sinorecon", task("1/2", {"--resume"}));
    EXPECT_EQ(r1.status, 0) << r1.err;
    EXPECT_EQ(r1.err.find("--resume: "), std::string::npos) << r1.err;
    for (const char* part : {"volume.0-of-2.h5", "volume.1-of-2.h5"}) {
        const VolumeView made = ViewOf(dir.File(part));
        EXPECT_TRUE(made == ViewOf(clean.File(part))) << part;
        EXPECT_TRUE(made.data.has_value() && made.ints.back() == 1) << part;
    }

    // A complete part of another filter is no part of this run.
    ASSERT_EQ(dir.Run("sinorecon", task("1/2", {"--quiet", "--filter", "hann"})).status, 0);
    ASSERT_FALSE(ViewOf(dir.File("volume.1-of-2.h5")) == ViewOf(clean.File("volume.1-of-2.h5")));
    const e2e::RunResult other = dir.Run("sinorecon", task("1/2", {"--resume"}));
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.err.find("--resume: "), std::string::npos) << other.err;
    EXPECT_TRUE(ViewOf(dir.File("volume.1-of-2.h5")) == ViewOf(clean.File("volume.1-of-2.h5")));
    EXPECT_EQ(e2e::HiddenEntries(dir), std::vector<std::string>{});
}

// Parts written with --compress: each part holds a plain run's values
// through shuffle and deflate; --resume keeps a complete compressed part
// when asked for one, and makes it again when asked for a plain one (the
// file is not what the command asks for); merge joins compressed parts.
TEST(ReconResumeHdf5, CompressedPartsAreKeptOnlyForCompressionAndMerge)
{
    e2e::ScanDir clean;
    e2e::ScanDir dir;
    for (const e2e::ScanDir* d : {&clean, &dir}) {
        MakeScan(*d, 64, 200);
    }
    auto task = [](const char* share, std::vector<std::string> more) {
        std::vector<std::string> a = {"--format", "hdf5", "--size", "32", "--split", share};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    for (const char* share : {"0/2", "1/2"}) {
        ASSERT_EQ(clean.Run("sinorecon", task(share, {"--quiet"})).status, 0);
        const e2e::RunResult r = dir.Run("sinorecon", task(share, {"--quiet", "--compress"}));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::vector<H5Z_filter_t> deflated = {H5Z_FILTER_SHUFFLE, H5Z_FILTER_DEFLATE};
    for (const char* part : {"volume.0-of-2.h5", "volume.1-of-2.h5"}) {
        EXPECT_EQ(h5probe::Describe(dir.File(part), "/exchange/data").filters, deflated) << part;
        EXPECT_TRUE(ViewOf(dir.File(part)) == ViewOf(clean.File(part))) << part;
    }

    const auto bytes0 = dir.Read("volume.0-of-2.h5");
    const e2e::RunResult kept =
        dir.Run("sinorecon", task("0/2", {"--compress", "--resume", "--log", "resume.log"}));
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(kept.err.find("--resume: volume.0-of-2.h5 is complete (layers 0:2); kept\n"),
              std::string::npos)
        << kept.err;
    EXPECT_EQ(dir.Read("volume.0-of-2.h5"), bytes0);

    const e2e::RunResult merged = dir.Run("sinorecon", {"merge"});
    ASSERT_EQ(merged.status, 0) << merged.err;
    ASSERT_EQ(clean.Run("sinorecon", {"merge"}).status, 0);
    const auto values = h5probe::ReadFloats(dir.File("volume.h5"), "/exchange/data");
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values, h5probe::ReadFloats(clean.File("volume.h5"), "/exchange/data"));
    EXPECT_EQ(values->size(), 6u * 32 * 32);

    // Asked for a plain part, the compressed one is made again, plain.
    const e2e::RunResult plain =
        dir.Run("sinorecon", task("1/2", {"--resume", "--log", "resume.log"}));
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("--resume: "), std::string::npos) << plain.err;
    EXPECT_EQ(h5probe::Describe(dir.File("volume.1-of-2.h5"), "/exchange/data").filters,
              std::vector<H5Z_filter_t>{});
    EXPECT_TRUE(ViewOf(dir.File("volume.1-of-2.h5")) == ViewOf(clean.File("volume.1-of-2.h5")));
}

// One volume of the whole range is made again whole, and sinogram files
// are no scan to resume: both refused before anything is read or written.
TEST(ReconResumeRefusals, Hdf5WithoutSplitAndSinogramFiles)
{
    e2e::ScanDir dir;
    MakeScan(dir, 64, 20);
    ASSERT_EQ(dir.Run("sinobatch", {"--quiet", "--layers", "2"}).status, 0);
    const auto before = Files(dir);
    const e2e::RunResult hdf5 = dir.Run("sinorecon", {"--format", "hdf5", "--resume"});
    EXPECT_EQ(hdf5.status, 2);
    EXPECT_EQ(hdf5.out, "");
    EXPECT_EQ(hdf5.err, "sinorecon: --resume with --format hdf5 needs --split: a part "
                        "volume.I-of-N.h5 is what is kept or made again, whole; one file of the "
                        "whole range is made again whole\nRun with --help for more "
                        "information.\n");
    const e2e::RunResult files = dir.Run("sinorecon", {"--resume", "s0002.sin"});
    EXPECT_EQ(files.status, 2);
    EXPECT_EQ(files.out, "");
    EXPECT_EQ(files.err, "sinorecon: --resume applies to a run from the scan, not to sinogram "
                         "files\nRun with --help for more information.\n");
    EXPECT_EQ(Files(dir), before);
    EXPECT_FALSE(dir.Exists("rec"));
}

}  // namespace
