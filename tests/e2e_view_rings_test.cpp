// sinoview --rings end to end: every command cleans the sinogram before it
// is used, the pictures of the cleaned sinogram and of what was removed
// take names of their own, a slice's TIFF says how it was made, and bad
// values of the expert options are refused naming the option.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recon/centre_estimate.h"
#include "tests/disc_sinogram.h"
#include "tests/e2e_harness.h"
#include "imageio/grey_image.h"
#include "imageio/png_writer.h"
#include "recon/reconstruction.h"
#include "recon/rings/remove_rings.h"
#include "core/sinotools_version.h"
#include "imageio/tiff_writer.h"

namespace {

using e2e::RunResult;
using e2e::ScanDir;

// The rows are 96 pixels over 120 shots, with the axis at 47.
constexpr int kWidth = 96;
constexpr int kShots = 120;
constexpr double kCentre = 47.0;

// Discs with noise: what a clean detector gives.
std::vector<double> Truth()
{
    // The noise uses a fixed seed, so every call returns the same rows. That lets the tests
    // rebuild exactly what the run should produce.
    std::vector<double> rows = DiscSinogram(
        {{5, -4, 30, 0.01}, {-12, 10, 8, 0.04}, {14, 12, 5, 0.06}}, kWidth, kShots, kCentre);
    AddNoise(rows, 0.002, 7);
    return rows;
}

// The same with columns that read too high or too low on every shot, and
// one NaN: rings about the axis in a slice.
std::vector<double> Striped()
{
    std::vector<double> rows = Truth();
    // Rows are stored shot-major, so column c of shot k sits at k * kWidth + c. A constant offset
    // on each of the four columns, on every shot, is what makes the rings.
    for (const auto& [column, offset] : {std::pair{30, 0.4}, {52, -0.3}, {61, 0.25}, {70, 0.5}}) {
        for (int k = 0; k < kShots; ++k) {
            rows[static_cast<size_t>(k) * kWidth + column] += offset;
        }
    }
    // The single NaN, at shot 17 and column 40, is why the warnings below count one column and one
    // value.
    rows[static_cast<size_t>(17) * kWidth + 40] = std::nan("");
    return rows;
}

// rows is a copy, so RemoveRings cleans it in place with a fresh workspace and leaves the caller's
// vector untouched.
std::vector<double> Cleaned(std::vector<double> rows, const RingOptions& options)
{
    RingWorkspace workspace;
    RemoveRings(rows.data(), kShots, kWidth, options, workspace);
    return rows;
}

// These are the default stage settings, enabled; a bare --rings is expected to match them exactly.
RingOptions On()
{
    RingOptions o;
    o.enabled = true;
    return o;
}

// The raw doubles go next to a summary whose fourth line is kCentre printed by %f, 47.000000.
void WriteScan(const ScanDir& dir, const std::vector<double>& rows)
{
    dir.WriteBytes("s0006.sin", e2e::DoubleBytes(rows));
    dir.WriteText("s0006.tmp", e2e::Format("%d\n%d\n0006\n%f\n0.5\n0.1\n", kWidth, kShots, kCentre));
}

// This slice is the same size as the row and uses the default arc. EXPECT rather than ASSERT means
// a failure returns whatever is in slice, and the caller's comparison then fails too.
std::vector<float> Slice(const std::vector<double>& rows, double centre)
{
    ReconSettings s;
    s.width = kWidth;
    s.shots = kShots;
    s.size = kWidth;
    std::vector<float> slice;
    std::string error;
    EXPECT_TRUE(ReconstructOnce(s, rows.data(), centre, 2, slice, error)) << error;
    return slice;
}

// Width and height are dropped; only the values are compared.
std::vector<float> ReadTiff(const std::string& path)
{
    int w = 0;
    int h = 0;
    std::vector<float> values;
    std::string error;
    EXPECT_TRUE(ReadFloatTiff(path, w, h, values, error)) << error;
    return values;
}

std::vector<uint8_t> ReadPng(const std::string& path)
{
    int w = 0;
    int h = 0;
    std::vector<uint8_t> grey;
    std::string error;
    EXPECT_TRUE(ReadGreyPng(path, w, h, grey, error)) << error;
    return grey;
}

// Unlike the names test, this listing is flat and takes bare names, directories included.
std::set<std::string> Listing(const ScanDir& dir)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// The mean runs over a's length, so b must hold at least as many values.
double RootMeanSquare(const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        sum += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    }
    return std::sqrt(sum / static_cast<double>(a.size()));
}

