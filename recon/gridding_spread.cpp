// Spread the samples onto the grid: the hot loop of the fast method. Each
// band of kBandRows grid rows is cleared and filled by one thread, from the
// samples that touch it, in the plan's fixed order.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "recon/gridding.h"
#include "recon/parallel_rows.h"

namespace {

constexpr int kRow = 2 * kTaps;  // floats per kernel table row

// Where one sample falls: the first cell of its taps on each axis and its
// tap weights, each weight twice (for the real and imaginary parts).
struct Footprint {
    int x0;
    int y0;
    alignas(32) float wx[kRow];
    alignas(32) float wy[kRow];
};

// Weights `past` of a cell beyond the cell floor, linearly interpolated
// between two rows of the table.
void TableWeights(const float* table, float past, float* w)
{
    const float s = past * static_cast<float>(kTableSteps);
    const int i = std::min(static_cast<int>(s), kTableSteps - 1);
    const float g = s - static_cast<float>(i);
    const float* a = table + static_cast<size_t>(i) * kRow;
    const float* b = a + kRow;
    for (int j = 0; j < kRow; ++j) {
        w[j] = a[j] + g * (b[j] - a[j]);
    }
}

void Locate(const GriddingPlan& plan, double u, double v, Footprint& f)
{
    const double fu = std::floor(u);
    const double fv = std::floor(v);
    f.x0 = static_cast<int>(fu) - (kTaps / 2 - 1);
    f.y0 = static_cast<int>(fv) - (kTaps / 2 - 1);
    TableWeights(plan.kernel.data(), static_cast<float>(u - fu), f.wx);
    TableWeights(plan.kernel.data(), static_cast<float>(v - fv), f.wy);
}

// A cell index taken round the grid; cells lie within one grid of it
// (samples within M/2 cells of the origin, taps within kTaps of a sample).
int Wrap(int cell, int cells)
{
    return cell < 0 ? cell + cells : (cell >= cells ? cell - cells : cell);
}

// Any sample: taps taken round the grid, those past the half plane's edges
// (x = 0 and x = M/2 belong to both sides) reflected through the origin and
// conjugated; only rows [lo, hi) written.
void SpreadAnywhere(const GriddingPlan& plan, Sample* cells, const Footprint& f, Sample c, int lo,
                    int hi)
{
    const int m = plan.grid;
    const int half = m / 2;
    for (int r = 0; r < kTaps; ++r) {
        const int y = Wrap(f.y0 + r, m);
        const int ry = y == 0 ? 0 : m - y;
        const float cy_re = c.real() * f.wy[2 * r];
        const float cy_im = c.imag() * f.wy[2 * r];
        for (int j = 0; j < kTaps; ++j) {
            const int x = Wrap(f.x0 + j, m);
            const float w = f.wx[2 * j];
            if (x <= half && y >= lo && y < hi) {
                auto* cell = reinterpret_cast<float*>(cells + static_cast<size_t>(y) * plan.stride + x);
                cell[0] += cy_re * w;
                cell[1] += cy_im * w;
            }
            if ((x >= half || x == 0) && ry >= lo && ry < hi) {
                const int rx = x == 0 ? 0 : m - x;
                auto* cell =
                    reinterpret_cast<float*>(cells + static_cast<size_t>(ry) * plan.stride + rx);
                cell[0] += cy_re * w;
                cell[1] += -(cy_im * w);
            }
        }
    }
}

// A sample whose taps all lie strictly inside the half plane's columns:
// kTaps contiguous cells per row.
void SpreadInside(const GriddingPlan& plan, Sample* cells, const Footprint& f, Sample c, int lo,
                  int hi)
{
    for (int r = 0; r < kTaps; ++r) {
        const int y = Wrap(f.y0 + r, plan.grid);
        if (y < lo || y >= hi) {
            continue;
        }
        const float cy_re = c.real() * f.wy[2 * r];
        const float cy_im = c.imag() * f.wy[2 * r];
        float* cell = reinterpret_cast<float*>(cells + static_cast<size_t>(y) * plan.stride + f.x0);
        for (int j = 0; j < kRow; j += 2) {
            cell[j] += cy_re * f.wx[j];
            cell[j + 1] += cy_im * f.wx[j + 1];
        }
    }
}

// The same operations in the same order on AVX2 registers: the same bytes.
__attribute__((target("avx2"))) void SpreadInsideAvx2(const GriddingPlan& plan, Sample* cells,
                                                      const Footprint& f, Sample c, int lo, int hi)
{
    const __m256 wx0 = _mm256_load_ps(f.wx);
    const __m256 wx1 = _mm256_load_ps(f.wx + 8);
    for (int r = 0; r < kTaps; ++r) {
        const int y = Wrap(f.y0 + r, plan.grid);
        if (y < lo || y >= hi) {
            continue;
        }
        const float cy_re = c.real() * f.wy[2 * r];
        const float cy_im = c.imag() * f.wy[2 * r];
        const __m256 cy = _mm256_setr_ps(cy_re, cy_im, cy_re, cy_im, cy_re, cy_im, cy_re, cy_im);
        float* cell = reinterpret_cast<float*>(cells + static_cast<size_t>(y) * plan.stride + f.x0);
        _mm256_storeu_ps(cell, _mm256_add_ps(_mm256_loadu_ps(cell), _mm256_mul_ps(cy, wx0)));
        _mm256_storeu_ps(cell + 8,
                         _mm256_add_ps(_mm256_loadu_ps(cell + 8), _mm256_mul_ps(cy, wx1)));
    }
}

bool CpuHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

void SpreadBand(const GriddingPlan& plan, const Sample* samples, Sample* cells, int band,
                bool avx2)
{
    const int lo = band * kBandRows;
    const int hi = std::min(lo + kBandRows, plan.grid);
    std::memset(static_cast<void*>(cells + static_cast<size_t>(lo) * plan.stride), 0,
                static_cast<size_t>(hi - lo) * plan.stride * sizeof(Sample));
    const int half = plan.grid / 2;
    Footprint f;
    for (const SampleRun& run : plan.bands[static_cast<size_t>(band)]) {
        const double du = plan.step_u[static_cast<size_t>(run.shot)];
        const double dv = plan.step_v[static_cast<size_t>(run.shot)];
        const Sample* row = samples + static_cast<size_t>(run.shot) * plan.bins;
        for (int m = run.first_bin; m < run.end_bin; ++m) {
            Locate(plan, m * du, m * dv, f);
            if (f.x0 <= 0 || f.x0 + kTaps - 1 >= half) {
                SpreadAnywhere(plan, cells, f, row[m], lo, hi);
            } else if (avx2) {
                SpreadInsideAvx2(plan, cells, f, row[m], lo, hi);
            } else {
                SpreadInside(plan, cells, f, row[m], lo, hi);
            }
        }
    }
}

}  // namespace

void SpreadSamples(const GriddingPlan& plan, GriddingWorkspace& work, int jobs)
{
    const bool avx2 = plan.vector && CpuHasAvx2();
    const int bands = static_cast<int>(plan.bands.size());
    ParallelRows(bands, jobs, [&](int first, int last) {
        for (int band = first; band < last; ++band) {
            if (work.stop != nullptr && work.stop->load(std::memory_order_relaxed)) {
                return;
            }
            SpreadBand(plan, work.samples.get(), work.cells.get(), band, avx2);
        }
    });
}
