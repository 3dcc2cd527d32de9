// Filtered back-projection of analytic sinograms: a disc comes back with its
// attenuation and its edge where it belongs, whatever the axis offset, and
// the sharpness metric is lowest at the true centre without ripple.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "recon/backprojection.h"
#include "tests/disc_sinogram.h"
#include "recon/projection_angles.h"
#include "recon/ramp_filter.h"
#include "recon/sharpness.h"
#include "tests/slice_profile.h"

namespace {

std::vector<float> Reconstruct(const std::vector<double>& rows, int width, int shots,
                               double centre, int size, FilterWindow window, int jobs)
{
    const RampFilter filter(width, window);
    const FilteredSinogram filtered = filter.Apply(rows, shots, jobs);
    return BackProject(filtered, ProjectionAngles(shots, 180.0), {size, centre, jobs});
}

struct DiscCase {
    double offset;  // axis offset from the row middle, pixels
    FilterWindow window;
};

// Test listings name a case instead of dumping its bytes.
void PrintTo(const DiscCase& c, std::ostream* os)
{
    *os << "offset " << c.offset << ", window " << static_cast<int>(c.window);
}

class DiscReconstruction : public testing::TestWithParam<DiscCase> {};

TEST_P(DiscReconstruction, InteriorAndEdgeAsProjected)
{
    const int width = 160;
    const int shots = 240;
    const double centre = (width - 1) * 0.5 + GetParam().offset;
    const Disc disc{9.5, -6.0, 30.0, 0.02};
    const std::vector<double> rows = DiscSinogram({disc}, width, shots, centre);
    const int size = width;
    const std::vector<float> slice =
        Reconstruct(rows, width, shots, centre, size, GetParam().window, 2);

    // Interior mean over the pixels at least 4 px inside the edge.
    const double cx = size / 2 + disc.x;
    const double cy = size / 2 + disc.y;
    double sum = 0.0;
    int count = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (std::hypot(x - cx, y - cy) < disc.radius - 4.0) {
                sum += slice[static_cast<size_t>(y) * size + x];
                ++count;
            }
        }
    }
    ASSERT_GT(count, 1000);
    EXPECT_NEAR(sum / count, disc.mu, 0.02 * disc.mu);

    // The edge at half height, along the row and the column through the disc
    // centre, on both sides.
    std::vector<float> across(slice.begin() + static_cast<long>(cy) * size,
                              slice.begin() + (static_cast<long>(cy) + 1) * size);
    std::vector<float> down;
    for (int y = 0; y < size; ++y) {
        down.push_back(slice[static_cast<size_t>(y) * size + static_cast<size_t>(cx)]);
    }
    const double half = disc.mu / 2;
    const int icx = static_cast<int>(cx);
    const int icy = static_cast<int>(cy);
    EXPECT_NEAR(Crossing(across, icx, +1, half), cx + disc.radius, 1.0);
    EXPECT_NEAR(Crossing(across, icx, -1, half), cx - disc.radius, 1.0);
    EXPECT_NEAR(Crossing(down, icy, +1, half), cy + disc.radius, 1.0);
    EXPECT_NEAR(Crossing(down, icy, -1, half), cy - disc.radius, 1.0);
    // Outside the disc the slice is near zero (no constant bias).
    const size_t corner = static_cast<size_t>(size / 2 - 40) * size + static_cast<size_t>(size / 2 - 45);
    EXPECT_NEAR(slice[corner], 0.0, 0.05 * disc.mu);
}

INSTANTIATE_TEST_SUITE_P(Offsets, DiscReconstruction,
                         testing::Values(DiscCase{0.0, FilterWindow::kRamp},
                                         DiscCase{7.25, FilterWindow::kRamp},
                                         DiscCase{-12.5, FilterWindow::kRamp},
                                         DiscCase{7.25, FilterWindow::kSheppLogan},
                                         DiscCase{-12.5, FilterWindow::kCosine},
                                         DiscCase{7.25, FilterWindow::kHann}));