TEST(SinoviewRings, SliceOfTheCleanedSinogramUnderItsOwnName)
{
    const ScanDir dir;
    WriteScan(dir, Striped());
    const RunResult r =
        dir.Run("sinoview", {"slice", "s0006.sin", "--rings", "--tiff", "s.tif", "--jobs", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The NaN column is filled before cleaning, and the run reports it once on stderr.
    EXPECT_EQ(r.err, "sinoview: warning: s0006.sin: 1 columns with non-finite values filled "
                     "from their neighbours\n");
    // The expected slice is rebuilt in process from the striped rows cleaned with On(), and the
    // TIFF must match it exactly.
    const std::vector<float> want = Slice(Cleaned(Striped(), On()), kCentre);
    EXPECT_EQ(ReadTiff(dir.File("s.tif")), want);
    // A --rings slice makes only its own picture name; no plain s0006_slice.png appears.
    EXPECT_EQ(Listing(dir),
              (std::set<std::string>{"s0006.sin", "s0006.tmp", "s.tif", "s0006_slice_rings.png"}));
    // The size 96 comes from the row width, and the centre 47.00 from the summary.
    EXPECT_EQ(r.out.rfind("s0006_slice_rings.png: 96 x 96 slice at centre 47.00, ", 0), 0u)
        << r.out;

    // The rings are gone: the cleaned slice lies far closer to the slice of
    // the clean detector than the plain one does.
    const RunResult plain = dir.Run("sinoview", {"slice", "s0006.sin", "--tiff", "p.tif"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(dir.Exists("s0006_slice.png"));
    const std::vector<float> truth = Slice(Truth(), kCentre);
    const double cleaned_error = RootMeanSquare(ReadTiff(dir.File("s.tif")), truth);
    const double plain_error = RootMeanSquare(ReadTiff(dir.File("p.tif")), truth);
    // The cleaned slice's error must be under half the plain one's: a plain error of 0.1 requires
    // a cleaned error below 0.05.
    EXPECT_LT(cleaned_error * 2, plain_error) << cleaned_error << " vs " << plain_error;
}

TEST(SinoviewRings, TiffSaysHowTheSliceWasMade)
{
    const ScanDir dir;
    WriteScan(dir, Truth());
    struct Case {
        std::vector<std::string> options;
        std::string says;  // the lines after size
    };
    // The second case lists only the stages left on, dead and sorting, after --rings-no-large;
    // --rings-small 7 shows as the small window.
    const Case cases[] = {
        {{}, "method: fast\nfilter: ramp\nsize: 96\narc: 180 degrees\noutside the circle: 0\n"
             "stripe removal: none\n"},
        {{"--method", "direct", "--filter", "hann", "--outside", "keep", "--rings",
          "--rings-small", "7", "--rings-no-large"},
         "method: direct\nfilter: hann\nsize: 96\narc: 180 degrees\noutside the circle: kept\n"
         "stripe removal: dead, sorting; threshold 3, large window 15 columns; small window 7 "
         "columns\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"slice", "s0006.sin", "--centre", "47.25", "--tiff",
                                         "d.tif", "-o", "d.png"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = dir.Run("sinoview", args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string description;
        {
            // The tag as any TIFF reader finds it.
            const std::optional<std::vector<uint8_t>> bytes = dir.Read("d.tif");
            ASSERT_TRUE(bytes.has_value());
            const std::string text(bytes->begin(), bytes->end());
            const size_t at = text.find("sinoview slice\n");
            ASSERT_NE(at, std::string::npos);
            description = text.substr(at, text.find('\0', at) - at);
        }
        // Layer 6 comes from the scan's name and summary, and the centre is the given 47.25
        // printed with six decimals.
        EXPECT_EQ(description, "sinoview slice\nlayer: 6\ncentre: 47.250000 px\n" + c.says +
                                   "version: sinoview " SINOTOOLS_VERSION "\n");
    }
}

TEST(SinoviewRings, SinogramPicturesOfTheCleanedAndTheRemoved)
{
    const ScanDir dir;
    WriteScan(dir, Striped());
    const std::vector<double> original = Striped();
    const std::vector<double> cleaned = Cleaned(original, On());
    // At shot 17 and column 40, NaN minus its filled value stays NaN, so the difference picture
    // warns of one value drawn black.
    std::vector<double> removed(original.size());
    for (size_t i = 0; i < original.size(); ++i) {
        removed[i] = original[i] - cleaned[i];
    }
    struct Case {
        std::vector<std::string> options;
        const char* name;
        const std::vector<double>* values;
        const char* err;
    };
    const Case cases[] = {
        {{}, "s0006.png", &original,
         "sinoview: warning: s0006.sin: 1 non-finite values drawn black\n"},
        {{"--rings"}, "s0006_rings.png", &cleaned,
         "sinoview: warning: s0006.sin: 1 columns with non-finite values filled from their "
         "neighbours\n"},
        {{"--rings", "--rings-diff"}, "s0006_rings_diff.png", &removed,
         "sinoview: warning: s0006.sin: 1 columns with non-finite values filled from their "
         "neighbours\nsinoview: warning: s0006.sin: 1 non-finite values drawn black\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"sinogram", "s0006.sin"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = dir.Run("sinoview", args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        long long nonfinite = 0;
        // The expected stdout range and grey pixels are computed from the same values the picture
        // should show.
        const GreyRange range = PercentileRange(*c.values, nonfinite);
        EXPECT_EQ(r.out, e2e::Format("%s: 96 x 120 pixels, black at %g, white at %g\n", c.name,
                                     range.low, range.high));
        EXPECT_EQ(ReadPng(dir.File(c.name)), ToGrey(*c.values, range)) << c.name;
    }
    // Each its own file: the plain picture is still the plain sinogram's.
    long long nonfinite = 0;
    EXPECT_EQ(ReadPng(dir.File("s0006.png")),
              ToGrey(original, PercentileRange(original, nonfinite)));
}

TEST(SinoviewRings, CentreIsEstimatedOnTheCleanedSinogram)
{
    const ScanDir dir;
    WriteScan(dir, Striped());
    const RunResult r = dir.Run("sinoview", {"centre", "s0006.sin", "--rings"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<double> cleaned = Cleaned(Striped(), On());
    CentreEstimate e;
    std::string error;
    // The estimate runs on the cleaned rows over a half turn with the default range; the run's
    // first stdout line must print this centre to two decimals.
    ASSERT_TRUE(EstimateCentre({cleaned.data(), kWidth, kShots, 180.0},
                               DefaultCentreRange(kWidth), e, error))
        << error;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), e2e::Format("centre %.2f", e.centre));
    // This also checks that the estimate on cleaned rows lands near the true axis.
    EXPECT_NEAR(e.centre, kCentre, 0.25);
}

TEST(SinoviewRings, CentresTrialsOfTheCleanedSinogramInTheirOwnDirectory)
{
    const ScanDir dir;
    WriteScan(dir, Striped());
    const RunResult r = dir.Run("sinoview", {"centres", "s0006.sin", "--rings", "--from", "46.5",
                                             "--to", "47.5", "--jobs", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Listing(dir),
              (std::set<std::string>{"s0006.sin", "s0006.tmp", "s0006_centres_rings"}));
    const std::vector<double> cleaned = Cleaned(Striped(), On());
    // The range 46.5 to 47.5 gives three trials, so 47.0 is written as centre_0047.00.tif inside
    // the _rings directory.
    for (const double c : {46.5, 47.0, 47.5}) {
        EXPECT_EQ(ReadTiff(dir.File(e2e::Format("s0006_centres_rings/centre_%07.2f.tif", c))),
                  Slice(cleaned, c))
            << c;
    }
}

TEST(SinoviewRings, BadValuesAreRefusedNamingTheOption)
{
    const ScanDir dir;
    WriteScan(dir, Truth());
    struct Case {
        std::vector<std::string> args;
        // A leading '~' marks a case that checks only that stderr contains the rest of the string.
        std::string err;  // every byte, or a part of CLI11's message when it starts with '~'
    };
    // The cases are: odd windows outside 3 to 1001, a threshold of 0, all three stages off, and
    // expert options given without --rings.
    const Case cases[] = {
        {{"slice", "s0006.sin", "--rings", "--rings-small", "4"},
         "sinoview: --rings-small takes an odd number of columns from 3 to 1001, not 4\n"},
        {{"centres", "s0006.sin", "--rings", "--rings-large", "1003"},
         "sinoview: --rings-large takes an odd number of columns from 3 to 1001, not 1003\n"},
        {{"centre", "s0006.sin", "--rings", "--rings-threshold", "0"},
         "sinoview: --rings-threshold takes a number above 0 and at most 100, not 0\n"},
        {{"sinogram", "s0006.sin", "--rings", "--rings-no-dead", "--rings-no-large",
          "--rings-no-sorting"},
         "sinoview: --rings-no-dead, --rings-no-large and --rings-no-sorting together leave "
         "--rings nothing to do: keep one stage\n"},
        {{"slice", "s0006.sin", "--rings-small", "5"}, "~--rings-small"},
        {{"sinogram", "s0006.sin", "--rings-diff"}, "~--rings-diff"},
    };
    for (const Case& c : cases) {
        const RunResult r = dir.Run("sinoview", c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.out, "");
        if (c.err[0] == '~') {
            EXPECT_NE(r.err.find(c.err.substr(1)), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
        // After every refusal the directory still holds only the two input files.
        EXPECT_EQ(Listing(dir), (std::set<std::string>{"s0006.sin", "s0006.tmp"}));
    }
}

}  // namespace
