// Offset-axis scans on analytic sinograms: discs turned through a full turn
// about an axis near one end of the row, whose projections are known
// exactly: the axis and its side found, an axis near the middle refused,
// the halves stitched into the 180-degree sinogram of the wider row.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/baseline.h"
#include "recon/centre_line_fit.h"
#include "recon/offset_axis.h"
#include "tests/disc_sinogram.h"

namespace {

// Two discs off the axis and a small dense one, placed in units of `reach`
// (the distance from the axis to the far end of the row), so that the object
// reaches past the near end when the axis lies near it.
std::vector<Disc> Discs(double reach)
{
    return {{0.25 * reach, -0.15 * reach, 0.45 * reach, 0.01},
            {-0.4 * reach, 0.3 * reach, 0.2 * reach, 0.02},
            {0.1 * reach, 0.55 * reach, 0.1 * reach, 0.05}};
}

double Reach(int width, double axis)
{
    return std::fmax(axis, width - 1 - axis);
}

std::vector<double> Turn(int width, int shots, double axis, double sigma = 0.0)
{
    std::vector<double> rows =
        DiscSinogram(Discs(0.85 * Reach(width, axis)), width, shots, axis, 360.0);
    if (sigma > 0.0) {
        AddNoise(rows, sigma, 77);
    }
    return rows;
}

// ---- the axis and its side ---------------------------------------------------

struct AxisCase {
    const char* label;
    int width;
    int shots;
    double axis;
    double sigma;
    AxisSide side;
};

class OffsetAxisFind : public ::testing::TestWithParam<AxisCase> {};

TEST_P(OffsetAxisFind, FindsTheAxisWithinAQuarterPixelAndItsSide)
{
    const AxisCase& c = GetParam();
    const std::vector<double> rows = Turn(c.width, c.shots, c.axis, c.sigma);
    OffsetAxisEstimate e;
    std::string error;
    ASSERT_TRUE(FindOffsetAxis({rows.data(), c.width, c.shots, 360.0}, e, error)) << error;
    EXPECT_NEAR(e.axis, c.axis, 0.25);
    EXPECT_EQ(e.side, c.side);
    EXPECT_LT(e.metric, 0.05);
    EXPECT_GT(e.confidence, 0.5);
    EXPECT_NEAR(e.overlap, 2.0 * std::fmin(c.axis, c.width - 1 - c.axis) + 1.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OffsetAxisFind,
    ::testing::Values(AxisCase{"right_whole", 256, 360, 230.0, 0.0, AxisSide::kRight},
                      AxisCase{"right_fraction", 256, 360, 221.3, 0.0, AxisSide::kRight},
                      AxisCase{"left_fraction", 256, 360, 27.65, 0.0, AxisSide::kLeft},
                      AxisCase{"left_half", 300, 240, 40.5, 0.0, AxisSide::kLeft},
                      AxisCase{"right_noisy", 256, 360, 229.8, 0.05, AxisSide::kRight},
                      AxisCase{"left_noisy", 256, 360, 31.2, 0.05, AxisSide::kLeft}),
    [](const ::testing::TestParamInfo<AxisCase>& info) { return std::string(info.param.label); });

// The ordinary baseline (the mean of the ten first and ten last values of
// each row) takes the near end's values from inside the object, a different
// offset for every row: each pair of rows is matched up to a constant.
TEST(OffsetAxis, RowOffsetsDoNotMoveTheAxis)
{
    for (double axis : {230.0, 27.65}) {
        std::vector<double> rows = Turn(256, 360, axis);
        for (int k = 0; k < 360; ++k) {
            CorrectBaseline(rows.data() + static_cast<size_t>(k) * 256, 256);
        }
        OffsetAxisEstimate e;
        std::string error;
        ASSERT_TRUE(FindOffsetAxis({rows.data(), 256, 360, 360.0}, e, error)) << error;
        EXPECT_NEAR(e.axis, axis, 0.25);
        EXPECT_EQ(e.side, axis > 127.5 ? AxisSide::kRight : AxisSide::kLeft);
    }
}

TEST(OffsetAxis, RefusesAnAxisNearTheMiddleSayingWhy)
{
    const int width = 256;
    const int shots = 360;
    for (double axis : {127.5, 150.2, 100.0}) {
        // A full-field scan: the object within the nearer end's room.
        const std::vector<double> rows = DiscSinogram(
            Discs(0.85 * std::fmin(axis, width - 1 - axis)), width, shots, axis, 360.0);
        OffsetAxisEstimate e;
        std::string error;
        EXPECT_FALSE(FindOffsetAxis({rows.data(), width, shots, 360.0}, e, error)) << axis;
        EXPECT_NE(error.find("within a quarter of the width (64 pixels) of the middle of the "
                             "row (127.5): not an offset-axis scan"),
                  std::string::npos)
            << error;
        EXPECT_NEAR(e.axis, axis, 0.25);
    }
}

TEST(OffsetAxis, RefusesWhatIsNoOffsetAxisScan)
{
    const std::vector<double> rows = Turn(256, 360, 230.0);
    const std::vector<double> flat(256 * 360, 0.0);
    struct Case {
        const char* label;
        SinogramRows turn;
        const char* reason;
    } cases[] = {
        {"half turn", {rows.data(), 256, 360, 180.0},
         "an offset-axis scan needs shots over a full turn, not 180 degrees"},
        {"odd shots", {rows.data(), 256, 359, 360.0},
         "an even number of shots over the full turn, so that each has its opposite at 180 "
         "degrees, not 359"},
        {"narrow row", {rows.data(), 63, 360, 360.0}, "rows of 64 to"},
        {"flat", {flat.data(), 256, 360, 360.0},
         "flat sinogram: nothing to match, so there is no axis to find"},
    };
    for (const Case& c : cases) {
        OffsetAxisEstimate e;
        std::string error;
        EXPECT_FALSE(FindOffsetAxis(c.turn, e, error)) << c.label;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.label << ": " << error;
    }
}

// A tilted axis: each row's estimate, fitted across the rows as an ordinary
// scan's centres are.
TEST(OffsetAxis, RowEstimatesFitATiltedAxis)
{
    const int width = 256;
    const int shots = 240;
    std::vector<LayerCentre> layers;
    for (int layer = 0; layer < 5; ++layer) {
        const double axis = 224.0 + 0.4 * layer;
        const std::vector<double> rows = Turn(width, shots, axis);
        OffsetAxisEstimate e;
        std::string error;
        ASSERT_TRUE(FindOffsetAxis({rows.data(), width, shots, 360.0}, e, error)) << error;
        EXPECT_EQ(e.side, AxisSide::kRight);
        layers.push_back(OffsetAxisLayer(layer, e));
    }
    const CentreLine line = FitCentreLine(layers, kLowConfidence);
    ASSERT_TRUE(line.fitted);
    EXPECT_NEAR(line.tilt, 0.4, 0.05);
    for (int layer = 0; layer < 5; ++layer) {
        EXPECT_NEAR(line.At(layer), 224.0 + 0.4 * layer, 0.25) << layer;
    }
}

// ---- stitching ---------------------------------------------------------------

// The stitched sinogram against the analytic 180-degree sinogram of the same
// discs on the wider row, its axis at the stitched axis: the RMS difference
// relative to the RMS value. (A disc's edge, where its projection rises as a
// square root, is where interpolation errs most; the RMS weighs it fairly.)
double StitchError(const std::vector<Disc>& discs, const StitchedSinogram& s)
{
    const std::vector<double> truth = DiscSinogram(discs, s.width, s.shots, s.axis);
    double values = 0.0;
    double errors = 0.0;
    for (size_t at = 0; at < truth.size(); ++at) {
        values += truth[at] * truth[at];
        errors += (s.rows[at] - truth[at]) * (s.rows[at] - truth[at]);
    }
    return std::sqrt(errors / values);
}

struct StitchCase {
    const char* label;
    int width;
    double axis;
    int reach;        // the stitched axis column
    double tolerance;  // RMS difference relative to the RMS value
};

class OffsetAxisStitch : public ::testing::TestWithParam<StitchCase> {};

TEST_P(OffsetAxisStitch, GivesTheHalfTurnOfTheWiderRow)
{
    const StitchCase& c = GetParam();
    const int shots = 240;
    const std::vector<Disc> discs = Discs(0.85 * Reach(c.width, c.axis));
    const std::vector<double> rows = DiscSinogram(discs, c.width, shots, c.axis, 360.0);
    StitchedSinogram s;
    std::string error;
    ASSERT_TRUE(StitchHalves({rows.data(), c.width, shots, 360.0}, c.axis, s, error)) << error;
    EXPECT_EQ(s.width, 2 * c.reach + 1);
    EXPECT_EQ(s.shots, shots / 2);
    EXPECT_EQ(s.axis, c.reach);
    ASSERT_EQ(s.rows.size(), static_cast<size_t>(s.width) * s.shots);
    EXPECT_LT(StitchError(discs, s), c.tolerance) << StitchError(discs, s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OffsetAxisStitch,
    ::testing::Values(StitchCase{"right_whole", 200, 180.0, 180, 1e-6},
                      StitchCase{"left_whole", 200, 15.0, 184, 1e-6},
                      StitchCase{"right_fraction", 200, 175.4, 175, 0.015},
                      StitchCase{"left_half", 200, 20.5, 178, 0.015}),
    [](const ::testing::TestParamInfo<StitchCase>& info) { return std::string(info.param.label); });

// A full-field turn (axis in the middle): both halves cover almost the whole
// row, and where they overlap the stitched rows are the 180-degree
// sinogram's own.
TEST(OffsetAxis, StitchedFullFieldHalvesGiveTheHalfTurnWhereTheyOverlap)
{
    const int width = 160;
    const int shots = 300;
    for (double axis : {80.0, 77.0}) {
        const std::vector<Disc> discs = Discs(0.85 * std::fmin(axis, width - 1 - axis));
        const std::vector<double> turn = DiscSinogram(discs, width, shots, axis, 360.0);
        const std::vector<double> half_turn = DiscSinogram(discs, width, shots / 2, axis);
        StitchedSinogram s;
        std::string error;
        ASSERT_TRUE(StitchHalves({turn.data(), width, shots, 360.0}, axis, s, error)) << error;
        const int near = static_cast<int>(std::fmin(axis, width - 1 - axis));
        const int a = static_cast<int>(s.axis);
        for (int k = 0; k < s.shots; ++k) {
            for (int u = -near; u <= near; ++u) {
                const double want =
                    half_turn[static_cast<size_t>(k) * width + static_cast<int>(axis) + u];
                const double got = s.rows[static_cast<size_t>(k) * s.width + a + u];
                ASSERT_NEAR(got, want, 1e-6 * (1.0 + std::fabs(want)))
                    << axis << " " << k << " " << u;
            }
        }
    }
}

TEST(OffsetAxis, StitchRefusesAnAxisOffTheRow)
{
    const std::vector<double> rows = Turn(128, 120, 110.0);
    for (double axis : {-0.5, 127.5, std::nan("")}) {
        StitchedSinogram s;
        std::string error;
        EXPECT_FALSE(StitchHalves({rows.data(), 128, 120, 360.0}, axis, s, error));
        EXPECT_NE(error.find("lies off the row of 128 pixels (0 to 127)"), std::string::npos)
            << error;
    }
}

// ---- the baseline ------------------------------------------------------------

// An offset-axis row: the open beam at `offset` at the free end, the object
// reaching past the near end.
TEST(OffsetAxis, BaselineFromTheFreeEndAlone)
{
    const int width = 128;
    const double offset = 0.125;
    for (AxisSide side : {AxisSide::kRight, AxisSide::kLeft}) {
        std::vector<double> row(width, offset);
        for (int i = 0; i < width; ++i) {
            const int from_near = side == AxisSide::kRight ? width - 1 - i : i;
            if (from_near < 80) {
                row[static_cast<size_t>(i)] += 2.0 - from_near / 40.0 + 0.5;
            }
        }
        EXPECT_EQ(FreeSideBaseline(row.data(), width, side), offset) << AxisSideName(side);
        std::vector<double> ordinary = row;
        CorrectBaseline(ordinary.data(), width);
        EXPECT_GT(std::fabs(ordinary[0] - 0.0) + std::fabs(ordinary[width - 1] - 0.0), 1.0)
            << "the ordinary baseline takes the object's values at the near end";
        double want = 0.0;
        for (double& v : row) {
            want += v - offset;
        }
        EXPECT_EQ(CorrectFreeSideBaseline(row.data(), width, side), want);
        const int free_end = side == AxisSide::kRight ? 0 : width - 1;
        EXPECT_EQ(row[static_cast<size_t>(free_end)], 0.0);
    }
}

TEST(OffsetAxis, BaselineOfANarrowRowTakesEveryValue)
{
    const double row[4] = {1.0, 2.0, 3.0, 6.0};
    EXPECT_EQ(FreeSideBaseline(row, 4, AxisSide::kLeft), 3.0);
    EXPECT_EQ(FreeSideBaseline(row, 4, AxisSide::kRight), 3.0);
}

}  // namespace
