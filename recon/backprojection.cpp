// The hot loop of a reconstruction. Slice rows are taken in bands: for each
// projection the band's rows all read the same filtered row while it is in
// cache; each thread owns whole bands.
#include "backprojection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "parallel_rows.h"

namespace {

// Rows of the slice that share one pass over the projections.
constexpr int kBandRows = 16;

// Adds one projection into one slice row: acc[ix] += q(a + ix c) for ix in
// [from, to), q linearly interpolated in the padded row. Positions are
// clamped to where the padding's zeros make the clamp harmless, so no read
// leaves the row whatever the geometry. Built for AVX2 too, chosen at run time.
__attribute__((target_clones("avx2", "default"))) void AddProjection(
    float* __restrict acc, const float* __restrict padded, int from, int to, float a, float c, float lowest,
    float highest)
{
    for (int ix = from; ix < to; ++ix) {
        float u = a + static_cast<float>(ix) * c;
        u = std::min(std::max(u, lowest), highest);
        const int j = static_cast<int>(u);  // u >= 0: truncation is floor
        const float f = u - static_cast<float>(j);
        const float q0 = padded[j];
        const float q1 = padded[j + 1];
        acc[ix] += q0 + f * (q1 - q0);
    }
}

// The slice pixels [from, to) of a row whose position u = a + ix c (in
// padded-row units) falls where the row or its interpolation to zero lies.
void ColumnsInside(double a, double c, double u_low, double u_high, int size, int& from, int& to)
{
    double lo = 0.0;
    double hi = size;
    if (std::fabs(c) < 1e-12) {
        if (a < u_low || a > u_high) {
            hi = 0.0;
        }
    } else {
        const double t0 = (u_low - a) / c;
        const double t1 = (u_high - a) / c;
        lo = std::max(lo, std::floor(std::min(t0, t1)));
        hi = std::min(hi, std::ceil(std::max(t0, t1)) + 1.0);
    }
    from = static_cast<int>(std::clamp(lo, 0.0, static_cast<double>(size)));
    to = static_cast<int>(std::clamp(hi, static_cast<double>(from), static_cast<double>(size)));
}

}  // namespace

std::vector<float> BackProject(const FilteredSinogram& sinogram, const std::vector<double>& angles,
                               const SliceRequest& request)
{
    const int n = request.size;
    const int shots = sinogram.shots;
    const int pad = FilteredSinogram::kPad;
    std::vector<float> slice(static_cast<size_t>(n) * n, 0.0f);
    if (n <= 0 || shots <= 0) {
        return slice;
    }
    std::vector<double> cosines(static_cast<size_t>(shots));
    std::vector<double> sines(static_cast<size_t>(shots));
    for (int k = 0; k < shots; ++k) {
        cosines[static_cast<size_t>(k)] = std::cos(angles[static_cast<size_t>(k)]);
        sines[static_cast<size_t>(k)] = std::sin(angles[static_cast<size_t>(k)]);
    }
    // Position u = s + pad in the padded row; the value at u is interpolated
    // from indices floor(u) and floor(u) + 1. Between pad - 1 and
    // pad + width, at least one of them is a real value; outside, both are
    // padding zeros, which is why the clamp to [pad - 1.5, pad + width + 0.5]
    // changes no result.
    const float lowest = static_cast<float>(pad) - 1.5f;
    const float highest = static_cast<float>(pad + sinogram.width) + 0.5f;
    const double half = n / 2;  // N/2 rounded down: the centre pixel
    const double scale = std::numbers::pi / shots;
    const int bands = (n + kBandRows - 1) / kBandRows;

    ParallelRows(bands, request.jobs, [&](int first_band, int last_band) {
        for (int band = first_band; band < last_band; ++band) {
            const int row0 = band * kBandRows;
            const int rows = std::min(kBandRows, n - row0);
            float* acc = slice.data() + static_cast<size_t>(row0) * n;
            for (int k = 0; k < shots; ++k) {
                const double c = cosines[static_cast<size_t>(k)];
                const double s = sines[static_cast<size_t>(k)];
                const float* q = sinogram.Row(k);
                for (int r = 0; r < rows; ++r) {
                    const double y = (row0 + r) - half;
                    // u at ix = 0: centre + x0 cos + y sin + pad, with x0 = -N/2.
                    const double a = request.centre + pad - half * c + y * s;
                    int from = 0;
                    int to = 0;
                    ColumnsInside(a, c, pad - 1.0, pad + sinogram.width, n, from, to);
                    AddProjection(acc + static_cast<size_t>(r) * n, q, from, to,
                                  static_cast<float>(a), static_cast<float>(c), lowest, highest);
                }
            }
            const size_t count = static_cast<size_t>(rows) * n;
            for (size_t i = 0; i < count; ++i) {
                acc[i] = static_cast<float>(acc[i] * scale);
            }
        }
    });
    return slice;
}