TEST(RampFilter, ResponseIsTheRamLakRamp)
{
    // Length: at least twice the width, of the form 2^a 3^b 5^c.
    EXPECT_EQ(FftFriendlyLength(2 * 160), 320);
    EXPECT_EQ(FftFriendlyLength(2 * 1001), 2025);
    EXPECT_EQ(FftFriendlyLength(14), 15);
    const RampFilter filter(160, FilterWindow::kRamp);
    const int length = filter.padded_length();
    ASSERT_EQ(length, 320);
    const std::vector<float>& h = filter.response();
    // The spatial kernel's zero bin: 1/4 + 2 sum over odd n of -1/(pi n)^2,
    // a small positive value (a sampled ramp would give 0).
    double zero = 0.25;
    for (int n = 1; n < length / 2; n += 2) {
        zero -= 2.0 / (std::numbers::pi * n * std::numbers::pi * n);
    }
    EXPECT_GT(h[0], 0.0f);
    EXPECT_NEAR(h[0] * length, zero, 1e-6);
    // Away from zero the response is |f| (cycles per pixel).
    for (int k : {16, 80, 160}) {
        EXPECT_NEAR(h[static_cast<size_t>(k)] * length, static_cast<double>(k) / length, 2e-3) << k;
    }
    // Windows: 1 at zero, and at the Nyquist bin sinc = 2/pi, cos = 0, hann = 0.
    const RampFilter shepp(160, FilterWindow::kSheppLogan);
    const RampFilter hann(160, FilterWindow::kHann);
    const RampFilter cosine(160, FilterWindow::kCosine);
    EXPECT_FLOAT_EQ(shepp.response()[0], h[0]);
    EXPECT_NEAR(shepp.response()[160] / h[160], 2.0 / std::numbers::pi, 1e-5);
    EXPECT_NEAR(hann.response()[160], 0.0, 1e-9);
    EXPECT_NEAR(cosine.response()[160], 0.0, 1e-9);
    EXPECT_NEAR(hann.response()[80] / h[80], 0.5, 1e-5);
}

TEST(BackProjection, SameBytesForEveryJobCount)
{
    const int width = 97;
    const int shots = 61;
    const std::vector<double> rows =
        DiscSinogram({{5, 3, 20, 0.1}, {-20, -10, 6, 0.3}}, width, shots, 50.3);
    const std::vector<float> one = Reconstruct(rows, width, shots, 50.3, 101, FilterWindow::kRamp, 1);
    for (int jobs : {2, 3, 7}) {
        const std::vector<float> many =
            Reconstruct(rows, width, shots, 50.3, 101, FilterWindow::kRamp, jobs);
        ASSERT_EQ(many.size(), one.size());
        EXPECT_EQ(std::memcmp(many.data(), one.data(), one.size() * sizeof(float)), 0) << jobs;
    }
}

