// The one reconstruction function: the fast method against the band-limited
// sum it computes and against the direct back-projection, byte equality
// across threads and code paths, the covered circle, and odd geometries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "recon/projection_angles.h"
#include "recon/ramp_filter.h"
#include "recon/reconstruction.h"
#include "tests/slice_profile.h"

namespace {

// An ellipse of the test phantoms, in the pixel coordinates EllipseSinogram and PhantomAt share.
struct Ellipse {
    double x, y;    // centre, pixels from the rotation axis (slice convention)
    double a, b;    // half axes, pixels
    double angle;   // radians, of the a axis from x
    double mu;      // attenuation per pixel
};

// Exact line integrals: detector pixel i at position i, the axis at
// `centre`, projection k at k * arc / shots degrees.
std::vector<double> EllipseSinogram(const std::vector<Ellipse>& shapes, int width, int shots,
                                    double centre, double arc = 180.0)
{
    // The angles are passed straight to cos and sin, one per shot.
    const std::vector<double> angles = ProjectionAngles(shots, arc);
    std::vector<double> rows(static_cast<size_t>(width) * shots, 0.0);
    for (int k = 0; k < shots; ++k) {
        const double c = std::cos(angles[static_cast<size_t>(k)]);
        const double s = std::sin(angles[static_cast<size_t>(k)]);
        for (int i = 0; i < width; ++i) {
            double sum = 0.0;
            for (const Ellipse& e : shapes) {
                // The ray's direction relative to the ellipse's axes.
                const double t = i - (centre + e.x * c + e.y * s);
                const double ca = std::cos(e.angle - angles[static_cast<size_t>(k)]);
                const double sa = std::sin(e.angle - angles[static_cast<size_t>(k)]);
                // The squared half width of the ellipse's shadow on the detector at this angle.
                const double r2 = e.a * e.a * ca * ca + e.b * e.b * sa * sa;
                // Rays at or beyond the shadow's edge miss the ellipse and add nothing.
                if (t * t < r2) {
                    // The chord length times mu. For a disc (a = b = r) this reduces to 2 sqrt(r^2
                    // - t^2); for example, r 5 and t 3 give a chord of 8.
                    sum += 2.0 * e.mu * e.a * e.b * std::sqrt(r2 - t * t) / r2;
                }
            }
            rows[static_cast<size_t>(k) * width + i] = sum;
        }
    }
    return rows;
}

Ellipse Disc(double x, double y, double radius, double mu)
{
    return {x, y, radius, radius, 0.0, mu};
}

// The value an ellipse phantom has at pixel (ix, iy) of an N x N slice.
double PhantomAt(const std::vector<Ellipse>& shapes, int size, int ix, int iy)
{
    // Integer division puts the slice's origin at pixel size / 2; for a size of 5, pixel 2 is x =
    // 0. BandLimitedSum and the tests use the same convention.
    const double x = ix - size / 2;
    const double y = iy - size / 2;
    double v = 0.0;
    for (const Ellipse& e : shapes) {
        const double dx = x - e.x;
        const double dy = y - e.y;
        // The pixel in the ellipse's own axes; pixels on the boundary count as inside.
        const double p = dx * std::cos(e.angle) + dy * std::sin(e.angle);
        const double q = -dx * std::sin(e.angle) + dy * std::cos(e.angle);
        if ((p / e.a) * (p / e.a) + (q / e.b) * (q / e.b) <= 1.0) {
            v += e.mu;
        }
    }
    return v;
}

// EXPECT rather than ASSERT, so a failed reconstruction still returns its slice and the caller's
// own size and value checks report against it.
std::vector<float> Reconstruct(const std::vector<double>& rows, const ReconSettings& settings,
                               double centre, int jobs)
{
    std::vector<float> slice;
    std::string error;
    EXPECT_TRUE(ReconstructOnce(settings, rows.data(), centre, jobs, slice, error)) << error;
    return slice;
}

// Fields not set here keep the defaults of ReconSettings, including its filter and mask choices.
ReconSettings Settings(int width, int shots, int size, ReconMethod method, double arc = 180.0)
{
    ReconSettings s;
    s.width = width;
    s.shots = shots;
    s.size = size;
    s.method = method;
    s.arc_degrees = arc;
    return s;
}

// memcmp compares bit patterns, so 0.0 and -0.0, or two NaNs with different payloads, count as
// different. Sizes are compared first so memcmp never reads past either buffer.
bool BytesEqual(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The sum the fast method computes, term by term in double: each row
// filtered in Fourier space (the filter's own response times sinc^2, the
// response of the direct method's linear interpolation), interpolated
// band-limited at s = centre + x cos + y sin, weighted and summed.
std::vector<double> BandLimitedSum(const std::vector<double>& rows, const ReconSettings& s,
                                   double centre)
{
    const RampFilter filter(s.width, s.filter);
    // bins is the count of non-negative frequencies of a real transform of that length; for
    // example, a length of 64 gives 33.
    const int length = filter.padded_length();
    const int bins = length / 2 + 1;
    const std::vector<double> angles = ProjectionAngles(s.shots, s.arc_degrees);
    std::vector<std::complex<double>> spectra(static_cast<size_t>(s.shots) * bins);
    for (int k = 0; k < s.shots; ++k) {
        for (int m = 0; m < bins; ++m) {
            std::complex<double> sum = 0.0;
            // A plain discrete Fourier transform of the row over its width values, zero beyond
            // them up to the padded length.
            for (int i = 0; i < s.width; ++i) {
                sum += rows[static_cast<size_t>(k) * s.width + i] *
                       std::polar(1.0, -2.0 * std::numbers::pi * m * i / length);
            }
            const double a = std::numbers::pi * m / length;
            // a = pi m / length; at m 0, sin(a) / a has the limit 1 and is set directly, avoiding
            // 0 / 0.
            const double sinc2 = m == 0 ? 1.0 : std::pow(std::sin(a) / a, 2);
            spectra[static_cast<size_t>(k) * bins + m] =
                sum * static_cast<double>(filter.response()[static_cast<size_t>(m)]) * sinc2;
        }
    }
    std::vector<double> slice(static_cast<size_t>(s.size) * s.size, 0.0);
    // The sum over shots is scaled by AngularWeight / shots; for a 180-degree arc that is pi /
    // shots.
    const double weight = AngularWeight(s.arc_degrees) / s.shots;
    for (int iy = 0; iy < s.size; ++iy) {
        for (int ix = 0; ix < s.size; ++ix) {
            double total = 0.0;
            for (int k = 0; k < s.shots; ++k) {
                const double a = angles[static_cast<size_t>(k)];
                // The same projection of (x, y) as EllipseSinogram, with the origin at size / 2 as
                // in PhantomAt.
                const double pos =
                    centre + (ix - s.size / 2) * std::cos(a) + (iy - s.size / 2) * std::sin(a);
                for (int m = 0; m < bins; ++m) {
                    // Each bin other than 0 stands for itself and its conjugate partner, so its
                    // real part counts twice. Bin 0, and bin length / 2 when the length is even,
                    // have no partner and count once. Evaluating at a non-integer pos gives the
                    // band-limited interpolation.
                    const double own = m == 0 || 2 * m == length ? 1.0 : 2.0;
                    const std::complex<double> wave =
                        std::polar(1.0, 2.0 * std::numbers::pi * m * pos / length);
                    total += own * std::real(spectra[static_cast<size_t>(k) * bins + m] * wave);
                }
            }
            slice[static_cast<size_t>(iy) * s.size + ix] = weight * total;
        }
    }
    return slice;
}

struct SumCase {
    int width, shots, size;
    double centre;
    double arc;
};

void PrintTo(const SumCase& c, std::ostream* os)
{
    *os << "width " << c.width << ", shots " << c.shots << ", N " << c.size << ", centre "
        << c.centre << ", arc " << c.arc;
}

class FastEqualsTheBandLimitedSum : public testing::TestWithParam<SumCase> {};

TEST_P(FastEqualsTheBandLimitedSum, AtEveryPixel)
{
    const SumCase c = GetParam();
    ReconSettings s = Settings(c.width, c.shots, c.size, ReconMethod::kFast, c.arc);
    // Without the mask every pixel can be compared, including those outside the covered circle.
    s.keep_outside = true;  // the sum holds everywhere, not only in the covered circle
    std::vector<double> rows;
    // Deterministic rows mixing a sine, a per-column ramp and steps from (7k mod 5), so no bin is
    // trivially zero.
    for (int k = 0; k < c.shots * c.width; ++k) {
        rows.push_back(std::sin(k * 0.37) + (k % c.width) * 0.01 + ((k * 7) % 5) * 0.1);
    }
    const std::vector<float> fast = Reconstruct(rows, s, c.centre, 2);
    const std::vector<double> want = BandLimitedSum(rows, s, c.centre);
    ASSERT_EQ(fast.size(), want.size());
    double largest = 0.0;
    for (double v : want) {
        largest = std::max(largest, std::fabs(v));
    }
    for (size_t i = 0; i < want.size(); ++i) {
        // The tolerance is relative to the largest value in the slice, so it scales with the data,
        // not with each pixel's own size.
        ASSERT_NEAR(fast[i], want[i], 2e-5 * largest) << "pixel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, FastEqualsTheBandLimitedSum,
    testing::Values(SumCase{32, 20, 32, 15.5, 180.0},   // the row's middle
                    SumCase{32, 21, 40, 22.3, 180.0},   // off the middle, N above the width
                    SumCase{7, 9, 12, 2.75, 180.0},     // odd width: an odd padded length
                    SumCase{40, 16, 17, 30.0, 360.0},   // a full turn, odd N
                    SumCase{24, 4, 24, 11.0, 180.0},    // a shot at exactly 90 degrees
                    SumCase{20, 13, 9, -3.5, 180.0},    // the axis off the row
                    SumCase{16, 1, 5, 8.25, 180.0}));   // one shot

// makescan's phantom of a one-row scan, in pixels for an object of
// `radius` pixels (its ellipses are given in units of the object radius,
// attenuation per unit of radius).
std::vector<Ellipse> MakescanPhantom(double radius)
{
    // Columns are x, y, a and b in units of the object radius, the angle in degrees, and
    // attenuation per unit of radius; the loop scales them to pixels.
    const double table[4][6] = {{0.05, -0.03, 0.85, 0.65, 15.0, 0.5},
                                {0.35, 0.20, 0.20, 0.12, -30.0, 0.9},
                                {-0.30, -0.15, 0.22, 0.22, 0.0, -0.3},
                                {0.05, 0.40, 0.08, 0.05, 60.0, 1.6}};
    std::vector<Ellipse> shapes;
    for (const auto& e : table) {
        // Dividing mu by the radius turns attenuation per unit of radius into attenuation per
        // pixel.
        shapes.push_back({e[0] * radius, e[1] * radius, e[2] * radius, e[3] * radius,
                          e[4] * std::numbers::pi / 180.0, e[5] / radius});
    }
    return shapes;
}

struct CompareCase {
    const char* name;
    int width, shots, size;
    double offset;  // axis from the row's middle, pixels
    double arc;
    bool makescan;  // makescan's ellipses, else two discs
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class FastAgainstDirect : public testing::TestWithParam<CompareCase> {};

// Interior pixels (at least 3 px from every edge, inside the covered
// circle): each region's mean within 1 % of the direct method's (and of the
// truth), every pixel within 10 % of the phantom's strongest value (the
// streaks of a finite number of shots differ between the two
// interpolations by a few per cent); each shape's edge at half height
// within 1 px in both.
TEST_P(FastAgainstDirect, InteriorWithinOnePercentEdgesWithinOnePixel)
{
    const CompareCase c = GetParam();
    // For example, width 160 and offset 32.37 give a centre of 79.5 + 32.37 = 111.87, and reach
    // min(111.87, 159 - 111.87) = 47.13.
    const double centre = (c.width - 1) * 0.5 + c.offset;
    const double reach = CoveredRadius(c.width, centre);
    // Shapes are scaled to the covered radius so they lie inside the circle both methods keep.
    const std::vector<Ellipse> shapes =
        c.makescan ? MakescanPhantom(0.85 * reach)
                   : std::vector<Ellipse>{Disc(0.2 * reach, -0.15 * reach, 0.45 * reach, 0.02),
                                          Disc(-0.5 * reach, 0.3 * reach, 0.2 * reach, 0.05)};
    const std::vector<double> rows = EllipseSinogram(shapes, c.width, c.shots, centre, c.arc);
    ReconSettings s = Settings(c.width, c.shots, c.size, ReconMethod::kFast, c.arc);
    const std::vector<float> fast = Reconstruct(rows, s, centre, 2);
    s.method = ReconMethod::kDirect;
    const std::vector<float> direct = Reconstruct(rows, s, centre, 2);
    ASSERT_EQ(fast.size(), direct.size());

    double strongest = 0.0;
    for (const Ellipse& e : shapes) {
        strongest = std::max(strongest, std::fabs(e.mu));
    }
    struct Region {
        double fast = 0, direct = 0;
        int count = 0;
    };
    // Pixels are grouped by their exact truth value, so pixels covered by the same set of shapes
    // average together.
    std::map<double, Region> regions;  // by the truth's value
    const int n = c.size;
    for (int iy = 3; iy < n - 3; ++iy) {
        for (int ix = 3; ix < n - 3; ++ix) {
            // Pixels within 4 px of the covered circle's edge are left out.
            if (std::hypot(ix - n / 2, iy - n / 2) > reach - 4.0) {
                continue;
            }
            const double truth = PhantomAt(shapes, n, ix, iy);
            bool flat = true;
            // Only pixels whose whole 7 x 7 neighbourhood has one truth value are compared, which
            // keeps edges out of both the per-pixel and the mean checks.
            for (int dy = -3; dy <= 3 && flat; ++dy) {
                for (int dx = -3; dx <= 3 && flat; ++dx) {
                    flat = PhantomAt(shapes, n, ix + dx, iy + dy) == truth;
                }
            }
            if (!flat) {
                continue;
            }
            const size_t i = static_cast<size_t>(iy) * n + ix;
            ASSERT_NEAR(fast[i], direct[i], 0.1 * strongest) << "pixel " << ix << ", " << iy;
            Region& r = regions[truth];
            r.fast += fast[i];
            r.direct += direct[i];
            ++r.count;
        }
    }
    int inside = 0;
    for (const auto& [truth, r] : regions) {
        // The background is skipped because a 1 % tolerance of 0 would be 0. Regions of fewer than
        // 20 pixels are skipped as well.
        if (truth == 0.0 || r.count < 20) {
            continue;
        }
        inside += r.count;
        EXPECT_NEAR(r.fast / r.count, r.direct / r.count, 0.01 * std::fabs(truth)) << truth;
        EXPECT_NEAR(r.fast / r.count, truth, 0.01 * std::fabs(truth)) << truth;
    }
    // The checks must have covered a real share of the slice; for example, n 160 needs more than
    // 640 pixels in regions.
    EXPECT_GT(inside, n * n / 40);

    // Edges along the row through each shape's centre, both ways: at half
    // the shape's own step, where the truth has its edge.
    for (const Ellipse& e : shapes) {
        // The pixel row and column through the shape's centre, in slice coordinates.
        const int iy = static_cast<int>(std::lround(e.y)) + n / 2;
        const int ix = static_cast<int>(std::lround(e.x)) + n / 2;
        if (e.a < 6.0 || iy < 0 || iy >= n) {
            continue;  // too small for a plateau
        }
        const std::vector<float> f(fast.begin() + static_cast<long>(iy) * n,
                                   fast.begin() + static_cast<long>(iy + 1) * n);
        const std::vector<float> d(direct.begin() + static_cast<long>(iy) * n,
                                   direct.begin() + static_cast<long>(iy + 1) * n);
        const double inside = PhantomAt(shapes, n, ix, iy);
        for (int step : {-1, 1}) {
            int out = ix;
            // Walks from the centre until the truth changes or the slice's border is reached; out
            // is the first pixel beyond the shape.
            while (out > 0 && out < n - 1 && PhantomAt(shapes, n, out, iy) == inside) {
                out += step;
            }
            if (out <= 1 || out >= n - 2 || std::hypot(out - n / 2, iy - n / 2) > reach - 2.0) {
                continue;  // the shape reaches past the slice or the covered circle
            }
            // Halfway between the shape's value and the value beyond its edge.
            const double level = 0.5 * (inside + PhantomAt(shapes, n, out + step, iy));
            const double edge_fast = Crossing(f, ix, step, level);
            const double edge_direct = Crossing(d, ix, step, level);
            EXPECT_NEAR(edge_fast, edge_direct, 1.0) << "row " << iy << " step " << step;
            // The true edge lies between the last inside pixel, out - step, and out: at out - 0.5
            // * step.
            EXPECT_NEAR(edge_fast, out - 0.5 * step, 1.0) << "row " << iy << " step " << step;
        }
    }
}

// The offsets put the axis off the middle by non-round amounts, including about 20 % of the width;
// N runs above and below the width, and full turns are included.
INSTANTIATE_TEST_SUITE_P(
    Phantoms, FastAgainstDirect,
    testing::Values(CompareCase{"discs_on_the_middle", 160, 240, 160, 0.0, 180.0, false},
                    CompareCase{"discs_plus_20_percent", 160, 240, 160, 32.37, 180.0, false},
                    CompareCase{"discs_minus_20_percent", 160, 240, 160, -31.8, 180.0, false},
                    CompareCase{"makescan_quarter_pixel", 200, 300, 200, 3.25, 180.0, true},
                    CompareCase{"makescan_minus_20_percent", 200, 300, 200, -40.6, 180.0, true},
                    CompareCase{"makescan_N_above_width", 150, 240, 203, 7.5, 180.0, true},
                    CompareCase{"makescan_N_below_width", 240, 300, 131, -12.3, 180.0, true},
                    CompareCase{"discs_full_turn", 160, 360, 160, 18.6, 360.0, false},
                    CompareCase{"makescan_full_turn_20_percent", 200, 400, 200, 40.25, 360.0, true}));

// A sinogram with structure everywhere: two discs and a ramp.
std::vector<double> Busy(int width, int shots, double centre)
{
    // The discs' attenuations are 0.1 and 0.3, and 0.001 per column is added on top, so every row
    // has structure everywhere.
    std::vector<double> rows = EllipseSinogram({Disc(0.1 * width, 0.05 * width, 0.2 * width, 0.1),
                                                Disc(-0.2 * width, -0.1 * width, 0.06 * width, 0.3)},
                                               width, shots, centre);
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i] += 0.001 * static_cast<double>(i % static_cast<size_t>(width));
    }
    return rows;
}

struct BytesCase {
    ReconMethod method;
    bool keep_outside;
};

void PrintTo(const BytesCase& c, std::ostream* os)
{
    *os << ReconMethodName(c.method) << (c.keep_outside ? ", outside kept" : ", masked");
}

class SameBytes : public testing::TestWithParam<BytesCase> {};

TEST_P(SameBytes, ForEveryJobCountAndBothCodePaths)
{
    // Odd sizes and a non-integer centre keep the slice from lining up with any even split of rows
    // or threads.
    const int width = 97;
    const int shots = 61;
    const double centre = 50.3;
    ReconSettings s = Settings(width, shots, 101, GetParam().method);
    s.keep_outside = GetParam().keep_outside;
    const std::vector<double> rows = Busy(width, shots, centre);
    // The one-job slice is the reference; every other job count must give the same bytes.
    const std::vector<float> one = Reconstruct(rows, s, centre, 1);
    for (int jobs : {2, 3, 4}) {
        EXPECT_TRUE(BytesEqual(Reconstruct(rows, s, centre, jobs), one)) << jobs << " jobs";
    }
    // vector false selects the plain loops, which must also match the reference bytes.
    s.vector = false;
    EXPECT_TRUE(BytesEqual(Reconstruct(rows, s, centre, 3), one)) << "plain loops";
    // The slice has values to compare: not all zero.
    EXPECT_GT(*std::max_element(one.begin(), one.end()), 0.05f);
}

INSTANTIATE_TEST_SUITE_P(Methods, SameBytes,
                         testing::Values(BytesCase{ReconMethod::kFast, false},
                                         BytesCase{ReconMethod::kFast, true},
                                         BytesCase{ReconMethod::kDirect, false},
                                         BytesCase{ReconMethod::kDirect, true}));

TEST(SliceReconstruction, SlicesOfASecondPlanAndWorkspaceAreTheSame)
{
    // A workspace reused for another sinogram leaves nothing behind: the
    // second slice is the bytes of a fresh reconstruction.
    const ReconSettings s = Settings(64, 40, 70, ReconMethod::kFast);
    // One plan and one two-job workspace are used for two different sinograms in a row.
    std::unique_ptr<ReconPlan> plan;
    std::string error;
    ASSERT_TRUE(MakeReconPlan(s, plan, error)) << error;
    std::unique_ptr<ReconWorkspace> work = MakeReconWorkspace(*plan, 2);
    ASSERT_TRUE(work);
    std::vector<float> slice(70 * 70);
    const std::vector<double> first = Busy(64, 40, 30.0);
    ASSERT_TRUE(ReconstructSlice(*plan, *work, first.data(), 30.0, slice.data(), error));
    const std::vector<double> second = Busy(64, 40, 33.5);
    ASSERT_TRUE(ReconstructSlice(*plan, *work, second.data(), 33.5, slice.data(), error));
    // The second result must equal a fresh one-job reconstruction of the second sinogram.
    EXPECT_TRUE(BytesEqual(slice, Reconstruct(second, s, 33.5, 1)));
}

TEST(SliceReconstruction, ARaisedStopLeavesTheSliceUnmadeAndTheWorkspaceClean)
{
    for (const ReconMethod method : {ReconMethod::kFast, ReconMethod::kDirect}) {
        SCOPED_TRACE(ReconMethodName(method));
        const ReconSettings s = Settings(64, 40, 70, method);
        std::unique_ptr<ReconPlan> plan;
        std::string error;
        ASSERT_TRUE(MakeReconPlan(s, plan, error)) << error;
        std::unique_ptr<ReconWorkspace> work = MakeReconWorkspace(*plan, 2);
        ASSERT_TRUE(work);
        // stop is already set before the call, so ReconstructSlice must refuse with "stopped".
        std::atomic<bool> stop{true};
        work->stop = &stop;
        const std::vector<double> rows = Busy(64, 40, 30.0);
        std::vector<float> slice(70 * 70, 7.0f);
        EXPECT_FALSE(ReconstructSlice(*plan, *work, rows.data(), 30.0, slice.data(), error));
        EXPECT_EQ(error, "stopped");
        // No projection was added: the slice holds what it held (fast) or
        // the zeros the sum starts from (direct).
        const float left = method == ReconMethod::kFast ? 7.0f : 0.0f;
        EXPECT_EQ(std::count(slice.begin(), slice.end(), left), 70 * 70);
        // With stop cleared, the same workspace must give a fresh reconstruction's bytes, so the
        // stopped call left nothing behind.
        stop = false;
        error.clear();
        ASSERT_TRUE(ReconstructSlice(*plan, *work, rows.data(), 30.0, slice.data(), error));
        EXPECT_TRUE(BytesEqual(slice, Reconstruct(rows, s, 30.0, 1)));
    }
}

struct CircleCase {
    ReconMethod method;
    int width, size;
    double centre;
};

void PrintTo(const CircleCase& c, std::ostream* os)
{
    *os << ReconMethodName(c.method) << ", width " << c.width << ", N " << c.size << ", centre "
        << c.centre;
}

class CoveredCircle : public testing::TestWithParam<CircleCase> {};

// Inside x^2 + y^2 <= R^2, R = min(centre, width - 1 - centre), the masked
// slice holds the kept slice's bytes; outside it holds zeros, where the kept
// slice has values.
TEST_P(CoveredCircle, MaskedSliceIsTheKeptSliceInsideAndZeroOutside)
{
    const CircleCase c = GetParam();
    const int shots = 50;
    const std::vector<double> rows = Busy(c.width, shots, c.centre);
    ReconSettings s = Settings(c.width, shots, c.size, c.method);
    const std::vector<float> masked = Reconstruct(rows, s, c.centre, 2);
    s.keep_outside = true;
    const std::vector<float> kept = Reconstruct(rows, s, c.centre, 2);
    // For example, width 40 and centre 17.3 give min(17.3, 21.7) = 17.3. A centre of -2, or 33 on
    // a width of 30, gives a negative radius.
    const double r = std::min(c.centre, c.width - 1 - c.centre);
    EXPECT_DOUBLE_EQ(CoveredRadius(c.width, c.centre), r);
    int inside = 0;
    int outside_values = 0;
    for (int iy = 0; iy < c.size; ++iy) {
        for (int ix = 0; ix < c.size; ++ix) {
            const double x = ix - c.size / 2;
            const double y = iy - c.size / 2;
            const size_t i = static_cast<size_t>(iy) * c.size + ix;
            // A negative radius means no pixel is inside, so the whole masked slice must be zero.
            if (r >= 0.0 && x * x + y * y <= r * r) {
                ++inside;
                ASSERT_EQ(masked[i], kept[i]) << ix << ", " << iy;
            } else {
                ASSERT_EQ(masked[i], 0.0f) << ix << ", " << iy;
                outside_values += kept[i] != 0.0f;
            }
        }
    }
    // The kept slice must have values outside the circle, or the zeros in the masked slice would
    // prove nothing.
    EXPECT_GT(outside_values, 0);
    if (r >= 0.0) {
        EXPECT_GT(inside, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Geometries, CoveredCircle,
                         testing::Values(CircleCase{ReconMethod::kFast, 40, 50, 17.3},
                                         CircleCase{ReconMethod::kDirect, 40, 50, 17.3},
                                         CircleCase{ReconMethod::kFast, 41, 30, 25.0},
                                         CircleCase{ReconMethod::kDirect, 41, 30, 25.0},
                                         CircleCase{ReconMethod::kFast, 30, 30, -2.0},
                                         CircleCase{ReconMethod::kDirect, 30, 30, 33.0}));

struct TinyCase {
    int width, shots, size;
    double centre;
};

void PrintTo(const TinyCase& c, std::ostream* os)
{
    *os << "width " << c.width << ", shots " << c.shots << ", N " << c.size << ", centre "
        << c.centre;
}

class TinyGeometry : public testing::TestWithParam<TinyCase> {};

// Both methods, masked and kept: finite values no larger than the filtered
// rows can make (the filter's gain is below 1, the weight pi), zeros
// outside the covered circle; buffers are checked by the sanitizer build.
TEST_P(TinyGeometry, FiniteSaneValues)
{
    const TinyCase c = GetParam();
    std::vector<double> rows;
    for (int k = 0; k < c.width * c.shots; ++k) {
        // The rows repeat 1.0, 1.25 and 1.5, so the largest input is 1.5.
        rows.push_back(1.0 + 0.25 * (k % 3));
    }
    for (ReconMethod method : {ReconMethod::kFast, ReconMethod::kDirect}) {
        for (bool keep : {false, true}) {
            ReconSettings s = Settings(c.width, c.shots, c.size, method);
            s.keep_outside = keep;
            const std::vector<float> slice = Reconstruct(rows, s, c.centre, 2);
            ASSERT_EQ(slice.size(), static_cast<size_t>(c.size) * c.size);
            // For a centre of 1e6 or -1e300 the radius is negative, so the masked slice must be
            // all zeros.
            const double r = CoveredRadius(c.width, c.centre);
            for (int iy = 0; iy < c.size; ++iy) {
                for (int ix = 0; ix < c.size; ++ix) {
                    const float v = slice[static_cast<size_t>(iy) * c.size + ix];
                    ASSERT_TRUE(std::isfinite(v));
                    ASSERT_LT(std::fabs(v), 1.5f * std::numbers::pi);
                    const double x = ix - c.size / 2;
                    const double y = iy - c.size / 2;
                    if (!keep && !(r >= 0.0 && x * x + y * y <= r * r)) {
                        ASSERT_EQ(v, 0.0f);
                    }
                }
            }
        }
    }
}

// Widths, shot counts and slice sizes down to 1, two shots of a single width, 700 shots on a width
// of 5, and centres far off the row on either side.
INSTANTIATE_TEST_SUITE_P(Geometries, TinyGeometry,
                         testing::Values(TinyCase{1, 1, 1, 0.0}, TinyCase{1, 5, 3, 0.0},
                                         TinyCase{2, 1, 4, 0.5}, TinyCase{3, 2, 1, 1.0},
                                         TinyCase{3, 1, 7, 1.25}, TinyCase{2, 3, 2, -5.0},
                                         TinyCase{64, 3, 1, 31.5}, TinyCase{5, 700, 2, 2.0},
                                         TinyCase{9, 1, 9, 4.0}, TinyCase{3, 4, 40, 1e6},
                                         TinyCase{4, 3, 5, -1e300}));

TEST(SliceReconstruction, NonFiniteValuesCountAsZero)
{
    const int width = 48;
    const int shots = 30;
    std::vector<double> rows = Busy(width, shots, 23.5);
    std::vector<double> zeroed = rows;
    // rows holds 48 * 30 = 1440 values, so index 777 and the last index are in range.
    const size_t bad[] = {0, 100, 777, rows.size() - 1};
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    for (int i = 0; i < 4; ++i) {
        rows[bad[i]] = values[i];
        zeroed[bad[i]] = 0.0;
    }
    for (ReconMethod method : {ReconMethod::kFast, ReconMethod::kDirect}) {
        const ReconSettings s = Settings(width, shots, 48, method);
        // Zeroing by hand must give the same bytes, so non-finite input is treated exactly as 0 by
        // both methods.
        EXPECT_TRUE(BytesEqual(Reconstruct(rows, s, 23.5, 2), Reconstruct(zeroed, s, 23.5, 2)))
            << ReconMethodName(method);
    }
}

TEST(SliceReconstruction, RefusesSettingsOutOfRangeAndACentreThatIsNoNumber)
{
    const ReconSettings good = Settings(16, 8, 16, ReconMethod::kFast);
    struct Bad {
        const char* what;
        ReconSettings settings;
    };
    std::vector<Bad> bad;
    // Seven copies of the good settings, each then given one field out of range.
    for (int i = 0; i < 7; ++i) {
        bad.push_back({"", good});
    }
    // The comma operator first assigns the good copy, then breaks one field of it.
    bad[0] = {"width", good}, bad[0].settings.width = 0;
    bad[1] = {"shots", good}, bad[1].settings.shots = 0;
    bad[2] = {"size", good}, bad[2].settings.size = 0;
    bad[3] = {"size", good}, bad[3].settings.size = kMaxReconSize + 1;
    bad[4] = {"arc", good}, bad[4].settings.arc_degrees = 0.0;
    bad[5] = {"arc", good}, bad[5].settings.arc_degrees = 361.0;
    bad[6] = {"arc", good}, bad[6].settings.arc_degrees = std::numeric_limits<double>::quiet_NaN();
    for (const Bad& b : bad) {
        std::unique_ptr<ReconPlan> plan;
        std::string error;
        EXPECT_FALSE(MakeReconPlan(b.settings, plan, error));
        // The error must name the field that is out of range.
        EXPECT_NE(error.find(b.what), std::string::npos) << error;
        // A refused plan leaves the pointer empty.
        EXPECT_FALSE(plan);
    }
    std::vector<float> slice;
    std::string error;
    const std::vector<double> rows(16 * 8, 1.0);
    // The settings are good here, so only the NaN centre can cause the refusal.
    EXPECT_FALSE(ReconstructOnce(good, rows.data(), std::numeric_limits<double>::quiet_NaN(), 1,
                                 slice, error));
    EXPECT_NE(error.find("centre"), std::string::npos);
}

TEST(SliceReconstruction, AngularWeightIsTheArcUpToAHalfTurn)
{
    // Equal to the arc in radians for 90 and 180 degrees; a full turn of 360 still gives pi.
    EXPECT_DOUBLE_EQ(AngularWeight(180.0), std::numbers::pi);
    EXPECT_DOUBLE_EQ(AngularWeight(360.0), std::numbers::pi);
    EXPECT_DOUBLE_EQ(AngularWeight(90.0), std::numbers::pi / 2);
    ReconMethod m = ReconMethod::kDirect;
    EXPECT_TRUE(ParseReconMethod("fast", m));
    EXPECT_EQ(m, ReconMethod::kFast);
    EXPECT_TRUE(ParseReconMethod("direct", m));
    EXPECT_EQ(m, ReconMethod::kDirect);
    // An unknown name returns false; what m holds after that is not checked.
    EXPECT_FALSE(ParseReconMethod("gridrec", m));
}

}  // namespace
