// sinoview end to end: the real program on sinograms the tests write (or
// make with makescan and sinoblock), every byte of its output compared with
// what the libraries compute, and every refusal leaving no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "recon/backprojection.h"
#include "imageio/contact_sheet.h"
#include "tests/e2e_harness.h"
#include "imageio/grey_image.h"
#include "imageio/png_writer.h"
#include "recon/projection_angles.h"
#include "recon/ramp_filter.h"
#include "recon/reconstruction.h"
#include "imageio/sinogram_reader.h"
#include "imageio/tiff_writer.h"

namespace {

using e2e::RunResult;
using e2e::ScanDir;

// Walks the scan directory recursively and returns every entry's path relative to it, directories
// included, in a sorted set. Tests compare the listing taken before and after a run to show that
// the run made no file or directory.
std::set<std::string> Listing(const ScanDir& dir)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        names.insert(std::filesystem::relative(e.path(), dir.path()).string());
    }
    return names;
}

// The summary line of a sinogram: as sinobatch writes s%04d.tmp.
std::string SummaryText(int width, int shots, int layer, double centre)
{
    // Writes the six summary lines: width, shots, the layer padded to four digits, the centre
    // printed with %f, then the fixed 0.5 and 0.1. For example, SummaryText(96, 120, 7, 50.75)
    // gives "96\n120\n0007\n50.750000\n0.5\n0.1\n".
    return e2e::Format("%d\n%d\n%04d\n%f\n0.5\n0.1\n", width, shots, layer, centre);
}

// A disc of attenuation mu per pixel, radius r, centred dx, dy from the axis.
std::vector<double> DiscRows(int width, int shots, double centre, double dx, double dy, double r,
                             double mu)
{
    // Rows come out shot after shot, width values each, so the vector holds width * shots values.
    // Row k starts at rows[k * width].
    const std::vector<double> angles = ProjectionAngles(shots, 180.0);
    std::vector<double> rows;
    for (int k = 0; k < shots; ++k) {
        // For each shot the disc's centre projects to a position on the row: the rotation centre
        // plus dx * cos + dy * sin of that shot's angle. The tests later find the disc at (n/2 +
        // dx, n/2 + dy) in the slice.
        const double at = centre + dx * std::cos(angles[static_cast<size_t>(k)]) +
                          dy * std::sin(angles[static_cast<size_t>(k)]);
        for (int i = 0; i < width; ++i) {
            const double t = i - at;
            // The chord through a disc of radius r at distance t from its centre is 2 * sqrt(r^2 -
            // t^2) long, times mu. For r = 25 and mu = 0.03 the peak at t = 0 is 1.5. The strict <
            // gives 0 at |t| = r as well as beyond it.
            rows.push_back(t * t < r * r ? 2.0 * mu * std::sqrt(r * r - t * t) : 0.0);
        }
    }
    return rows;
}

// width and height are out-parameters. When the read fails, the reader's message is recorded as a
// test failure, the test goes on, and whatever values holds is returned.
std::vector<float> ReadTiff(const std::string& path, int& width, int& height)
{
    std::vector<float> values;
    std::string error;
    EXPECT_TRUE(ReadFloatTiff(path, width, height, values, error)) << error;
    return values;
}

// The filtered rows back-projected by hand through the libraries: what
// `--method direct --outside keep` must give.
std::vector<float> BackProjectedSlice(const std::string& path, double centre, int size, int jobs)
{
    std::vector<double> rows;
    SinogramGeometry g;
    std::string error;
    // Reads the rows and the geometry (width, shots) with the default read options ({}). The same
    // file and geometry drive both the filter and the angle count.
    EXPECT_TRUE(ReadSinogram(path, {}, rows, g, error)) << error;
    const RampFilter filter(g.width, FilterWindow::kRamp);
    // The rows are ramp-filtered and then back-projected over shots angles spanning 180, on a size
    // x size grid about the given centre. Nothing is zeroed outside the covered circle, which is
    // why the result matches `--outside keep`.
    return BackProject(filter.Apply(rows, g.shots, jobs), ProjectionAngles(g.shots, 180.0),
                       {size, centre, jobs});
}

// What the slice command must compute, through the reconstruction library:
// by default the fast method, zero outside the covered circle.
std::vector<float> LibrarySlice(const std::string& path, double centre, int size, int jobs,
                                ReconMethod method = ReconMethod::kFast, bool keep = false)
{
    std::vector<double> rows;
    SinogramGeometry g;
    std::string error;
    // Only the centre passed in is used for the reconstruction. Any centre in a summary file is
    // not read here, so a test can ask for trial centres.
    EXPECT_TRUE(ReadSinogram(path, {}, rows, g, error)) << error;
    ReconSettings s;
    s.width = g.width;
    s.shots = g.shots;
    s.size = size;
    s.method = method;
    s.keep_outside = keep;
    std::vector<float> slice;
    // The settings carry the geometry, the slice size, the method and whether pixels outside the
    // covered circle keep their values. The result is the reference that the program's TIFF must
    // equal value for value.
    EXPECT_TRUE(ReconstructOnce(s, rows.data(), centre, jobs, slice, error)) << error;
    return slice;
}

// The values of pixels (ix - n/2)^2 + (iy - n/2)^2 <= r^2, r = min(centre,
// width - 1 - centre): the covered circle, where picture contrast is taken.
std::vector<float> Covered(const std::vector<float>& slice, int n, int width, double centre)
{
    // r is the distance from the centre to the nearer end of the row. Width 96 and centre 50.75
    // give min(50.75, 44.25) = 44.25. Width 72 and centre 30.5 give 30.5.
    const double r = std::min(centre, width - 1 - centre);
    std::vector<float> inside;
    for (int iy = 0; iy < n; ++iy) {
        for (int ix = 0; ix < n; ++ix) {
            // n / 2 is integer division, so the slice's middle is pixel 50 for n = 101 and pixel
            // 36 for n = 72. A pixel at distance exactly r counts as covered.
            const double x = ix - n / 2;
            const double y = iy - n / 2;
            if (x * x + y * y <= r * r) {
                inside.push_back(slice[static_cast<size_t>(iy) * n + ix]);
            }
        }
    }
    return inside;
}

