// The hot loop of a reconstruction. Slice rows are taken in bands: for each
// projection the band's rows all read the same filtered row while it is in
// cache; each thread owns whole bands.
#include "recon/backprojection.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "recon/parallel_rows.h"

namespace {

// Rows of the slice that share one pass over the projections.
constexpr int kBandRows = 16;

// Adds one projection into one slice row: acc[ix] += q(a + ix c) for ix in
// [from, to), q linearly interpolated in the padded row. Positions are
// clamped to where the padding's zeros make the clamp harmless, so no read
// leaves the row whatever the geometry.
void AddProjection(float* __restrict acc, const float* __restrict padded, int from, int to,
                   float a, float c, float lowest, float highest)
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

// The same sums, eight pixels at a time with AVX2, bit for bit equal to the
// loop above (the same float operations in the same order, no fused
// multiply-add). Since |c| <= 1, eight neighbouring pixels read at most ten
// neighbouring values of the row, so two plain loads and permutes replace
// the slow gathers. The row has FilteredSinogram::kTail spare zeros for the
// second load.
__attribute__((target("avx2"))) void AddProjectionAvx2(float* __restrict acc,
                                                       const float* __restrict padded, int from,
                                                       int to, float a, float c, float lowest,
                                                       float highest)
{
    const __m256 lane = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 va = _mm256_set1_ps(a);
    const __m256 vc = _mm256_set1_ps(c);
    const __m256 lo = _mm256_set1_ps(lowest);
    const __m256 hi = _mm256_set1_ps(highest);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i seven = _mm256_set1_epi32(7);
    int ix = from;
    for (; ix + 8 <= to; ix += 8) {
        const __m256 x = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(ix)), lane);
        const __m256 u = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(va, _mm256_mul_ps(x, vc)), lo), hi);
        const __m256i j = _mm256_cvttps_epi32(u);
        const __m256 f = _mm256_sub_ps(u, _mm256_cvtepi32_ps(j));
        // Positions are monotone across the lanes: the lowest index is at an end.
        const int first = std::min(_mm256_extract_epi32(j, 0), _mm256_extract_epi32(j, 7));
        const __m256 w0 = _mm256_loadu_ps(padded + first);
        const __m256 w1 = _mm256_loadu_ps(padded + first + 8);
        const __m256i r0 = _mm256_sub_epi32(j, _mm256_set1_epi32(first));
        const __m256i r1 = _mm256_add_epi32(r0, one);
        const __m256 q0 = _mm256_blendv_ps(_mm256_permutevar8x32_ps(w0, r0),
                                           _mm256_permutevar8x32_ps(w1, r0),
                                           _mm256_castsi256_ps(_mm256_cmpgt_epi32(r0, seven)));
        const __m256 q1 = _mm256_blendv_ps(_mm256_permutevar8x32_ps(w0, r1),
                                           _mm256_permutevar8x32_ps(w1, r1),
                                           _mm256_castsi256_ps(_mm256_cmpgt_epi32(r1, seven)));
        const __m256 v = _mm256_add_ps(q0, _mm256_mul_ps(f, _mm256_sub_ps(q1, q0)));
        _mm256_storeu_ps(acc + ix, _mm256_add_ps(_mm256_loadu_ps(acc + ix), v));
    }
    AddProjection(acc, padded, ix, to, a, c, lowest, highest);
}

bool CpuHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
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
    const int n = std::max(request.size, 0);
    std::vector<float> slice(static_cast<size_t>(n) * n, 0.0f);
    BackProjectInto(sinogram, angles, request, slice.data());
    return slice;
}

size_t BackProjectScratchBytes(int shots)
{
    return 2 * static_cast<size_t>(std::max(shots, 0)) * sizeof(double);
}

void BackProjectInto(const FilteredSinogram& sinogram, const std::vector<double>& angles,
                     const SliceRequest& request, float* slice)
{
    const int n = request.size;
    const int shots = sinogram.shots;
    const int pad = FilteredSinogram::kPad;
    if (n <= 0) {
        return;
    }
    std::fill(slice, slice + static_cast<size_t>(n) * n, 0.0f);
    if (shots <= 0) {
        return;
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
    const double scale = request.arc_weight / shots;
    const int bands = (n + kBandRows - 1) / kBandRows;
    auto* add = request.vector && CpuHasAvx2() ? AddProjectionAvx2 : AddProjection;

    ParallelRows(bands, request.jobs, [&](int first_band, int last_band) {
        for (int band = first_band; band < last_band; ++band) {
            if (request.stop != nullptr && request.stop->load(std::memory_order_relaxed)) {
                return;
            }
            const int row0 = band * kBandRows;
            const int rows = std::min(kBandRows, n - row0);
            float* acc = slice + static_cast<size_t>(row0) * n;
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
                    add(acc + static_cast<size_t>(r) * n, q, from, to, static_cast<float>(a),
                        static_cast<float>(c), lowest, highest);
                }
            }
            const size_t count = static_cast<size_t>(rows) * n;
            for (size_t i = 0; i < count; ++i) {
                acc[i] = static_cast<float>(acc[i] * scale);
            }
        }
    });
}
