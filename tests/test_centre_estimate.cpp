// The refined centre estimate on analytic sinograms: discs whose projections
// are known exactly, placed about a known axis, with and without noise.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include <fftw3.h>

#include "recon/centre_estimate.h"
#include "recon/centre_metric.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A disc of radius `a` at (x, y), in units of the object radius, with
// attenuation `mu` per unit.
struct Disc {
    double x, y, a, mu;
};

// splitmix64 and a sum of twelve uniforms: fixed noise on every machine.
struct Noise {
    uint64_t state;
    double Normal()
    {
        double s = 0.0;
        for (int k = 0; k < 12; ++k) {
            uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            s += static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
        }
        return s - 6.0;
    }
};

// Line integrals of the discs, shot m at 180 m / shots degrees, pixel i at
// i - axis pixels from the axis; the object fills 80 % of the room the axis
// leaves on its nearer side. `object` false leaves noise alone.
std::vector<double> DiscSinogram(int width, int shots, double axis, double sigma, bool object = true)
{
    const std::vector<Disc> discs = {{0.1, 0.0, 0.6, 1.0}, {-0.3, 0.2, 0.2, 2.0}, {0.25, -0.3, 0.1, 3.0}};
    const double radius = 0.8 * std::fmin(axis, width - 1 - axis);
    Noise noise{12345};
    std::vector<double> rows(static_cast<size_t>(width) * shots);
    for (int m = 0; m < shots; ++m) {
        const double angle = kPi * m / shots;
        for (int i = 0; i < width; ++i) {
            const double s = (i - axis) / radius;
            double v = 0.0;
            for (const Disc& d : discs) {
                const double along = d.x * std::cos(angle) + d.y * std::sin(angle);
                const double h = d.a * d.a - (s - along) * (s - along);
                v += (object && h > 0.0) ? 2.0 * d.mu * std::sqrt(h) : 0.0;
            }
            rows[static_cast<size_t>(m) * width + i] = v + sigma * noise.Normal();
        }
    }
    return rows;
}

CentreEstimate Estimate(const std::vector<double>& rows, int width, int shots,
                        const CentreRange& range)
{
    CentreEstimate e;
    std::string error;
    EXPECT_TRUE(EstimateCentre({rows.data(), width, shots, 180.0}, range, e, error)) << error;
    return e;
}

// ---- accuracy over the whole default range -----------------------------------

struct AxisCase {
    const char* label;
    int width;
    double axis;       // pixels from pixel 0's centre
    double sigma;      // noise per value; the discs reach about 1.2
    double tolerance;  // pixels
};

void PrintTo(const AxisCase& c, std::ostream* os)
{
    *os << c.label;
}

class CentreOnDiscs : public testing::TestWithParam<AxisCase> {};

TEST_P(CentreOnDiscs, FindsTheAxisWithConfidenceAndNoWarning)
{
    const AxisCase& c = GetParam();
    const int shots = 360;
    const auto rows = DiscSinogram(c.width, shots, c.axis, c.sigma);
    const CentreRange range = DefaultCentreRange(c.width);
    const CentreEstimate e = Estimate(rows, c.width, shots, range);
    EXPECT_NEAR(e.centre, c.axis, c.tolerance);
    EXPECT_GT(e.confidence, 0.8);
    EXPECT_LT(e.metric, e.runner_up);
    EXPECT_TRUE(e.warnings.empty()) << e.warnings.front();
    EXPECT_FALSE(e.at_edge);
    EXPECT_FALSE(e.flat);
    EXPECT_EQ(e.range.from, range.from);
    EXPECT_EQ(e.range.to, range.to);
}