TEST(BackProjection, VectorLoopGivesThePlainLoopsBytes)
{
    // Centres and sizes that put positions on, between and off the row's
    // ends, angles of both signs of cos, rows not a multiple of 8 long.
    struct Case {
        int width, shots, size;
        double centre;
    };
    const Case cases[] = {{97, 61, 101, 50.3}, {40, 33, 121, 1.0}, {64, 90, 64, 62.75},
                          {16, 7, 13, 7.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<double> rows = DiscSinogram({{5, 3, 20, 0.1}, {-8, -6, 5, 0.3}}, c.width,
                                                      c.shots, c.centre);
        const RampFilter filter(c.width, FilterWindow::kRamp);
        const FilteredSinogram filtered = filter.Apply(rows, c.shots, 1);
        const std::vector<double> angles = ProjectionAngles(c.shots, 180.0);
        SliceRequest plain{c.size, c.centre, 2};
        plain.vector = false;
        const std::vector<float> a = BackProject(filtered, angles, plain);
        const std::vector<float> b = BackProject(filtered, angles, {c.size, c.centre, 2});
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    }
}

// The back-projection written as the formula, pixel by pixel in double,
// zero beyond both ends of the row.
std::vector<double> ReferenceBackProjection(const FilteredSinogram& f,
                                            const std::vector<double>& angles, int size,
                                            double centre)
{
    std::vector<double> slice(static_cast<size_t>(size) * size, 0.0);
    auto q = [&](int k, int i) {
        return i < 0 || i >= f.width ? 0.0 : f.Row(k)[i + FilteredSinogram::kPad];
    };
    for (int iy = 0; iy < size; ++iy) {
        for (int ix = 0; ix < size; ++ix) {
            double sum = 0.0;
            for (int k = 0; k < f.shots; ++k) {
                const double s = centre + (ix - size / 2) * std::cos(angles[static_cast<size_t>(k)]) +
                                 (iy - size / 2) * std::sin(angles[static_cast<size_t>(k)]);
                const int i = static_cast<int>(std::floor(s));
                const double t = s - i;
                sum += (1.0 - t) * q(k, i) + t * q(k, i + 1);
            }
            slice[static_cast<size_t>(iy) * size + ix] = sum * std::numbers::pi / f.shots;
        }
    }
    return slice;
}

TEST(BackProjection, MatchesTheFormulaEvenFarOffTheRow)
{
    // Slices smaller than, as large as and far larger than the row, with the
    // axis near one end: pixels see positions on, next to and far off the
    // row; 4 shots put one projection at exactly 90 degrees.
    struct Case {
        int width, shots, size;
        double centre;
    };
    const Case cases[] = {{40, 30, 121, 1.0}, {40, 4, 40, 38.75}, {33, 17, 20, 16.5},
                          {8, 12, 31, -3.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " centre " + std::to_string(c.centre));
        std::vector<double> rows;
        for (int k = 0; k < c.shots * c.width; ++k) {
            rows.push_back(std::sin(k * 0.37) + (k % c.width) * 0.01);
        }
        const RampFilter filter(c.width, FilterWindow::kRamp);
        const FilteredSinogram filtered = filter.Apply(rows, c.shots, 1);
        const std::vector<double> angles = ProjectionAngles(c.shots, 180.0);
        const std::vector<float> slice = BackProject(filtered, angles, {c.size, c.centre, 2});
        const std::vector<double> want = ReferenceBackProjection(filtered, angles, c.size, c.centre);
        ASSERT_EQ(slice.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_NEAR(slice[i], want[i], 2e-5) << "pixel " << i;
        }
    }
}

TEST(SharpnessMetric, LowestAtTheTrueCentreAndWithoutRipple)
{
    // Discs of several sizes and strengths, the axis at a fractional position.
    const int width = 128;
    const int shots = 180;
    const double centre = 66.25;
    const std::vector<double> rows = DiscSinogram(
        {{0, 0, 40, 0.01}, {15, 10, 8, 0.03}, {-20, -5, 5, -0.008}, {5, -25, 3, 0.05}}, width,
        shots, centre);
    const RampFilter filter(width, FilterWindow::kRamp);
    const FilteredSinogram filtered = filter.Apply(rows, shots, 2);
    const std::vector<double> angles = ProjectionAngles(shots, 180.0);
    std::vector<double> metric;
    const int steps = 24;  // -3 .. +3 px in quarter pixels
    for (int t = -steps / 2; t <= steps / 2; ++t) {
        const std::vector<float> slice = BackProject(filtered, angles, {width, centre + t * 0.25, 2});
        metric.push_back(Sharpness(slice, width));
    }
    const int middle = steps / 2;
    // Strictly falling towards the true centre from both sides: a pre-shifted
    // sinogram's half-pixel smoothing would break this with a one-pixel ripple.
    for (int t = 0; t < middle; ++t) {
        EXPECT_GT(metric[static_cast<size_t>(t)], metric[static_cast<size_t>(t + 1)]) << t;
    }
    for (int t = middle; t < steps; ++t) {
        EXPECT_LT(metric[static_cast<size_t>(t)], metric[static_cast<size_t>(t + 1)]) << t;
    }
}

TEST(ProjectionAnglesTest, EvenlySpacedOverTheArc)
{
    const std::vector<double> a = ProjectionAngles(4, 180.0);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_DOUBLE_EQ(a[0], 0.0);
    EXPECT_DOUBLE_EQ(a[1], std::numbers::pi / 4);
    EXPECT_DOUBLE_EQ(a[3], 3 * std::numbers::pi / 4);
    EXPECT_DOUBLE_EQ(ProjectionAngles(3, 360.0)[2], 4 * std::numbers::pi / 3);
}

}  // namespace
