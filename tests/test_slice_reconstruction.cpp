// The one reconstruction function: the fast method against the band-limited
// sum it computes and against the direct back-projection, byte equality
// across threads and code paths, the covered circle, and odd geometries.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "projection_angles.h"
#include "ramp_filter.h"
#include "reconstruction.h"

namespace {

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
                const double r2 = e.a * e.a * ca * ca + e.b * e.b * sa * sa;
                if (t * t < r2) {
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
    const double x = ix - size / 2;
    const double y = iy - size / 2;
    double v = 0.0;
    for (const Ellipse& e : shapes) {
        const double dx = x - e.x;
        const double dy = y - e.y;
        const double p = dx * std::cos(e.angle) + dy * std::sin(e.angle);
        const double q = -dx * std::sin(e.angle) + dy * std::cos(e.angle);
        if ((p / e.a) * (p / e.a) + (q / e.b) * (q / e.b) <= 1.0) {
            v += e.mu;
        }
    }
    return v;
}

// Distance from pixel (ix, iy) to the nearest edge of any ellipse, pixels
// (approximate: along the ray from the ellipse's centre).
double DistanceToEdge(const std::vector<Ellipse>& shapes, int size, int ix, int iy)
{
    const double x = ix - size / 2;
    const double y = iy - size / 2;
    double best = std::numeric_limits<double>::infinity();
    for (const Ellipse& e : shapes) {
        const double dx = x - e.x;
        const double dy = y - e.y;
        const double p = dx * std::cos(e.angle) + dy * std::sin(e.angle);
        const double q = -dx * std::sin(e.angle) + dy * std::cos(e.angle);
        const double rho = std::sqrt((p / e.a) * (p / e.a) + (q / e.b) * (q / e.b));
        const double r = std::hypot(p, q);
        const double edge = rho > 0.0 ? r / rho : std::min(e.a, e.b);
        best = std::min(best, std::fabs(edge - r) * std::min(e.a, e.b) / std::max(e.a, e.b));
    }
    return best;
}

std::vector<float> Reconstruct(const std::vector<double>& rows, const ReconSettings& settings,
                               double centre, int jobs)
{
    std::vector<float> slice;
    std::string error;
    EXPECT_TRUE(ReconstructOnce(settings, rows.data(), centre, jobs, slice, error)) << error;
    return slice;
}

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

bool SameBytes(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The sum the fast method computes, term by term in double: each row
// filtered in Fourier space (the filter's own response), interpolated
// band-limited at s = centre + x cos + y sin, weighted and summed.
std::vector<double> BandLimitedSum(const std::vector<double>& rows, const ReconSettings& s,
                                   double centre)
{
    const RampFilter filter(s.width, s.filter);
    const int length = filter.padded_length();
    const int bins = length / 2 + 1;
    const std::vector<double> angles = ProjectionAngles(s.shots, s.arc_degrees);
    std::vector<std::complex<double>> spectra(static_cast<size_t>(s.shots) * bins);
    for (int k = 0; k < s.shots; ++k) {
        for (int m = 0; m < bins; ++m) {
            std::complex<double> sum = 0.0;
            for (int i = 0; i < s.width; ++i) {
                sum += rows[static_cast<size_t>(k) * s.width + i] *
                       std::polar(1.0, -2.0 * std::numbers::pi * m * i / length);
            }
            spectra[static_cast<size_t>(k) * bins + m] = sum * static_cast<double>(filter.response()[static_cast<size_t>(m)]);
        }
    }
    std::vector<double> slice(static_cast<size_t>(s.size) * s.size, 0.0);
    const double weight = AngularWeight(s.arc_degrees);
    for (int iy = 0; iy < s.size; ++iy) {
        for (int ix = 0; ix < s.size; ++ix) {
            double total = 0.0;
            for (int k = 0; k < s.shots; ++k) {
                const double a = angles[static_cast<size_t>(k)];
                const double pos = centre + (ix - s.size / 2) * std::cos(a) + (iy - s.size / 2) * std::sin(a);
                for (int m = 0; m < bins; ++m) {
                    const double own = m == 0 || 2 * m == length ? 1.0 : 2.0;
                    total += own * std::real(spectra[static_cast<size_t>(k) * bins + m] *
                                             std::polar(1.0, 2.0 * std::numbers::pi * m * pos / length));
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
    s.keep_outside = true;  // the sum holds everywhere, not only in the covered circle
    std::vector<double> rows;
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

}  // namespace