INSTANTIATE_TEST_SUITE_P(
    Axes, CentreOnDiscs,
    testing::Values(AxisCase{"Centred", 256, 127.5, 0.0, 0.02},
                    AxisCase{"WholePixelOff", 256, 131.0, 0.0, 0.02},
                    AxisCase{"SubPixel", 256, 140.3, 0.0, 0.02},
                    AxisCase{"SubPixelNoisy", 256, 121.85, 0.01, 0.06},
                    // 0.35 x width either side: far outside a quarter-width search.
                    AxisCase{"FarLowNoisy", 512, 255.5 - 179.2, 0.01, 0.06},
                    AxisCase{"FarHighNoisy", 512, 255.5 + 179.2, 0.01, 0.06},
                    AxisCase{"OddWidthSubPixel", 301, 170.65, 0.005, 0.05}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- the fast metric is the wedge energy of the stitched full turn ------------

TEST(MirrorMetric, EqualsTheWedgeEnergyOfTheStitchedTurnAtEveryHalfPixel)
{
    const int width = 64;
    const int shots = 48;
    const double axis = 33.5;
    const auto rows = DiscSinogram(width, shots, axis, 0.01);
    MirrorMetric metric;
    std::string error;
    ASSERT_TRUE(metric.Prepare(width, shots, 10.0, 50.0, error)) << error;
    metric.Load(rows.data());
    const int L = metric.PaddedWidth();
    const int turn = 2 * shots;

    // Each row less its baseline, as the metric takes it.
    std::vector<double> base(rows);
    for (int m = 0; m < shots; ++m) {
        double s = 0.0;
        for (int k = 0; k < 10; ++k) {
            s += base[m * width + k] + base[m * width + width - 1 - k];
        }
        for (int i = 0; i < width; ++i) {
            base[m * width + i] -= s / 10.0 * 0.5;
        }
    }
    std::vector<std::complex<double>> u(static_cast<size_t>(turn) * L);
    fftw_plan plan = fftw_plan_dft_2d(turn, L, reinterpret_cast<fftw_complex*>(u.data()),
                                      reinterpret_cast<fftw_complex*>(u.data()), FFTW_FORWARD,
                                      FFTW_ESTIMATE);
    std::vector<double> brute;
    std::vector<double> fast;
    for (int q = 40; q <= 90; q += 5) {
        // The full turn: the rows, then each row mirrored about q / 2.
        std::fill(u.begin(), u.end(), 0.0);
        for (int m = 0; m < shots; ++m) {
            for (int i = 0; i < width; ++i) {
                u[static_cast<size_t>(m) * L + i] = base[m * width + i];
                u[static_cast<size_t>(m + shots) * L + ((q - i) % L + L) % L] = base[m * width + i];
            }
        }
        fftw_execute(plan);
        double energy = 0.0;
        for (int k = 0; k < turn; ++k) {
            const double harmonic = k <= shots ? k : turn - k;
            for (int j = 1; j < metric.Columns(); ++j) {
                const double reach = 2.0 * kPi * j * metric.WedgeRadius() / L;
                // The positive frequencies: real rows hold the same at -j.
                if (WedgeEdge(reach) < harmonic) {
                    energy += std::norm(u[static_cast<size_t>(k) * L + j]);
                }
            }
        }
        brute.push_back(energy / (2.0 * metric.Energy()));
        fast.push_back(metric.At(0.5 * q));
    }
    fftw_destroy_plan(plan);
    const std::vector<double> grid = metric.OnHalfPixels(40, 90);
    for (size_t n = 0; n < brute.size(); ++n) {
        EXPECT_NEAR(fast[n], brute[n], 1e-9 * (1.0 + brute[n])) << "q " << 40 + 5 * n;
        EXPECT_NEAR(grid[5 * n], brute[n], 1e-9 * (1.0 + brute[n])) << "q " << 40 + 5 * n;
    }
    // And the truth is the least of them.
    EXPECT_LT(brute[(67 - 40) / 5], brute[0]);
}

// ---- warnings -----------------------------------------------------------------

TEST(CentreWarnings, FlatSinogramIsNoEstimate)
{
    const int width = 64;
    const int shots = 30;
    // Constant rows: each row's baseline takes all there is.
    std::vector<double> rows(static_cast<size_t>(width) * shots);
    for (int m = 0; m < shots; ++m) {
        for (int i = 0; i < width; ++i) {
            rows[m * width + i] = 0.25 * m;
        }
    }
    const CentreEstimate e = Estimate(rows, width, shots, {20.0, 40.0});
    EXPECT_TRUE(e.flat);
    EXPECT_EQ(e.centre, 30.0);
    EXPECT_EQ(e.confidence, 0.0);
    ASSERT_EQ(e.warnings.size(), 1u);
    EXPECT_NE(e.warnings[0].find("flat sinogram"), std::string::npos) << e.warnings[0];
}

TEST(CentreWarnings, NoiseAloneHasLowConfidence)
{
    const int width = 256;
    const auto rows = DiscSinogram(width, 360, 127.5, 0.01, false);
    const CentreEstimate e = Estimate(rows, width, 360, DefaultCentreRange(width));
    EXPECT_FALSE(e.flat);
    EXPECT_LT(e.confidence, kLowConfidence);
    ASSERT_FALSE(e.warnings.empty());
    EXPECT_NE(e.warnings.back().find("low confidence"), std::string::npos) << e.warnings.back();
}

TEST(CentreWarnings, RangeThatMissesTheAxisEndsAtItsEdge)
{
    const int width = 256;
    const auto rows = DiscSinogram(width, 360, 150.25, 0.01);
    struct Case {
        CentreRange range;
        double expected;  // the end nearer the axis
    };
    for (const Case& c : {Case{{60.0, 120.0}, 120.0}, Case{{170.0, 230.0}, 170.0}}) {
        const CentreEstimate e = Estimate(rows, width, 360, c.range);
        EXPECT_TRUE(e.at_edge) << c.range.from;
        EXPECT_NEAR(e.centre, c.expected, 1.0);
        ASSERT_FALSE(e.warnings.empty());
        EXPECT_NE(e.warnings[0].find("edge of the range"), std::string::npos) << e.warnings[0];
    }
    // A narrow range around the axis: found, no edge.
    const CentreEstimate e = Estimate(rows, width, 360, {140.0, 160.0});
    EXPECT_NEAR(e.centre, 150.25, 0.06);
    EXPECT_FALSE(e.at_edge);
    EXPECT_TRUE(e.warnings.empty()) << e.warnings.front();
}

TEST(CentreWarnings, NonFiniteValuesAreCountedAndTakenAsZero)
{
    const int width = 256;
    auto rows = DiscSinogram(width, 360, 140.3, 0.0);
    rows[5 * width + 2] = std::numeric_limits<double>::quiet_NaN();
    rows[100 * width + 250] = std::numeric_limits<double>::infinity();
    const CentreEstimate e = Estimate(rows, width, 360, DefaultCentreRange(width));
    EXPECT_EQ(e.not_finite, 2);
    EXPECT_NEAR(e.centre, 140.3, 0.05);
    ASSERT_EQ(e.warnings.size(), 1u);
    EXPECT_NE(e.warnings[0].find("2 values"), std::string::npos) << e.warnings[0];
}

// ---- what is refused ----------------------------------------------------------

TEST(CentreRefusals, ShapesArcsAndRangesThatCannotWork)
{
    struct Case {
        int width;
        int shots;
        double arc;
        CentreRange range;
        const char* named;
    };
    const Case cases[] = {
        {64, 10, 360.0, {20.0, 40.0}, "360"},       // a full turn needs no mirror
        {4, 10, 180.0, {1.0, 2.0}, "pixels, not 4"},
        {64, 1, 180.0, {20.0, 40.0}, "shots, not 1"},
        {64, 10, 180.0, {-1.0, 40.0}, "-1 to 40"},  // off the row
        {64, 10, 180.0, {20.0, 63.5}, "20 to 63.5"},
        {64, 10, 180.0, {30.0, 30.5}, "30 to 30.5"},  // less than a pixel
    };
    const std::vector<double> rows(64 * 10, 0.0);
    for (const Case& c : cases) {
        CentreEstimate e;
        std::string error;
        EXPECT_FALSE(EstimateCentre({rows.data(), c.width, c.shots, c.arc}, c.range, e, error));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
}

TEST(CentreDefaults, RangeIsWhereRowAndMirrorOverlapByAQuarter)
{
    for (int width : {8, 512, 2047}) {
        const CentreRange r = DefaultCentreRange(width);
        // Overlap width - |2 c - (width - 1)| is a quarter at both ends.
        EXPECT_DOUBLE_EQ(width - std::fabs(2.0 * r.from - (width - 1)), 0.25 * width);
        EXPECT_DOUBLE_EQ(width - std::fabs(2.0 * r.to - (width - 1)), 0.25 * width);
        EXPECT_LT(r.from, r.to);
    }
}

// ---- one finder, many layers ---------------------------------------------------

TEST(CentreFinder, ReusedPlansGiveTheSameBitsAsAFreshFinder)
{
    const int width = 200;
    const int shots = 120;
    const auto a = DiscSinogram(width, shots, 90.7, 0.01);
    const auto b = DiscSinogram(width, shots, 110.2, 0.01);
    const CentreRange range = DefaultCentreRange(width);
    CentreFinder reused;
    std::string error;
    ASSERT_TRUE(reused.Prepare(width, shots, 180.0, range, error)) << error;
    const CentreEstimate first_a = reused.Find(a.data());
    const CentreEstimate then_b = reused.Find(b.data());
    const CentreEstimate again_a = reused.Find(a.data());
    const CentreEstimate fresh_b = Estimate(b, width, shots, range);
    EXPECT_EQ(first_a.centre, again_a.centre);
    EXPECT_EQ(first_a.confidence, again_a.confidence);
    EXPECT_EQ(then_b.centre, fresh_b.centre);
    EXPECT_EQ(then_b.metric, fresh_b.metric);
    EXPECT_NEAR(first_a.centre, 90.7, 0.06);
    EXPECT_NEAR(then_b.centre, 110.2, 0.06);
}

}  // namespace
