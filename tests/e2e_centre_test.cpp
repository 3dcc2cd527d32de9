// The refined centre end to end: makescan scans with a known axis, the
// sinogram programs, sinoview centre and slice, and sinobatch --centres.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "core/rotation_centre.h"

namespace {

using e2e::Format;
using e2e::RunResult;
using e2e::ScanDir;

// Splits on '\n' with getline, so a trailing newline adds no empty last element and empty text
// gives an empty vector.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Row `row` of a HiPic file written by makescan: 64-byte header, comment, pixels.
std::vector<int> ImageRow(const ScanDir& dir, const std::string& name, int row)
{
    // A missing file is recorded as a test failure but does not stop the test; the caller then
    // gets an empty row.
    const auto bytes = dir.Read(name);
    EXPECT_TRUE(bytes.has_value()) << name;
    if (!bytes) {
        return {};
    }
    const auto& b = *bytes;
    // Header bytes 2–3 hold the comment length and bytes 4–5 the width, both little-endian.
    const int comment = b[2] | (b[3] << 8);
    const int width = b[4] | (b[5] << 8);
    std::vector<int> pixels(static_cast<size_t>(width));
    // Pixels are 2 bytes each and start after the 64-byte header and the comment. For example,
    // width 512, comment 0 and row 1 give an offset of 64 + 2·1·512 = 1088.
    const size_t at = 64 + static_cast<size_t>(comment) + 2 * static_cast<size_t>(row) * width;
    for (int i = 0; i < width; ++i) {
        // The cast to int16_t makes the pixels signed, so bytes 0xFF 0xFF read as -1, not 65535.
        pixels[static_cast<size_t>(i)] = static_cast<int16_t>(b[at + 2 * i] | (b[at + 2 * i + 1] << 8));
    }
    return pixels;
}

// The summary's own estimate, from images 1, 2, total-1 and total as the
// sinogram programs take it: line 4 must stay exactly this.
std::string OwnEstimateLine(const ScanDir& dir, int total, int layer)
{
    const auto dark = ImageRow(dir, "dark.img", layer);
    auto profile = [&](int earlier, int later) {
        const auto a = ImageRow(dir, Format("q%03d.img", earlier), layer);
        const auto b = ImageRow(dir, Format("q%03d.img", later), layer);
        std::vector<double> p(dark.size());
        for (size_t i = 0; i < p.size(); ++i) {
            p[i] = std::log(static_cast<double>(b[i] - dark[i]) / static_cast<double>(a[i] - dark[i]));
        }
        return p;
    };
    const auto start = profile(1, 2);
    const auto end = profile(total - 1, total);
    return Format("%f", SearchCentre(start.data(), end.data(), static_cast<int>(start.size())));
}

// Parses a first line of the form "centre <number>". If it does not match, the expectation fails
// and 0.0 is returned.
double CentreOf(const std::string& first_line)
{
    double c = 0.0;
    EXPECT_EQ(std::sscanf(first_line.c_str(), "centre %lf", &c), 1) << first_line;
    return c;
}

// ---- the table of axes ----------------------------------------------------------

struct AxisCase {
    // Also used as the test-name suffix, through PrintTo and the name generator.
    const char* label;
    int width;
    // Sign decides the side: negative puts the axis left of the row centre.
    double offset;        // pixels from the row centre
    // When true, offset is multiplied by width. For example, -0.35 at width 512 is -179.2 px.
    bool share_of_width;  // offset given as a share of the width
};

// Lets gtest print a failing parameter as its label rather than as raw bytes.
void PrintTo(const AxisCase& c, std::ostream* os)
{
    *os << c.label;
}

class RefinedCentre : public testing::TestWithParam<AxisCase> {};

constexpr int kShots = 240;
constexpr int kEvery = 40;
// 1 + 240 + 240/40 + 2 = 249, the number passed to OwnEstimateLine as the last image index.
constexpr int kTotal = 1 + kShots + kShots / kEvery + 2;

TEST_P(RefinedCentre, FindsTheAxisWithinAThirdOfATenthAndLeavesLineFourAlone)
{
    const AxisCase& c = GetParam();
    // Share cases resolve here. At width 1024, 0.35 becomes 358.4 px.
    const double offset = c.share_of_width ? c.offset * c.width : c.offset;
    // The true axis is the row centre plus the offset. For W512MinusShare0p35 that is 255.5 −
    // 179.2 = 76.3.
    const double axis = (c.width - 1) * 0.5 + offset;
    ScanDir dir;
    // "%.17g" prints the offset with enough digits to round-trip the double exactly. The seed
    // depends on the width, so the two widths get different noise.
    const RunResult made = e2e::Run(
        dir.path(), "makescan",
        {dir.path(), "--width", std::to_string(c.width), "--rows", "1", "--shots",
         std::to_string(kShots), "--i0-every", std::to_string(kEvery), "--axis-offset",
         Format("%.17g", offset), "--seed", std::to_string(c.width + 7)});
    ASSERT_EQ(made.status, 0) << made.err;

    // sinoblock writes sino.tmp and s0000.sin into the directory; the later steps read both.
    const RunResult block = dir.Run("sinoblock", {"0"});
    ASSERT_EQ(block.status, 0) << block.err;
    const auto summary = dir.ReadText("sino.tmp");
    ASSERT_TRUE(summary.has_value());
    // at(3) is the fourth line and throws, failing the test, if the summary is shorter.
    const std::string line4 = Lines(*summary).at(3);
    EXPECT_EQ(line4, OwnEstimateLine(dir, kTotal, 0));

    const RunResult view = dir.Run("sinoview", {"centre", "s0000.sin"});
    ASSERT_EQ(view.status, 0) << view.err;
    EXPECT_EQ(view.err, "");
    const auto lines = Lines(view.out);
    // Exactly five lines are expected, in order: centre, method, range, confidence and summary
    // centre.
    ASSERT_EQ(lines.size(), 5u) << view.out;
    EXPECT_NEAR(CentreOf(lines[0]), axis, 0.15) << "truth " << axis;
    EXPECT_EQ(lines[1].rfind("method: mirror metric", 0), 0u) << lines[1];
    const double half = (c.width - 1) * 0.5;
    // The range is the row centre ± 0.375·width. At width 512 that is 63.50 to 447.50, which still
    // contains the share case's axis at 76.3. At 1024 it is 127.50 to 895.50, against an axis at
    // 153.1.
    EXPECT_EQ(lines[2], Format("range: %.2f to %.2f px (every centre where the row and its mirror "
                               "overlap by a quarter of the width)",
                               half - 0.375 * c.width, half + 0.375 * c.width));
    double confidence = 0.0;
    ASSERT_EQ(std::sscanf(lines[3].c_str(), "confidence: %lf", &confidence), 1) << lines[3];
    // 0.3 is the same confidence threshold that separates the empty row in the tilt test.
    EXPECT_GE(confidence, 0.3);
    EXPECT_EQ(lines[4], "summary centre: " + Format("%.2f", std::stod(line4)) +
                            " (line 4 of sino.tmp, from images 1, 2, total-1 and total)");

    // sinobatch: the same estimate beside the same line 4.
    const RunResult batch = dir.Run("sinobatch", {"--centres", "--quiet"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const auto layer_summary = dir.ReadText("s0000.tmp");
    ASSERT_TRUE(layer_summary.has_value());
    EXPECT_EQ(Lines(*layer_summary).at(3), line4);
    const auto csv = dir.ReadText("centres.csv");
    ASSERT_TRUE(csv.has_value());
    const auto rows = Lines(*csv);
    // One header row plus one row for the single layer.
    ASSERT_EQ(rows.size(), 2u) << *csv;
    EXPECT_EQ(rows[0], "layer,part_centre,centre,confidence,fit,residual");
    EXPECT_EQ(rows[1].rfind("0," + line4 + ",", 0), 0u) << rows[1];
    int layer = -1;
    double part = 0, centre = 0, conf = 0, fit = 0, residual = 0;
    ASSERT_EQ(std::sscanf(rows[1].c_str(), "%d,%lf,%lf,%lf,%lf,%lf", &layer, &part, &centre, &conf,
                          &fit, &residual),
              6);
    EXPECT_NEAR(centre, axis, 0.15);
    // A tolerance just over 0.005 allows the batch and view centres to differ by half a hundredth
    // of rounding.
    EXPECT_NEAR(centre, CentreOf(lines[0]), 0.0051);
    // One layer: the line is level through it.
    EXPECT_NEAR(fit, centre, 1e-4);
    EXPECT_NEAR(residual, 0.0, 1e-4);
    // The axis here is printed from the fit at two decimals, so the whole stdout text can be
    // compared exactly.
    EXPECT_EQ(batch.out, Format("centres: centres.csv: 1 layers, 1 fitted\n"
                                "axis: %.2f px (one confident layer, no tilt)\n",
                                fit));
}

// The summary's centre of a TIFF sinogram comes from the layer's s%04d.tmp,
// of an HDF5 layer from the file's own table: each says which.
TEST(RefinedCentre, SaysWhereTheSummaryCentreComesFrom)
{
    // Two rows give layers 0 and 1; layer 1 is checked, so the value does not come from the first
    // layer alone.
    ScanDir dir;
    const RunResult made = e2e::Run(dir.path(), "makescan",
                                    {dir.path(), "--width", "128", "--rows", "2", "--shots",
                                     std::to_string(kShots), "--i0-every", std::to_string(kEvery),
                                     "--axis-offset", "2.5"});
    ASSERT_EQ(made.status, 0) << made.err;
    // Both formats are written into the same directory, so s0001.tif, sinograms.h5 and s0001.tmp
    // exist side by side.
    for (const char* format : {"tiff", "hdf5"}) {
        const RunResult batch = dir.Run("sinobatch", {"--format", format, "--quiet"});
        ASSERT_EQ(batch.status, 0) << batch.err;
    }
    const auto summary = dir.ReadText("s0001.tmp");
    ASSERT_TRUE(summary.has_value());
    // The summary centre is expected at two decimals, as in the parameterised test.
    const std::string centre = Format("%.2f", std::stod(Lines(*summary).at(3)));
    struct Case {
        std::vector<std::string> args;
        std::string source;
    };
    // Only the source text differs between the formats. Both must report the same value, taken
    // from s0001.tmp.
    const Case cases[] = {
        {{"centre", "s0001.tif"}, "line 4 of s0001.tmp"},
        {{"centre", "sinograms.h5", "--layer", "1"}, "the centre of layer 1 in sinograms.h5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const RunResult view = dir.Run("sinoview", c.args);
        ASSERT_EQ(view.status, 0) << view.err;
        const auto lines = Lines(view.out);
        // At least five lines are required; only the fifth, the summary centre, is checked.
        ASSERT_GE(lines.size(), 5u) << view.out;
        EXPECT_EQ(lines[4], "summary centre: " + centre + " (" + c.source +
                                ", from images 1, 2, total-1 and total)");
    }
}

// Twelve cases: the same six offsets at widths 512 and 1024. Each test name comes from the label.
INSTANTIATE_TEST_SUITE_P(
    Axes, RefinedCentre,
    testing::Values(AxisCase{"W512Centred", 512, 0.0, false},
                    AxisCase{"W512Plus0p3", 512, 0.3, false},
                    AxisCase{"W512Minus7p25", 512, -7.25, false},
                    AxisCase{"W512Plus20p5", 512, 20.5, false},
                    AxisCase{"W512MinusShare0p35", 512, -0.35, true},
                    AxisCase{"W512PlusShare0p35", 512, 0.35, true},
                    AxisCase{"W1024Centred", 1024, 0.0, false},
                    AxisCase{"W1024Plus0p3", 1024, 0.3, false},
                    AxisCase{"W1024Minus7p25", 1024, -7.25, false},
                    AxisCase{"W1024Plus20p5", 1024, 20.5, false},
                    AxisCase{"W1024MinusShare0p35", 1024, -0.35, true},
                    AxisCase{"W1024PlusShare0p35", 1024, 0.35, true}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- a tilted axis over 32 rows, one of them empty -------------------------------

TEST(RefinedCentreTilt, LineFollowsTheAxisAndLeavesTheEmptyRowOut)
{
    const int rows = 32;
    const int width = 256;
    const double offset = 10.3;
    // Pixels of axis shift per layer. Layer r's true axis is 127.5 + 10.3 + 0.25·r, so layer 31 is
    // at 145.55.
    const double tilt = 0.25;
    const int empty = 13;
    ScanDir dir;
    const RunResult made = e2e::Run(
        dir.path(), "makescan",
        {dir.path(), "--width", std::to_string(width), "--rows", std::to_string(rows), "--shots",
         "180", "--i0-every", "30", "--axis-offset", Format("%g", offset), "--axis-tilt",
         Format("%g", tilt), "--empty-row", std::to_string(empty)});
    ASSERT_EQ(made.status, 0) << made.err;
    // Two jobs exercise parallel layers; the CSV must still list layers in order.
    const RunResult batch = dir.Run("sinobatch", {"--centres", "--quiet", "--jobs", "2"});
    ASSERT_EQ(batch.status, 0) << batch.err;

    const auto out = Lines(batch.out);
    ASSERT_EQ(out.size(), 4u) << batch.out;
    // The empty row is counted among the layers but left out of the fit.
    EXPECT_EQ(out[0], "centres: centres.csv: 32 layers, 31 fitted");
    double first = 0, last = 0, slope = 0;
    int first_layer = -1, last_layer = -1;
    // With several layers, the axis line reports the ends of the fit and the slope in place of a
    // single value.
    ASSERT_EQ(std::sscanf(out[1].c_str(), "axis: %lf px at layer %d, %lf px at layer %d, tilt %lf",
                          &first, &first_layer, &last, &last_layer, &slope),
              5)
        << out[1];
    const double truth0 = (width - 1) * 0.5 + offset;
    EXPECT_EQ(first_layer, 0);
    EXPECT_EQ(last_layer, rows - 1);
    EXPECT_NEAR(first, truth0, 0.2);
    EXPECT_NEAR(last, truth0 + tilt * (rows - 1), 0.2);
    EXPECT_NEAR(slope, tilt, 0.01);
    // Layer 13 is named both as not fitted and, below, as lying more than 1 px off the fitted
    // line.
    EXPECT_EQ(out[2].rfind("low confidence, not fitted: layers 13 (", 0), 0u) << out[2];
    EXPECT_EQ(out[3].rfind("more than 1 px off the fit: layers 13 (", 0), 0u) << out[3];

    const auto csv = dir.ReadText("centres.csv");
    ASSERT_TRUE(csv.has_value());
    const auto lines = Lines(*csv);
    ASSERT_EQ(lines.size(), static_cast<size_t>(rows) + 1);
    for (int r = 0; r < rows; ++r) {
        int layer = -1;
        double part = 0, centre = 0, conf = 0, fit = 0, residual = 0;
        ASSERT_EQ(std::sscanf(lines[r + 1].c_str(), "%d,%lf,%lf,%lf,%lf,%lf", &layer, &part,
                              &centre, &conf, &fit, &residual),
                  6)
            << lines[r + 1];
        EXPECT_EQ(layer, r);
        const auto summary = dir.ReadText(Format("s%04d.tmp", r));
        ASSERT_TRUE(summary.has_value());
        EXPECT_EQ(lines[r + 1].substr(0, lines[r + 1].find(',', lines[r + 1].find(',') + 1)),
                  Format("%d,", r) + Lines(*summary).at(3));
        // The fit column lies on the printed line first + slope·r. The 0.006 tolerance absorbs the
        // limited digits of first and slope.
        EXPECT_NEAR(fit, first + slope * r, 0.006) << "layer " << r;
        // The residual is the layer centre minus its fitted value, the empty row included.
        EXPECT_NEAR(residual, centre - fit, 2e-4) << "layer " << r;
        // The empty row's centre is not checked against the truth, only its low confidence.
        if (r == empty) {
            EXPECT_LT(conf, 0.3);
        } else {
            EXPECT_GE(conf, 0.3) << "layer " << r;
            EXPECT_NEAR(centre, truth0 + tilt * r, 0.15) << "layer " << r;
        }
    }

    // The empty row's sinogram: sinoview warns of low confidence.
    const RunResult view = dir.Run("sinoview", {"centre", Format("s%04d.sin", empty)});
    // Low confidence still exits 0; the warning is the last stdout line.
    EXPECT_EQ(view.status, 0) << view.err;
    const auto view_lines = Lines(view.out);
    ASSERT_FALSE(view_lines.empty());
    EXPECT_EQ(view_lines.back().rfind("warning: low confidence (", 0), 0u) << view.out;
}

// ---- warnings, refusals and the slice -------------------------------------------

TEST(RefinedCentreView, WarnsAtTheRangeEdgeRefusesFlatAndBadRangesAndReconstructs)
{
    const int width = 200;
    // 99.5 + 12.4 = 111.9.
    const double axis = (width - 1) * 0.5 + 12.4;
    ScanDir dir;
    ASSERT_EQ(e2e::Run(dir.path(), "makescan",
                       {dir.path(), "--width", std::to_string(width), "--rows", "1", "--shots",
                        "180", "--axis-offset", "12.4"})
                  .status,
              0);
    ASSERT_EQ(dir.Run("sinoblock", {"0"}).status, 0);

    struct Case {
        std::vector<std::string> range;
        double expected;       // where the best candidate lies
        bool edge_warning;
    };
    // The first two ranges contain the axis. The last two stop 2 and 3 px short of it, so the best
    // candidate is the nearest edge, 113.9 or 108.9.
    const Case cases[] = {
        {{}, axis, false},
        {{"--from", Format("%g", axis - 10), "--to", Format("%g", axis + 10)}, axis, false},
        // Ranges that stop short of the axis end at their edge nearest it.
        {{"--from", Format("%g", axis + 2), "--to", Format("%g", axis + 30)}, axis + 2, true},
        {{"--from", Format("%g", axis - 30), "--to", Format("%g", axis - 3)}, axis - 3, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"centre", "s0000.sin"};
        args.insert(args.end(), c.range.begin(), c.range.end());
        const RunResult r = dir.Run("sinoview", args);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto lines = Lines(r.out);
        ASSERT_GE(lines.size(), 5u) << r.out;
        // Edge cases get a 1 px tolerance, since the result sits at the boundary, not at a refined
        // minimum.
        EXPECT_NEAR(CentreOf(lines[0]), c.expected, c.edge_warning ? 1.0 : 0.15) << r.out;
        const bool warned = r.out.find("edge of the range") != std::string::npos;
        EXPECT_EQ(warned, c.edge_warning) << r.out;
        // None of these ranges may be reported as low confidence.
        EXPECT_EQ(r.out.find("low confidence"), std::string::npos) << r.out;
    }

    // The slice at the refined centre says which centre it used.
    const RunResult centre = dir.Run("sinoview", {"centre", "s0000.sin"});
    const RunResult slice =
        dir.Run("sinoview", {"slice", "s0000.sin", "--centre", "refined", "--size", "64"});
    ASSERT_EQ(slice.status, 0) << slice.err;
    EXPECT_EQ(slice.err, "");
    // substr(7) drops "centre ", so the slice must quote the same centre text that the centre
    // command printed.
    EXPECT_NE(slice.out.find("slice at centre " + Lines(centre.out)[0].substr(7) + ","),
              std::string::npos)
        << slice.out;
    EXPECT_TRUE(dir.Exists("s0000_slice.png"));

    // Ranges off the row or narrower than a pixel: status 2, nothing on stdout.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--from", "-1"}, {"--to", "199.5"}, {"--from", "50", "--to", "50.5"}}) {
        std::vector<std::string> args = {"centre", "s0000.sin"};
        args.insert(args.end(), bad.begin(), bad.end());
        const RunResult r = dir.Run("sinoview", args);
        EXPECT_EQ(r.status, 2) << bad[0];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("must lie on the row"), std::string::npos) << r.err;
    }

    // A flat sinogram has no centre: status 1, a message naming the file.
    std::vector<double> flat(static_cast<size_t>(width) * 20, 0.125);
    dir.WriteBytes("flat.sin", e2e::DoubleBytes(flat));
    const RunResult r = dir.Run("sinoview", {"centre", "flat.sin", "--width", std::to_string(width)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("flat.sin: flat sinogram"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// ---- sinobatch --centres refusals and failures ------------------------------------

TEST(RefinedCentreBatch, TooNarrowIsRefusedAndAFailedRunLeavesTheOldTable)
{
    // Width 6 is below the 8 that --centres needs.
    ScanDir narrow;
    ASSERT_EQ(e2e::Run(narrow.path(), "makescan",
                       {narrow.path(), "--width", "6", "--rows", "1", "--shots", "10"})
                  .status,
              0);
    const RunResult refused = narrow.Run("sinobatch", {"--centres", "--quiet"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--centres: a centre needs rows of 8"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(narrow.Exists("centres.csv"));
    // The refusal comes before any sinogram is written, so no s0000.sin exists either.
    EXPECT_FALSE(narrow.Exists("s0000.sin"));

    // A run that fails part way (an image gone) keeps the table of the run before.
    ScanDir dir;
    ASSERT_EQ(e2e::Run(dir.path(), "makescan",
                       {dir.path(), "--width", "64", "--rows", "2", "--shots", "30"})
                  .status,
              0);
    dir.WriteText("centres.csv", "from before\n");
    // Removing one projection makes the batch fail part way through.
    dir.Remove("q007.img");
    const RunResult failed = dir.Run("sinobatch", {"--centres", "--quiet"});
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_EQ(failed.out.find("centres:"), std::string::npos) << failed.out;
    // The earlier table must survive unchanged, and no centres.csv.part file may be left behind.
    EXPECT_EQ(dir.ReadText("centres.csv"), std::optional<std::string>("from before\n"));
    EXPECT_FALSE(dir.Exists("centres.csv.part"));
}

}  // namespace
