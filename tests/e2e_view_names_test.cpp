// sinoview's outputs named by default: one name per input and layer, in
// --output-dir when given; the American spellings; the arc an HDF5 file
// records; and the refusals of a bad --layer or command.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/disc_sinogram.h"
#include "tests/e2e_harness.h"
#include "imageio/hdf5_sinograms.h"
#include "recon/reconstruction.h"
#include "imageio/sinogram_input.h"
#include "imageio/tiff_writer.h"

namespace {

using e2e::RunResult;
using e2e::ScanDir;

// Rows are 40 pixels wide and 30 shots long; the centre 20.0 used below is the middle of a
// 40-pixel row.
constexpr int kWidth = 40;
constexpr int kShots = 30;

// The first disc value grows with the layer, so layers 3, 4 and 5 each get rows of their own. The
// doubles are narrowed to float because the HDF5 and TIFF writers below take float data.
std::vector<float> Values(int layer)
{
    const std::vector<double> rows =
        DiscSinogram({{2.0 + layer, -3, 7, 0.05}}, kWidth, kShots, 20.0);
    return std::vector<float>(rows.begin(), rows.end());
}

// sinobatch's file of layers 3 and 4 (centre 20), shots over `arc` degrees.
void WriteLayers(const ScanDir& dir, const std::string& name, double arc)
{
    // The run info declares layers 3 to 4, so the file holds exactly two layers;
    // BadLayerIsStatusTwo expects both "holds 2 layers" and "its layers are 3 to 4".
    Hdf5RunInfo info;
    info.width = kWidth;
    info.shots = kShots;
    info.first_layer = 3;
    info.last_layer = 4;
    info.arc_degrees = arc;
    Hdf5SinogramFile file;
    std::string error;
    // A fatal assertion in a void helper returns only from the helper, so the calling test goes on
    // after a failure here.
    ASSERT_TRUE(file.Create(dir.File(name), info, error)) << error;
    for (int layer = 3; layer <= 4; ++layer) {
        ASSERT_TRUE(file.WriteLayer(layer, Values(layer).data(), error)) << error;
        file.SetSummary(layer, {20.0, 0.0, 0.0});
    }
    // Complete comes only after both layers are written and given their summaries.
    ASSERT_TRUE(file.Complete(error)) << error;
}

void WriteScan(const ScanDir& dir)
{
    // The scan is an HDF5 file of layers 3 and 4 over a half turn, plus a one-layer TIFF s0005.tif
    // holding layer 5's values, with its text summary.
    WriteLayers(dir, "sinograms.h5", 180.0);
    FloatTiffWriter writer;
    std::string error;
    const std::vector<float> v = Values(5);
    ASSERT_TRUE(writer.Open(dir.File("s0005.tif"), kWidth, kShots, error)) << error;
    ASSERT_TRUE(writer.WriteRows(v.data(), kShots, error)) << error;
    ASSERT_TRUE(writer.Close(error)) << error;
    // The fourth line of the summary is 20, the same centre that WriteLayers records for its
    // layers.
    dir.WriteText("s0005.tmp", e2e::Format("%d\n%d\n0005\n20.000000\n0.5\n0.1\n", kWidth, kShots));
}

// Listing walks subdirectories too, and keeps every entry except TIFFs below the top level, as
// paths relative to the scan. After "centres s0005.tif" it gains "s0005_centres" and
// "s0005_centres/centres.png", but not the centre_*.tif trials inside.
std::set<std::string> Listing(const ScanDir& dir)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (e.path().extension() != ".tif" || e.path().parent_path() == dir.path()) {
            names.insert(std::filesystem::relative(e.path(), dir.path()).string());
        }
    }
    return names;
}

// This is a narrow trial range around the centre 20 with a small size, so that each centres run
// stays short.
const std::vector<std::string> kTrials = {"--from", "19.5", "--to", "20.5", "--size", "16"};