TEST(SinoviewSlice, FilesHoldTheSliceAndItsPicture)
{
    const ScanDir dir;
    const int width = 96;
    const int shots = 120;
    const double centre = 50.75;  // fraction honoured, never rounded
    dir.WriteBytes("s0007.sin", e2e::DoubleBytes(DiscRows(width, shots, centre, 8, -5, 25, 0.03)));
    dir.WriteText("s0007.tmp", SummaryText(width, shots, 7, centre));

    // Size 101 is wider than the covered circle, which spans 2 * 44.25 + 1 = 89.5 pixels. So the
    // run must warn, and the pixels past the circle must be 0 under the default outside mode.
    const RunResult r = dir.Run("sinoview", {"slice", "s0007.sin", "--tiff", "slice.tif",
                                             "--size", "101", "--jobs", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 101 pixels are more than the 2 * 44.25 + 1 that every projection covers.
    EXPECT_EQ(r.err, "sinoview: warning: --size 101 is larger than the field of view, 89.5 "
                     "pixels across (the circle every projection covers about the centre "
                     "50.75); the pixels outside it are 0\n");
    // The default method (fast) with zeros outside the covered circle, the
    // contrast taken inside it.
    const std::vector<float> want = LibrarySlice(dir.File("s0007.sin"), centre, 101, 2);
    long long nonfinite = 0;
    // The black and white levels come only from covered pixels, so the zeros outside the circle do
    // not pull the low end down. The nonfinite count is filled in but not checked here.
    const GreyRange range = PercentileRange(Covered(want, 101, width, centre), nonfinite);
    // Without -o, the picture is named after the sinogram with "_slice.png" appended and written
    // next to it. The centre is printed with two decimals.
    EXPECT_EQ(r.out, e2e::Format("s0007_slice.png: 101 x 101 slice at centre 50.75, black at %g, "
                                 "white at %g\n",
                                 range.low, range.high));
    int w = 0;
    int h = 0;
    const std::vector<float> tiff = ReadTiff(dir.File("slice.tif"), w, h);
    EXPECT_EQ(w, 101);
    EXPECT_EQ(h, 101);
    EXPECT_EQ(tiff, want);  // float32, value for value

    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(ReadGreyPng(dir.File("s0007_slice.png"), w, h, png, error)) << error;
    EXPECT_EQ(w, 101);
    EXPECT_EQ(h, 101);
    // The PNG must hold exactly the bytes ToGrey makes from the library slice with the
    // covered-circle range. This ties the picture to the TIFF's values.
    EXPECT_EQ(png, ToGrey(want, range));

    // The summary's centre is the one used: --centre with the same value
    // gives the same bytes, a centre a quarter pixel away does not.
    ASSERT_EQ(dir.Run("sinoview", {"slice", "s0007.sin", "--centre", "50.75", "--tiff", "same.tif",
                                   "-o", "same.png", "--size", "101", "--jobs", "2"})
                  .status,
              0);
    // Centre 51 is a quarter pixel from the summary's 50.75. The comparison below shows that the
    // fraction is used and not rounded away.
    ASSERT_EQ(dir.Run("sinoview", {"slice", "s0007.sin", "--centre", "51", "--tiff", "off.tif",
                                   "-o", "off.png", "--size", "101", "--jobs", "2"})
                  .status,
              0);
    // Whole files are compared: same centre, same pixels and the same embedded description.
    EXPECT_EQ(dir.Read("same.tif"), dir.Read("slice.tif"));
    // Values, not bytes: the description names the centre too.
    EXPECT_NE(ReadTiff(dir.File("off.tif"), w, h), tiff);
}

// One run's options: method and outside are passed to the program only when non-empty. recon and
// keep are what the library must be given to reproduce the result.
struct MethodCase {
    const char* method;  // "" for the default
    const char* outside;
    ReconMethod recon;
    bool keep;
};

// Lets gtest print a case by its options, showing "default" for an option left out, instead of raw
// struct bytes.
void PrintTo(const MethodCase& c, std::ostream* os)
{
    *os << (*c.method ? c.method : "default") << " " << (*c.outside ? c.outside : "default");
}

// Parameterized fixture: each MethodCase from the instantiation below runs the test once.
class SinoviewSliceMethods : public testing::TestWithParam<MethodCase> {};

// Checks that the program's slice matches the library for the chosen method and outside mode, and
// that the picture's contrast comes from the covered circle alone.
TEST_P(SinoviewSliceMethods, SliceOfTheMethodAndItsCoveredContrast)
{
    const MethodCase& c = GetParam();
    const ScanDir dir;
    const int width = 72;
    const int shots = 90;
    const double centre = 30.5;  // off the middle: the covered circle is smaller than the slice
    dir.WriteBytes("s0004.sin",
                   e2e::DoubleBytes(DiscRows(width, shots, centre, 4, -3, 12, 0.08)));
    dir.WriteText("s0004.tmp", SummaryText(width, shots, 4, centre));
    // No --size is given, so the program's slice must be width pixels across, as the comparison
    // with LibrarySlice at size width shows.
    std::vector<std::string> args = {"slice", "s0004.sin", "--tiff", "s.tif", "--jobs", "2"};
    for (const auto& [option, value] : {std::pair{"--method", c.method}, {"--outside", c.outside}}) {
        // An empty option string means the option is left off, so the first case exercises the
        // program's defaults.
        if (*value != '\0') {
            args.insert(args.end(), {option, value});
        }
    }
    const RunResult r = dir.Run("sinoview", args);
    ASSERT_EQ(r.status, 0) << r.err;
    // This run must print no warning at all.
    EXPECT_EQ(r.err, "");
    const std::vector<float> want =
        LibrarySlice(dir.File("s0004.sin"), centre, width, 2, c.recon, c.keep);
    int w = 0;
    int h = 0;
    const std::vector<float> tiff = ReadTiff(dir.File("s.tif"), w, h);
    ASSERT_EQ(tiff, want);
    // Only the direct method with keep is checked against the hand-made filtered back-projection.
    // The other cases are checked against the library alone.
    if (c.recon == ReconMethod::kDirect && c.keep) {
        // The direct method kept whole is the plain filtered back-projection.
        EXPECT_EQ(tiff, BackProjectedSlice(dir.File("s0004.sin"), centre, width, 2));
    }
    // Zero: every pixel outside the circle is 0, and inside as kept.
    const std::vector<float> kept =
        LibrarySlice(dir.File("s0004.sin"), centre, width, 2, c.recon, true);
    // The squared radius of the covered circle, with r as in Covered: 30.5^2 = 930.25 for centre
    // 30.5 on a 72-pixel row.
    const double r2 = std::min(centre, width - 1 - centre) * std::min(centre, width - 1 - centre);
    int outside = 0;
    for (int iy = 0; iy < width; ++iy) {
        for (int ix = 0; ix < width; ++ix) {
            // Offsets are taken from pixel 36, as in Covered. Pixel (0, 0) is at x = y = -36, so
            // 2592 > 930.25 puts it outside.
            const double x = ix - width / 2;
            const double y = iy - width / 2;
            const size_t at = static_cast<size_t>(iy) * width + ix;
            if (x * x + y * y > r2) {
                ++outside;
                // Outside the circle, zero mode must give exactly 0.0 and keep mode the kept
                // slice's value. Inside, both modes must equal the kept slice.
                EXPECT_EQ(tiff[at], c.keep ? kept[at] : 0.0f) << ix << "," << iy;
            } else {
                EXPECT_EQ(tiff[at], kept[at]) << ix << "," << iy;
            }
        }
    }
    // The centre is off the row's middle, so the circle is narrower than the slice. At least one
    // pixel must fall outside, or the zero checks above would prove nothing.
    EXPECT_GT(outside, 0);
    // The picture's contrast comes from inside the circle alone, which here
    // differs from the whole slice's.
    long long nonfinite = 0;
    const GreyRange range = PercentileRange(Covered(want, width, width, centre), nonfinite);
    const GreyRange whole = PercentileRange(want, nonfinite);
    // Zeros or kept values outside the circle move the percentiles. This shows that the covered
    // range is a different range, not the whole-slice one by chance.
    EXPECT_TRUE(range.low != whole.low || range.high != whole.high);
    EXPECT_EQ(r.out, e2e::Format("s0004_slice.png: 72 x 72 slice at centre 30.50, black at %g, "
                                 "white at %g\n",
                                 range.low, range.high));
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(ReadGreyPng(dir.File("s0004_slice.png"), w, h, png, error)) << error;
    EXPECT_EQ(png, ToGrey(want, range));
}

// The default (fast, zero), fast with keep, direct with zero, and direct with keep.
INSTANTIATE_TEST_SUITE_P(Methods, SinoviewSliceMethods,
                         testing::Values(MethodCase{"", "", ReconMethod::kFast, false},
                                         MethodCase{"fast", "keep", ReconMethod::kFast, true},
                                         MethodCase{"direct", "zero", ReconMethod::kDirect, false},
                                         MethodCase{"direct", "keep", ReconMethod::kDirect, true}));

// Checks that the fast and direct methods agree closely, and that a one-pixel centre shift changes
// the slice far more than the choice of method.
TEST(SinoviewSlice, FastAndDirectAgreeInsideTheCircle)
{
    // Two methods of one sum: they differ by a small part of the disc's
    // value on average, much less than a slice a pixel off the centre does.
    const ScanDir dir;
    const int width = 80;
    const int shots = 120;
    const double centre = 40.25;
    const double mu = 0.05;
    dir.WriteBytes("s0005.sin", e2e::DoubleBytes(DiscRows(width, shots, centre, 5, 6, 14, mu)));
    dir.WriteText("s0005.tmp", SummaryText(width, shots, 5, centre));
    // The third run moves the centre a whole pixel (41.25 against the summary's 40.25). No run
    // gives --size or --jobs, so all three slices have the same default size.
    const std::vector<std::vector<std::string>> runs = {
        {"--method", "fast", "--tiff", "fast.tif", "-o", "fast.png"},
        {"--method", "direct", "--tiff", "direct.tif", "-o", "direct.png"},
        {"--method", "direct", "--tiff", "off.tif", "-o", "off.png", "--centre", "41.25"}};
    for (const std::vector<std::string>& options : runs) {
        std::vector<std::string> args = {"slice", "s0005.sin"};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult r = dir.Run("sinoview", args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    int w = 0;
    int h = 0;
    const std::vector<float> fast = ReadTiff(dir.File("fast.tif"), w, h);
    const std::vector<float> direct = ReadTiff(dir.File("direct.tif"), w, h);
    const std::vector<float> off = ReadTiff(dir.File("off.tif"), w, h);
    ASSERT_EQ(fast.size(), direct.size());
    ASSERT_EQ(off.size(), direct.size());
    EXPECT_NE(fast, direct);
    // The mean absolute difference per pixel, summed in double so that float rounding does not
    // hide small differences.
    const auto mean_difference = [](const std::vector<float>& a, const std::vector<float>& b) {
        double sum = 0.0;
        for (size_t i = 0; i < a.size(); ++i) {
            sum += std::fabs(static_cast<double>(a[i]) - b[i]);
        }
        return sum / static_cast<double>(a.size());
    };
    const double methods = mean_difference(fast, direct);
    const double centres = mean_difference(off, direct);
    // With mu = 0.05 the methods must differ by less than 0.0005 per pixel on average. The centre
    // shift must cost more than five times that.
    EXPECT_LT(methods, 0.01 * mu);
    EXPECT_LT(methods * 5, centres);
}

TEST(SinoviewSlice, NonFiniteValuesCountAsZero)
{
    const ScanDir dir;
    const int width = 40;
    const int shots = 30;
    // 30 shots of 40 values make 1200 values. Index 45 is shot 1, pixel 5; indices 300 and 301 are
    // shot 7, pixels 20 and 21.
    std::vector<double> rows = DiscRows(width, shots, 20.0, 2, 3, 9, 0.1);
    std::vector<double> zeroed = rows;
    for (size_t at : {size_t{45}, size_t{300}, size_t{301}}) {
        rows[at] = at == 45 ? std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::quiet_NaN();
        // The reference copy holds 0 wherever the other holds a non-finite value.
        zeroed[at] = 0.0;
    }
    dir.WriteBytes("s0009.sin", e2e::DoubleBytes(rows));
    // clean.sin has no summary of its own, so the second run gives the width and centre as options
    // to match s0009.
    dir.WriteBytes("clean.sin", e2e::DoubleBytes(zeroed));
    dir.WriteText("s0009.tmp", SummaryText(width, shots, 9, 20.0));
    const RunResult r =
        dir.Run("sinoview", {"slice", "s0009.sin", "--tiff", "s.tif", "--jobs", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Infinity and NaN are counted together: 3 values, with one warning for the file.
    EXPECT_EQ(r.err, "sinoview: warning: s0009.sin: 3 non-finite values taken as 0\n");
    const RunResult clean = dir.Run("sinoview", {"slice", "clean.sin", "--width", "40", "--centre",
                                                 "20", "--tiff", "c.tif", "--jobs", "1"});
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
    // The values; the files' descriptions name their layers.
    int w = 0;
    int h = 0;
    // Equal slices prove that each non-finite value entered the reconstruction as 0.
    EXPECT_EQ(ReadTiff(dir.File("s.tif"), w, h), ReadTiff(dir.File("c.tif"), w, h));
}

// Checks that a disc reconstructed at the --centre given (not the wrong summary centre) has the
// right mean value inside and the right edge position.
TEST(SinoviewSlice, DiscComesBackAtTheCentreGiven)
{
    // The axis off the row middle; the summary has a wrong centre, --centre
    // the right one. Mean inside within 2 %, the edge within 1 px.
    for (const double offset : {7.25, -12.5}) {
        SCOPED_TRACE(offset);
        const ScanDir dir;
        const int width = 128;
        const int shots = 180;
        // The axis lies at 63.5 + 7.25 = 70.75 or at 63.5 - 12.5 = 51. The summary's 63.5 is
        // therefore wrong in both cases.
        const double centre = (width - 1) * 0.5 + offset;
        const double mu = 0.05;
        const double radius = 24.0;
        dir.WriteBytes("s0001.sin",
                       e2e::DoubleBytes(DiscRows(width, shots, centre, -6, 9, radius, mu)));
        dir.WriteText("s0001.tmp", SummaryText(width, shots, 1, 63.5));
        const RunResult r = dir.Run("sinoview", {"slice", "s0001.sin", "--centre",
                                                 e2e::Format("%g", centre), "--tiff", "s.tif"});
        ASSERT_EQ(r.status, 0) << r.err;
        int n = 0;
        int h = 0;
        const std::vector<float> s = ReadTiff(dir.File("s.tif"), n, h);
        ASSERT_EQ(n, width);
        // The disc was offset by dx = -6 and dy = 9, so it lies at (58, 73) in the 128-pixel
        // slice.
        const int cx = n / 2 - 6;
        const int cy = n / 2 + 9;
        double sum = 0.0;
        int count = 0;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                // Only pixels at least 4 pixels inside the rim are averaged, so the blurred edge
                // does not lower the mean.
                if (std::hypot(x - cx, y - cy) < radius - 4) {
                    sum += s[static_cast<size_t>(y * n + x)];
                    ++count;
                }
            }
        }
        // The mean must be within 2 % of mu = 0.05, that is within 0.001.
        EXPECT_NEAR(sum / count, mu, 0.02 * mu);
        // Half height along the row through the disc centre, going right.
        const float* row = s.data() + static_cast<size_t>(cy) * n;
        double edge = -1.0;
        for (int x = cx; x + 1 < n; ++x) {
            if (row[x] >= mu / 2 && row[x + 1] < mu / 2) {
                // Linear interpolation of the crossing of mu / 2. For example, row[x] = 0.03,
                // row[x + 1] = 0.01 and mu / 2 = 0.025 give x + 0.25.
                edge = x + (row[x] - mu / 2) / (row[x] - row[x + 1]);
                break;
            }
        }
        // The rim lies at cx + 24 = 82. If no crossing is found, edge stays -1 and this check
        // fails.
        EXPECT_NEAR(edge, cx + radius, 1.0);
    }
}

TEST(SinoviewSinogram, PictureOfTheRowsWithNonFiniteBlack)
{
    const ScanDir dir;
    // 4 rows of 5: values 0 .. 1 in steps of 1/19, two of them non-finite.
    std::vector<double> values;
    // Values i / 19 for i = 0 to 19 run evenly from 0 to 1.
    for (int i = 0; i < 20; ++i) {
        values.push_back(i / 19.0);
    }
    values[3] = std::numeric_limits<double>::quiet_NaN();
    values[12] = -std::numeric_limits<double>::infinity();
    dir.WriteBytes("s0003.sin", e2e::DoubleBytes(values));
    dir.WriteText("sino.tmp", SummaryText(5, 4, 3, 2.0));

    // A fixed range of 0:1 maps each value straight to grey, independent of percentiles.
    const RunResult fixed = dir.Run("sinoview", {"sinogram", "s0003.sin", "--range", "0:1"});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_EQ(fixed.out, "s0003.png: 5 x 4 pixels, black at 0, white at 1\n");
    EXPECT_EQ(fixed.err, "sinoview: warning: s0003.sin: 2 non-finite values drawn black\n");
    std::vector<uint8_t> png;
    int w = 0;
    int h = 0;
    std::string error;
    ASSERT_TRUE(ReadGreyPng(dir.File("s0003.png"), w, h, png, error)) << error;
    ASSERT_EQ(w, 5);
    ASSERT_EQ(h, 4);
    for (int i = 0; i < 20; ++i) {
        // Value i / 19 maps to round(255 * i / 19). For example, i = 10 gives 134.2, so 134. The
        // NaN at 3 and the -inf at 12 must be black.
        const int want = (i == 3 || i == 12) ? 0 : static_cast<int>(std::lround(255.0 * i / 19.0));
        EXPECT_EQ(png[static_cast<size_t>(i)], want) << i;
    }

    // By default: the 0.5 and 99.5 percentiles of the 18 finite values, the
    // first and last of them here (rank round(0.005 * 17) = 0, round(0.995 * 17) = 17).
    const RunResult stretched = dir.Run("sinoview", {"sinogram", "s0003.sin", "-o", "p.png"});
    ASSERT_EQ(stretched.status, 0) << stretched.err;
    // 0.0 and 1.0 are formatted with %g, the same format the program uses for its levels.
    EXPECT_EQ(stretched.out, e2e::Format("p.png: 5 x 4 pixels, black at %g, white at %g\n", 0.0, 1.0));
}

// A makescan scan with its axis off the row middle, through sinoblock.
struct ScanCase {
    // The axis shift from the row middle passed to makescan as --axis-offset.
    double offset;
};

// Test listings name a case instead of dumping its bytes.
void PrintTo(const ScanCase& c, std::ostream* os)
{
    *os << "axis offset " << c.offset;
}

// Parameterized fixture: the test below runs once per axis offset.
class SinoviewCentres : public testing::TestWithParam<ScanCase> {};

// Checks the centres table on a makescan scan: the metric falls to a single minimum within half a
// pixel of the axis, every trial TIFF has the right size, and the contact sheet frames only the
// sharpest tile.
TEST_P(SinoviewCentres, SharpestWithinOneStepOfTheAxis)
{
    const ScanDir dir;
    const int width = 160;
    // For width 160 the row middle is 79.5, so the offsets below put the axis at 84.5, 72 and
    // 99.75.
    const double axis = (width - 1) * 0.5 + GetParam().offset;
    ASSERT_EQ(dir.Run("makescan", {"scan", "--width", "160", "--rows", "1", "--shots", "240",
                                   "--i0-every", "60", "--axis-offset",
                                   e2e::Format("%g", GetParam().offset)})
                  .status,
              0);
    const std::string scan = dir.File("scan");
    // sinoblock runs inside the scan directory and writes s0000.sin there. Its summary is where
    // sinoview takes the geometry from.
    ASSERT_EQ(e2e::Run(scan, "sinoblock", {"0"}).status, 0);
    const RunResult r = e2e::Run(scan, "sinoview", {"centres", "s0000.sin", "--size", "120",
                                                    "--from", e2e::Format("%g", axis - 4),
                                                    "--to", e2e::Format("%g", axis + 4)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The table: header, 17 trials in steps of 0.5, the sharpest marked and named.
    std::vector<std::string> lines;
    // Splits stdout at each newline. Text after the last newline would be dropped, so the count of
    // 19 also requires a final newline.
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(r.out.substr(at, end - at));
    }
    // 19 lines: the header, 17 trials (from axis - 4 to axis + 4 in steps of 0.5 gives 8 / 0.5 + 1
    // = 17), and the closing "sharpest:" line.
    ASSERT_EQ(lines.size(), 19u) << r.out;
    EXPECT_EQ(lines[0], "centre  sharpness");
    double sharpest = -1.0;
    int marked = -1;
    std::vector<double> metric;
    for (int t = 0; t < 17; ++t) {
        const std::string& line = lines[static_cast<size_t>(t) + 1];
        // rfind(prefix, 0) == 0 tests that the line starts with the trial's centre printed with
        // %.2f and followed by two spaces.
        EXPECT_EQ(line.rfind(e2e::Format("%.2f  ", axis - 4 + 0.5 * t), 0), 0u) << line;
        if (line.find("  sharpest") != std::string::npos) {
            marked = t;
        }
        double c = 0.0;
        double m = 0.0;
        // sscanf stops after the metric, so a trailing "sharpest" mark does not break the parse.
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf", &c, &m), 2) << line;
        metric.push_back(m);
    }
    // On a noisy scan too, the metric falls to one minimum and rises after
    // it: no swing between whole and half-pixel centres.
    for (int t = 0; t < 16; ++t) {
        // The metric must fall strictly up to the marked trial and rise strictly after it. So the
        // mark sits on the smallest value: lower means sharper.
        if (t < marked) {
            EXPECT_GT(metric[static_cast<size_t>(t)], metric[static_cast<size_t>(t) + 1]) << t;
        } else {
            EXPECT_LT(metric[static_cast<size_t>(t)], metric[static_cast<size_t>(t) + 1]) << t;
        }
    }
    ASSERT_EQ(std::sscanf(lines[18].c_str(), "sharpest: %lf", &sharpest), 1) << lines[18];
    EXPECT_NEAR(sharpest, axis, 0.5);
    // Exact equality holds because the centres here are multiples of 0.25, which %.2f prints in
    // full and reads back unchanged.
    EXPECT_EQ(sharpest, axis - 4 + 0.5 * marked);
    EXPECT_EQ(lines[18], e2e::Format("sharpest: %.2f (17 trials of 120 x 120 in s0000_centres)",
                                     sharpest));

    // Every trial as a float32 TIFF named by its centre, equal to the library's slice.
    for (int t = 0; t < 17; ++t) {
        const double c = axis - 4 + 0.5 * t;
        // %07.2f pads to seven characters with zeros, so 80.5 is named centre_0080.50.tif.
        const std::string name = e2e::Format("s0000_centres/centre_%07.2f.tif", c);
        int w = 0;
        int h = 0;
        const std::vector<float> tiff = ReadTiff(scan + "/" + name, w, h);
        EXPECT_EQ(w, 120) << name;
        EXPECT_EQ(h, 120) << name;
        if (t == marked) {
            // Only the sharpest trial's values are checked against the library. The others are
            // checked for size alone.
            EXPECT_EQ(tiff, LibrarySlice(scan + "/s0000.sin", c, 120, 2)) << name;
        }
    }

    // The contact sheet: the layout's size, one tile per trial (each tile
    // shows a slice, the cells past the last trial are background), and a
    // frame around the sharpest tile only.
    const SheetLayout layout = LayOutSheet(17, 120);
    std::vector<uint8_t> sheet;
    int w = 0;
    int h = 0;
    std::string error;
    ASSERT_TRUE(ReadGreyPng(scan + "/s0000_centres/centres.png", w, h, sheet, error)) << error;
    ASSERT_EQ(w, layout.width);
    ASSERT_EQ(h, layout.height);
    auto at = [&](int x, int y) { return sheet[static_cast<size_t>(y) * w + x]; };
    // The top-left pixel is taken as the background, so it must lie outside every tile and frame.
    const uint8_t background = at(0, 0);
    // Every cell of the grid is checked, including cells left empty after the last trial.
    for (int t = 0; t < layout.columns * layout.rows; ++t) {
        const int x = layout.TileX(t);
        const int y = layout.TileY(t);
        int lo = 255;
        int hi = 0;
        for (int yy = y; yy < y + layout.tile; ++yy) {
            for (int xx = x; xx < x + layout.tile; ++xx) {
                lo = std::min<int>(lo, at(xx, yy));
                hi = std::max<int>(hi, at(xx, yy));
            }
        }
        if (t < 17) {
            // A tile holding a slice must span more than 100 grey levels. Each empty cell must be
            // a single background grey.
            EXPECT_GT(hi - lo, 100) << "tile " << t;
        } else {
            EXPECT_EQ(lo, background) << "cell " << t;
            EXPECT_EQ(hi, background) << "cell " << t;
        }
        // The frame runs through the gap 2 pixels outside the tile's corner.
        EXPECT_EQ(at(x - 2, y - 2) != background, t == marked) << "tile " << t;
    }
}

// Axes at 84.5, 72 and 99.75: above the middle, below it, and 20.25 pixels away.
INSTANTIATE_TEST_SUITE_P(AxisOffsets, SinoviewCentres,
                         testing::Values(ScanCase{5.0}, ScanCase{-7.5}, ScanCase{20.25}));

// Checks that the trial TIFFs match the library for each method and outside mode, while the
// printed table depends on the method alone.
TEST(SinoviewCentres, TrialsOfTheMethodJudgedOnWholeSlices)
{
    const ScanDir dir;
    const int width = 48;
    const double centre = 21.5;
    dir.WriteBytes("s0002.sin", e2e::DoubleBytes(DiscRows(width, 60, centre, 3, 2, 9, 0.1)));
    dir.WriteText("s0002.tmp", SummaryText(width, 60, 2, centre));
    struct Run {
        std::vector<std::string> options;
        ReconMethod method;
        bool keep;
    };
    const Run runs[] = {{{}, ReconMethod::kFast, false},
                        {{"--outside", "keep"}, ReconMethod::kFast, true},
                        {{"--method", "direct", "--outside", "keep"}, ReconMethod::kDirect, true},
                        {{"--method", "direct"}, ReconMethod::kDirect, false}};
    std::string table[2];  // per method: the outside option must not move the sharpness
    for (const Run& run : runs) {
        // All four runs write into the same trials directory, so each run's files replace the
        // previous run's before they are read.
        std::vector<std::string> args = {"centres", "s0002.sin", "--from", "20.5", "--to",
                                         "22.5", "--jobs", "2", "-o", "trials"};
        args.insert(args.end(), run.options.begin(), run.options.end());
        const RunResult r = dir.Run("sinoview", args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Slot 0 holds fast's first table and slot 1 direct's. Each later run with the same method
        // must print the same table.
        std::string& same = table[run.method == ReconMethod::kFast ? 0 : 1];
        if (same.empty()) {
            same = r.out;
        } else {
            EXPECT_EQ(r.out, same);
        }
        for (const double c : {20.5, 21.0, 21.5, 22.0, 22.5}) {
            int w = 0;
            int h = 0;
            const std::vector<float> tiff =
                ReadTiff(dir.File(e2e::Format("trials/centre_%07.2f.tif", c)), w, h);
            // No --size is given, so each trial is width (48) pixels across, as the comparison at
            // size width shows.
            EXPECT_EQ(tiff, LibrarySlice(dir.File("s0002.sin"), c, width, 2, run.method, run.keep))
                << c;
            if (run.method == ReconMethod::kDirect && run.keep) {
                EXPECT_EQ(tiff, BackProjectedSlice(dir.File("s0002.sin"), c, width, 2)) << c;
            }
        }
    }
    // The two methods' tables must differ somewhere.
    EXPECT_NE(table[0], table[1]);
}

TEST(SinoviewCentres, DefaultRangeAroundTheSummaryCentre)
{
    const ScanDir dir;
    // The summary centre is 20.25 on a 40-pixel row. No --from, --to or --step is given.
    dir.WriteBytes("s0002.sin", e2e::DoubleBytes(DiscRows(40, 30, 20.25, 3, 2, 8, 0.1)));
    dir.WriteText("s0002.tmp", SummaryText(40, 30, 2, 20.25));
    const RunResult r = dir.Run("sinoview", {"centres", "s0002.sin", "-o", "trials"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 10.25 to 30.25 in steps of 0.5: 41 trials, the files named with
    // four integer digits and two decimals.
    std::set<std::string> want = {"s0002.sin", "s0002.tmp", "trials", "trials/centres.png"};
    for (int t = 0; t <= 40; ++t) {
        want.insert(e2e::Format("trials/centre_%07.2f.tif", 10.25 + 0.5 * t));
    }
    EXPECT_EQ(Listing(dir), want);
    // The ends of the range: 10.25 and 30.25, ten pixels either side of the summary's centre.
    EXPECT_TRUE(dir.Exists("trials/centre_0010.25.tif"));
    EXPECT_TRUE(dir.Exists("trials/centre_0030.25.tif"));
}

// Every refusal: status, the message on standard error, and no new file.
struct BadCase {
    const char* name;
    std::vector<std::string> args;
    int sin_bytes;              // bytes of s0001.sin; -1: no file
    const char* summary;        // s0001.tmp text, "" for none
    int status;
    const char* err;            // standard error, every byte
};

// The usual summary declares width 4, 3 shots, layer 1 and centre 2.0, which fits the 96 bytes: 3
// rows of 4 eight-byte values. Worked counts: 0 to 3 in steps of 0.005 gives 3 / 0.005 + 1 = 601
// trials, and a step of 0.001 from 1 names both 1.000 and 1.001 as centre_0001.00.tif. Status 2
// goes with options that cannot be used, and status 1 with files or summaries that do not fit.
const BadCase kBad[] = {
    {"not_whole_rows", {"slice", "s0001.sin", "--width", "3"}, 100, "", 1,
     "sinoview: s0001.sin holds 100 bytes, not a whole number of rows of 3 8-byte values "
     "(width from --width)\n"},
    {"no_summary_no_width", {"sinogram", "s0001.sin"}, 96, "", 1,
     "sinoview: no summary for s0001.sin (s0001.tmp or a sino.tmp of layer 1); give its width "
     "with --width W\n"},
    {"summary_disagrees_with_size", {"slice", "s0001.sin"}, 96, "5\n3\n0001\n2.0\n", 1,
     "sinoview: s0001.sin holds 96 bytes, not a whole number of rows of 5 8-byte values (width "
     "from s0001.tmp)\n"},
    {"empty_file", {"centres", "s0001.sin"}, 0, "4\n3\n0001\n2.0\n", 1,
     "sinoview: s0001.sin is empty\n"},
    {"missing_file", {"slice", "s0001.sin"}, -1, "4\n3\n0001\n2.0\n", 1,
     "sinoview: cannot read s0001.sin: no such file\n"},
    {"step_zero", {"centres", "s0001.sin", "--step", "0"}, 96, "4\n3\n0001\n2.0\n", 2,
     "sinoview: --step takes a positive number of pixels, not 0\n"},
    {"from_past_to", {"centres", "s0001.sin", "--from", "3", "--to", "2"}, 96,
     "4\n3\n0001\n2.0\n", 2, "sinoview: --from 3 lies past --to 2\n"},
    {"too_many_trials", {"centres", "s0001.sin", "--from", "0", "--to", "3", "--step", "0.005"},
     96, "4\n3\n0001\n2.0\n", 2,
     "sinoview: --from, --to and --step make 601 trials; at most 401\n"},
    {"default_range_too_many_trials", {"centres", "s0001.sin", "--step", "0.01"}, 96,
     "4\n3\n0001\n2.0\n", 2,
     "sinoview: the trials from -8 to 12 in steps of 0.01 are more than 401\n"},
    {"unwritable_output_directory", {"slice", "s0001.sin", "-o", "s0001.tmp/x.png"}, 96,
     "4\n3\n0001\n2.0\n", 1,
     "sinoview: cannot write s0001.tmp/x.png: s0001.tmp is not a directory\n"},
    {"unwritable_trial_directory", {"centres", "s0001.sin", "-o", "s0001.tmp/trials"}, 96,
     "4\n3\n0001\n2.0\n", 1,
     "sinoview: cannot make the directory s0001.tmp/trials: Not a directory\n"},
    {"unwritable_tiff", {"slice", "s0001.sin", "--tiff", "none/x.tif"}, 96, "4\n3\n0001\n2.0\n",
     1, "sinoview: cannot write none/x.tif: none is not a directory\n"},
    {"output_over_the_input", {"sinogram", "s0001.sin", "-o", "s0001.sin"}, 96,
     "4\n3\n0001\n2.0\n", 2,
     "sinoview: -o s0001.sin is the sinogram s0001.sin, which this run reads: no output may "
     "replace a file the run reads; choose another name\n"},
    {"tiff_over_the_input", {"slice", "s0001.sin", "--tiff", "./s0001.sin"}, 96,
     "4\n3\n0001\n2.0\n", 2,
     "sinoview: --tiff ./s0001.sin is the sinogram s0001.sin, which this run reads: no output "
     "may replace a file the run reads; choose another name\n"},
    {"summary_without_centre", {"slice", "s0001.sin"}, 96, "4\n3\n0001\n", 1,
     "sinoview: no rotation centre for s0001.sin (s0001.tmp has no line 4); give it with "
     "--centre C\n"},
    {"failed_centre_estimate", {"slice", "s0001.sin"}, 96, "4\n3\n0001\n-1.000000\n", 1,
     "sinoview: the centre -1 (line 4 of s0001.tmp) lies off the row of 4 pixels (0 to 3); give "
     "it with --centre C\n"},
    {"centre_off_the_row", {"slice", "s0001.sin", "--centre", "4.5"}, 96, "4\n3\n0001\n2.0\n", 2,
     "sinoview: the centre 4.5 (--centre) lies off the row of 4 pixels (0 to 3)\n"},
    {"centre_not_a_number", {"slice", "s0001.sin", "--centre", "2x"}, 96, "4\n3\n0001\n2.0\n", 2,
     "sinoview: --centre takes a position in pixels, not '2x'\n"},
    {"bad_filter", {"slice", "s0001.sin", "--filter", "gauss"}, 96, "4\n3\n0001\n2.0\n", 2,
     "sinoview: --filter takes ramp, shepp-logan, cosine or hann, not 'gauss'\n"},
    {"bad_range", {"sinogram", "s0001.sin", "--range", "2:1"}, 96, "4\n3\n0001\n2.0\n", 2,
     "sinoview: --range takes LO:HI, two finite numbers with LO < HI, not '2:1'\n"},
    {"bad_arc", {"slice", "s0001.sin", "--arc", "0"}, 96, "4\n3\n0001\n2.0\n", 2,
     "sinoview: --arc takes degrees above 0 and at most 360, not 0\n"},
    // No output replaces a file the run reads, nor another output.
    {"output_over_the_summary", {"sinogram", "s0001.sin", "-o", "s0001.tmp"}, 96,
     "4\n3\n0001\n2.0\n", 2,
     "sinoview: -o s0001.tmp is the summary s0001.tmp of s0001.sin, which this run reads: no "
     "output may replace a file the run reads; choose another name\n"},
    {"tiff_over_the_picture", {"slice", "s0001.sin", "-o", "x.png", "--tiff", "./x.png"}, 96,
     "4\n3\n0001\n2.0\n", 2,
     "sinoview: --tiff ./x.png is also -o x.png: two outputs of one run cannot be one file; "
     "choose another name\n"},
    // Real values that are no numbers of pixels, or none for this file.
    {"from_not_a_number", {"centres", "s0001.sin", "--from", "nan", "--size", "13"}, 96,
     "4\n3\n0001\n2.0\n", 2, "sinoview: --from takes a centre in pixels, not nan\n"},
    {"to_infinite", {"centres", "s0001.sin", "--from", "0", "--to", "inf"}, 96,
     "4\n3\n0001\n2.0\n", 2, "sinoview: --to takes a centre in pixels, not inf\n"},
    {"from_minus_infinity", {"centres", "s0001.sin", "--from", "-inf"}, 96, "4\n3\n0001\n2.0\n",
     2, "sinoview: --from takes a centre in pixels, not -inf\n"},
    {"trials_far_off_the_row", {"centres", "s0001.sin", "--from", "1e300", "--to", "1e300"}, 96,
     "4\n3\n0001\n2.0\n", 2,
     "sinoview: the trials from 1e+300 to 1e+300 lie off the row of 4 pixels (0 to 3); give "
     "--from and --to on the row\n"},
    {"trials_off_the_row", {"centres", "s0001.sin", "--from", "-1", "--to", "2"}, 96,
     "4\n3\n0001\n2.0\n", 2,
     "sinoview: the trials from -1 to 2 lie off the row of 4 pixels (0 to 3); give --from and "
     "--to on the row\n"},
    {"step_of_a_tiny_fraction", {"centres", "s0001.sin", "--from", "0", "--to", "3", "--step", "1e-300"},
     96, "4\n3\n0001\n2.0\n", 2,
     "sinoview: --from, --to and --step make 3e+300 trials; at most 401\n"},
    {"trial_names_that_collide",
     {"centres", "s0001.sin", "--from", "1", "--to", "1.1", "--step", "0.001"}, 96,
     "4\n3\n0001\n2.0\n", 2,
     "sinoview: --step 0.001 is finer than the trials' names (two decimals): centre_0001.00.tif "
     "would hold two trials; give a step of 0.01 or more\n"},
    {"centre_infinite", {"slice", "s0001.sin", "--centre", "inf"}, 96, "4\n3\n0001\n2.0\n", 2,
     "sinoview: --centre takes a position in pixels, not 'inf'\n"},
    {"centre_nan", {"slice", "s0001.sin", "--centre", "nan"}, 96, "4\n3\n0001\n2.0\n",
     2, "sinoview: --centre takes a position in pixels, not 'nan'\n"},
    {"range_not_a_number", {"sinogram", "s0001.sin", "--range", "nan:1"}, 96,
     "4\n3\n0001\n2.0\n", 2,
     "sinoview: --range takes LO:HI, two finite numbers with LO < HI, not 'nan:1'\n"},
    {"arc_not_a_number", {"slice", "s0001.sin", "--arc", "nan"}, 96, "4\n3\n0001\n2.0\n", 2,
     "sinoview: --arc takes degrees above 0 and at most 360, not nan\n"},
    // A file too narrow for the default range: the file is named, not options never given.
    {"too_narrow_for_a_centre", {"centre", "s0001.sin"}, 96, "2\n6\n0001\n0.5\n", 1,
     "sinoview: s0001.sin: rows of 2 pixels are too narrow for a centre estimate\n"},
};

// Prints only the case's name, as the instantiation also uses it for the test name.
void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

// Parameterized fixture: one test per entry of kBad.
class SinoviewRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(SinoviewRefuses, WithAMessageAndNoFile)
{
    const BadCase& c = GetParam();
    const ScanDir dir;
    if (c.sin_bytes >= 0) {
        // The file is the first sin_bytes bytes of 20 doubles of 0.25, which are 160 bytes. So 96
        // keeps 12 whole values, and 100 cuts one in half.
        std::vector<uint8_t> bytes = e2e::DoubleBytes(std::vector<double>(20, 0.25));
        bytes.resize(static_cast<size_t>(c.sin_bytes));
        dir.WriteBytes("s0001.sin", bytes);
    }
    if (*c.summary != '\0') {
        dir.WriteText("s0001.tmp", c.summary);
    }
    // Taken after setup, so any file or directory the run leaves, even an empty one, shows up as a
    // difference.
    const std::set<std::string> before = Listing(dir);
    const auto sinogram = dir.Read("s0001.sin");
    const RunResult r = dir.Run("sinoview", c.args);
    EXPECT_EQ(r.status, c.status);
    // A refusal must print nothing on stdout.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Listing(dir), before);
    // The input must be byte for byte unchanged. In the missing-file case both reads find no file.
    EXPECT_EQ(dir.Read("s0001.sin"), sinogram);
}

// The case's name becomes the test's name, so a failure names the refusal checked.
INSTANTIATE_TEST_SUITE_P(Cases, SinoviewRefuses, testing::ValuesIn(kBad),
                         [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// Checks that option errors exit with status 2 and name the bad part, that --help works for each
// subcommand, and that none of these runs leaves a file.
TEST(SinoviewOptions, BadOptionsAreStatusTwoAndNamed)
{
    const ScanDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* names;  // part of standard error
    };
    // s.sin never exists, so each of these runs must fail on its options before any file is read.
    // The last two cases have no usable subcommand at all.
    const Case cases[] = {{{"slice", "s.sin", "--bogus"}, "--bogus"},
                          {{"slice", "s.sin", "--size", "0"}, "--size"},
                          {{"centres", "s.sin", "--jobs", "x"}, "--jobs"},
                          {{"sinogram"}, "FILE"},
                          {{"unknown"}, "unknown"},
                          {{}, "subcommand"}};
    for (const Case& c : cases) {
        const RunResult r = dir.Run("sinoview", c.args);
        EXPECT_EQ(r.status, 2) << c.names;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    }
    for (const char* command : {"sinogram", "slice", "centres"}) {
        // --help exits 0 and prints a usage naming "sinoview" and the subcommand on stdout.
        const RunResult r = dir.Run("sinoview", {command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.out.find(std::string("sinoview ") + command), std::string::npos) << r.out;
    }
    // The directory is still empty after every run above.
    EXPECT_EQ(Listing(dir), std::set<std::string>());
}

}  // namespace

namespace {

// A makescan scan of 4 rows whose layers 1 to 3 sinobatch writes as TIFF and
// as one HDF5 file: the same float32 values in both.
struct FormatScan {
    // The scan's directory lives as long as the FormatScan, so files made in the constructor stay
    // readable for the whole test.
    ScanDir dir;
    std::string scan;
    FormatScan()
    {
        // A 64-pixel-wide scan with 4 rows and 60 shots. sinobatch then runs twice in it, once per
        // format, for layers 1 to 3.
        EXPECT_EQ(dir.Run("makescan", {"scan", "--width", "64", "--rows", "4", "--shots", "60",
                                       "--i0-every", "20", "--axis-offset", "1.5"})
                      .status,
                  0);
        scan = dir.File("scan");
        for (const char* format : {"tiff", "hdf5"}) {
            const RunResult r = e2e::Run(scan, "sinobatch",
                                         {"--layers", "1:3", "--format", format, "--quiet"});
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
};

}  // namespace

TEST(SinoviewFormats, OneLayerOfAnHdf5FileReadsAsItsTiff)
{
    const FormatScan f;
    for (const int layer : {1, 3}) {
        // sinobatch's TIFF for a layer is named s%04d.tif, so layer 1 is s0001.tif. The HDF5
        // output holds all its layers in sinograms.h5.
        const std::string tif = e2e::Format("s%04d.tif", layer);
        const std::string from_tif = e2e::Format("t%d.tif", layer);
        const std::string from_h5 = e2e::Format("h%d.tif", layer);
        const RunResult t = e2e::Run(f.scan, "sinoview", {"slice", tif, "--size", "48", "-o",
                                                          "t.png", "--tiff", from_tif});
        ASSERT_EQ(t.status, 0) << t.err;
        const RunResult h = e2e::Run(
            f.scan, "sinoview", {"slice", "sinograms.h5", "--layer", std::to_string(layer),
                                 "--size", "48", "-o", "h.png", "--tiff", from_h5});
        ASSERT_EQ(h.status, 0) << h.err;
        // Both output TIFFs are read as bytes under scan/. The non-empty check keeps two missing
        // files from comparing equal.
        const auto a = f.dir.Read("scan/" + from_tif);
        ASSERT_TRUE(a.has_value() && !a->empty());
        // Same layer, same size: the slices from the TIFF and the HDF5 input must be the same file
        // byte for byte.
        EXPECT_EQ(a, f.dir.Read("scan/" + from_h5)) << "layer " << layer;
    }
}

TEST(SinoviewFormats, LayerOptionRefusedWhereItCannotApply)
{
    const FormatScan f;
    // A layer the file does not hold, and --layer on a file of one layer's rows.
    const RunResult outside =
        e2e::Run(f.scan, "sinoview", {"sinogram", "sinograms.h5", "--layer", "0", "-o", "x.png"});
    EXPECT_EQ(outside.status, 2);  // a bad --layer value
    EXPECT_NE(outside.err.find("sinograms.h5"), std::string::npos) << outside.err;
    const RunResult tif =
        e2e::Run(f.scan, "sinoview", {"sinogram", "s0002.tif", "--layer", "2", "-o", "x.png"});
    EXPECT_EQ(tif.status, 2);
    EXPECT_NE(tif.err.find("--layer applies to HDF5 files only"), std::string::npos) << tif.err;
    const RunResult negative =
        e2e::Run(f.scan, "sinoview", {"sinogram", "sinograms.h5", "--layer", "-2", "-o", "x.png"});
    EXPECT_EQ(negative.status, 2);
    EXPECT_NE(negative.err.find("--layer"), std::string::npos) << negative.err;
    // None of the three refused runs may write the picture.
    EXPECT_FALSE(std::filesystem::exists(f.dir.File("scan/x.png")));
}