// args is taken by value, so With returns a new list and a case can append kTrials inline.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Every case runs in the same directory, one after another. After each run the listing must equal
// the earlier entries plus that command's one default name. A run that adds any other entry
// therefore fails, as does a name that clashes with another case's.
TEST(SinoviewNames, EveryLayerAndFormatHasItsOwnDefaultNames)
{
    const ScanDir dir;
    WriteScan(dir);
    struct Case {
        std::vector<std::string> args;
        std::string made;  // the new entry of the directory
    };
    const Case cases[] = {
        {{"sinogram", "sinograms.h5", "--layer", "3"}, "sinograms_0003.png"},
        {{"sinogram", "sinograms.h5", "--layer", "4"}, "sinograms_0004.png"},
        {{"slice", "sinograms.h5", "--layer", "3"}, "sinograms_0003_slice.png"},
        {{"slice", "sinograms.h5", "--layer", "4", "--rings"}, "sinograms_0004_slice_rings.png"},
        {With({"centres", "sinograms.h5", "--layer", "3"}, kTrials), "sinograms_0003_centres"},
        {{"sinogram", "s0005.tif"}, "s0005.png"},
        {{"sinogram", "s0005.tif", "--rings"}, "s0005_rings.png"},
        {{"sinogram", "s0005.tif", "--rings", "--rings-diff"}, "s0005_rings_diff.png"},
        {{"slice", "s0005.tif"}, "s0005_slice.png"},
        {With({"centres", "s0005.tif"}, kTrials), "s0005_centres"},
    };
    // The baseline holds only sinograms.h5, s0005.tif and s0005.tmp.
    std::set<std::string> want = Listing(dir);
    for (const Case& c : cases) {
        const RunResult r = dir.Run("sinoview", c.args);
        ASSERT_EQ(r.status, 0) << c.made << ": " << r.err;
        want.insert(c.made);
        // A centres run makes a directory whose centres.png Listing keeps, and its report names
        // the directory after " in ". Every other command's stdout starts with "<name>: ", which
        // is what rfind(…, 0) == 0 tests as a prefix.
        if (c.made.find("centres") != std::string::npos) {
            want.insert(c.made + "/centres.png");
            EXPECT_NE(r.out.find(" in " + c.made + ")\n"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.rfind(c.made + ": ", 0), 0u) << r.out;
        }
        EXPECT_EQ(Listing(dir), want) << c.made;
    }
}

// The output directory is given as a relative name, with a trailing slash, and as an absolute
// path. In the last case, -o overrides --output-dir, so here.png lands at the top level.
TEST(SinoviewNames, OutputDirTakesTheDefaultNamesAndOutputNamesAFileExactly)
{
    const ScanDir dir;
    WriteScan(dir);
    std::filesystem::create_directory(dir.File("out"));
    const auto before = dir.Read("s0005.tif");
    struct Case {
        std::vector<std::string> args;
        std::string made;
    };
    const Case cases[] = {
        {{"sinogram", "s0005.tif", "--output-dir", "out"}, "out/s0005.png"},
        {{"slice", "sinograms.h5", "--layer", "4", "--output-dir", "out/"},
         "out/sinograms_0004_slice.png"},
        {With({"centres", "s0005.tif", "--output-dir", dir.File("out")}, kTrials),
         "out/s0005_centres"},
        {{"slice", "s0005.tif", "--output-dir", "out", "-o", "here.png"}, "here.png"},
    };
    std::set<std::string> want = Listing(dir);
    for (const Case& c : cases) {
        const RunResult r = dir.Run("sinoview", c.args);
        ASSERT_EQ(r.status, 0) << c.made << ": " << r.err;
        EXPECT_EQ(r.err, "");
        want.insert(c.made);
        if (c.made.find("centres") != std::string::npos) {
            want.insert(c.made + "/centres.png");
        }
        EXPECT_EQ(Listing(dir), want) << c.made;
    }
    // Writing into out must leave the input TIFF byte for byte as it was.
    EXPECT_EQ(dir.Read("s0005.tif"), before);

    // A file: status 2, nothing written.
    std::set<std::string> now = Listing(dir);
    const RunResult file = dir.Run("sinoview", {"sinogram", "s0005.tif", "--output-dir", "here.png"});
    EXPECT_EQ(file.status, 2);
    EXPECT_EQ(file.err, "sinoview: --output-dir here.png is not a directory\n");
    EXPECT_EQ(Listing(dir), now);

    // A directory that is not there is made, with its parents, and said
    // where the pictures are named.
    const RunResult made = dir.Run("sinoview", {"sinogram", "s0005.tif", "--output-dir", "new/sub"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out.rfind("created new/sub\nnew/sub/s0005.png: ", 0), 0u) << made.out;
    EXPECT_EQ(made.err, "");
    // Listing keeps directories, so both new and new/sub appear next to the picture.
    now.insert({"new", "new/sub", "new/sub/s0005.png"});
    EXPECT_EQ(Listing(dir), now);
}

TEST(SinoviewNames, AmericanSpellingsDoTheSame)
{
    const ScanDir dir;
    WriteScan(dir);
    const RunResult centre = dir.Run("sinoview", {"centre", "s0005.tif"});
    const RunResult center = dir.Run("sinoview", {"center", "s0005.tif"});
    ASSERT_EQ(centre.status, 0) << centre.err;
    EXPECT_EQ(center.status, 0);
    EXPECT_EQ(center.out, centre.out);
    EXPECT_EQ(center.err, centre.err);

    // The two runs write to a and b, so their reports can differ only in the directory named after
    // the last " in "; the text before it must match.
    const RunResult centres =
        dir.Run("sinoview", With({"centres", "s0005.tif", "-o", "a"}, kTrials));
    const RunResult centers =
        dir.Run("sinoview", With({"centers", "s0005.tif", "-o", "b"}, kTrials));
    ASSERT_EQ(centres.status, 0) << centres.err;
    EXPECT_EQ(centers.status, 0);
    EXPECT_EQ(centers.out.substr(0, centers.out.rfind(" in ")),
              centres.out.substr(0, centres.out.rfind(" in ")));
    // The trial at 19.50 is named with a centre padded to seven characters, and must be the same
    // bytes under either spelling.
    EXPECT_EQ(dir.Read("b/centre_0019.50.tif"), dir.Read("a/centre_0019.50.tif"));

    // --centre and --center must give byte-identical TIFF and PNG outputs.
    const RunResult british =
        dir.Run("sinoview", {"slice", "s0005.tif", "--centre", "19.75", "--tiff", "gb.tif", "-o", "gb.png"});
    const RunResult american =
        dir.Run("sinoview", {"slice", "s0005.tif", "--center", "19.75", "--tiff", "us.tif", "-o", "us.png"});
    ASSERT_EQ(british.status, 0) << british.err;
    EXPECT_EQ(american.status, 0) << american.err;
    EXPECT_EQ(dir.Read("us.tif"), dir.Read("gb.tif"));
    EXPECT_EQ(dir.Read("us.png"), dir.Read("gb.png"));
}

TEST(SinoviewNames, UnknownCommandListsEveryCommand)
{
    const ScanDir dir;
    // Both words are near misses of real commands. x.sin is never written, and stdout stays empty.
    for (const char* word : {"slices", "centrs"}) {
        const RunResult r = dir.Run("sinoview", {word, "x.sin"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("sinoview: unknown command '") + word +
                             "'; the commands are sinogram, slice, centres (or centers), "
                             "centre (or center) and volume\n");
    }
}

TEST(SinoviewNames, BadLayerIsStatusTwo)
{
    const ScanDir dir;
    WriteScan(dir);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The three refusals are: an HDF5 file of two layers with no --layer, a layer outside 3 to 4,
    // and --layer given for a TIFF.
    const Case cases[] = {
        {{"slice", "sinograms.h5"},
         "sinoview: sinograms.h5 holds 2 layers; choose one with --layer L\n"},
        {{"sinogram", "sinograms.h5", "--layer", "7"},
         "sinoview: sinograms.h5 holds no layer 7 (its layers are 3 to 4)\n"},
        {{"centre", "s0005.tif", "--layer", "5"},
         "sinoview: --layer applies to HDF5 files only, not to s0005.tif\n"},
    };
    const std::set<std::string> before = Listing(dir);
    for (const Case& c : cases) {
        const RunResult r = dir.Run("sinoview", c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // None of the refused runs may leave any file behind.
    EXPECT_EQ(Listing(dir), before);
}

TEST(SinoviewNames, ArcRecordedInTheFileIsTheOneUsed)
{
    const ScanDir dir;
    // This file records a full turn; the run below gives no --arc.
    WriteLayers(dir, "turn.h5", 360.0);
    const RunResult r = dir.Run("sinoview", {"slice", "turn.h5", "--layer", "3", "--tiff", "t.tif",
                                             "--jobs", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The test loads the same layer through the library the tool uses, so the expected slice is
    // built from identical rows.
    SinogramInputOptions options;
    options.layer = 3;
    SinogramInput input;
    std::string error;
    ASSERT_EQ(LoadSinogramInput(dir.File("turn.h5"), options, input, error),
              SinogramInputFault::kNone)
        << error;
    ReconSettings s;
    s.width = kWidth;
    s.shots = kShots;
    // The slice is as wide as the row; the exact comparison below needs the run's slice to have
    // this size.
    s.size = kWidth;
    s.arc_degrees = 360.0;
    std::vector<float> want;
    ASSERT_TRUE(ReconstructOnce(s, input.rows.data(), 20.0, 2, want, error)) << error;
    int w = 0;
    int h = 0;
    std::vector<float> got;
    ASSERT_TRUE(ReadFloatTiff(dir.File("t.tif"), w, h, got, error)) << error;
    // Floats are compared exactly, so the run must use the recorded 360 degrees with the same
    // settings.
    EXPECT_EQ(got, want);
    // And not the half turn of a file that records none.
    s.arc_degrees = 180.0;
    std::vector<float> half;
    ASSERT_TRUE(ReconstructOnce(s, input.rows.data(), 20.0, 2, half, error)) << error;
    EXPECT_NE(got, half);

    // An --arc that contradicts the file is refused with status 2 before any picture is written.
    const RunResult given = dir.Run("sinoview", {"slice", "turn.h5", "--layer", "3", "--arc",
                                                 "180", "-o", "x.png"});
    EXPECT_EQ(given.status, 2);
    EXPECT_EQ(given.out, "");
    EXPECT_EQ(given.err, "sinoview: --arc 180 disagrees with turn.h5, whose angles span 360 "
                         "degrees; leave --arc out\n");
    EXPECT_FALSE(dir.Exists("x.png"));
}

}  // namespace
