// The fast method's plan (tables, sample runs, FFT plans) and workspace.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "recon/fftwf_planner.h"
#include "recon/gridding.h"
#include "recon/projection_angles.h"

namespace {

constexpr int kMinGrid = 4 * kTaps;  // a kernel's taps never meet themselves round the grid

// Bytes AllocateLarge takes for `count` values of T: whole 2 MiB pages.
template <typename T>
size_t LargeBytes(size_t count)
{
    constexpr size_t kHuge = size_t{2} << 20;
    return (count * sizeof(T) + kHuge - 1) / kHuge * kHuge;
}

size_t CellCount(const GriddingPlan& plan)
{
    return static_cast<size_t>(plan.grid) * plan.stride;
}

}  // namespace

void FftwfPlanDeleter::operator()(fftwf_plan_s* plan) const
{
    std::lock_guard<std::mutex> hold(FftwfPlannerLock());
    fftwf_destroy_plan(plan);
}

int GridCells(int size)
{
    const int tiles = static_cast<int>(std::ceil(kOversampling * size / kRowTile));
    return std::max(kMinGrid, kRowTile * FftFriendlyLength(tiles));
}

bool MakeGriddingPlan(const ReconSettings& settings, const RampFilter& filter, GriddingPlan& p)
{
    p.width = settings.width;
    p.shots = settings.shots;
    p.size = settings.size;
    p.vector = settings.vector;
    p.length = filter.padded_length();
    p.bins = p.length / 2 + 1;
    p.grid = GridCells(settings.size);
    p.stride = (p.grid / 2 + 1 + kColumnTile - 1) / kColumnTile * kColumnTile;
    p.beta = KernelBeta();
    p.weight = AngularWeight(settings.arc_degrees) / settings.shots;
    p.response = filter.response();
    for (int m = 1; m < p.bins; ++m) {
        // The direct method's linear interpolation between detector pixels
        // passes frequency f at sinc^2(f): the same response here keeps the
        // methods' resolution, noise and streaks alike.
        const double a = std::numbers::pi * m / p.length;
        const double sinc = std::sin(a) / a;
        float& r = p.response[static_cast<size_t>(m)];
        r = static_cast<float>(r * sinc * sinc);
    }

    // Bin m of shot k lies at m (cos, sin) / L cycles per pixel, m (cos, sin)
    // M / L grid cells; shots past 90 degrees are mirrored into x >= 0.
    const std::vector<double> angles = ProjectionAngles(p.shots, settings.arc_degrees);
    const double cells_per_bin = static_cast<double>(p.grid) / p.length;
    for (double angle : angles) {
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        const bool mirrored = c < 0.0;
        p.step_u.push_back((mirrored ? -c : c) * cells_per_bin);
        p.step_v.push_back((mirrored ? -s : s) * cells_per_bin);
        p.mirrored.push_back(mirrored ? 1 : 0);
    }
    p.kernel = KernelTable(p.beta);
    const int half = p.size / 2;
    for (int ix = 0; ix < p.size; ++ix) {
        const double nu = static_cast<double>(ix - half) / p.grid;
        p.deapodise.push_back(static_cast<float>(1.0 / KernelTransform(p.beta, nu)));
    }
    p.bands = SampleRunsPerBand(p);

    // Plans made on buffers of the workspace's layout and alignment, so that
    // every workspace's buffers can run them.
    LargeArray<Sample> cells = AllocateLarge<Sample>(CellCount(p));
    FftwArray<float> row = AllocateFftw<float>(static_cast<size_t>(p.length));
    FftwArray<fftwf_complex> spectrum = AllocateFftw<fftwf_complex>(static_cast<size_t>(p.bins));
    if (!cells || !row || !spectrum) {
        return false;
    }
    auto* grid = reinterpret_cast<fftwf_complex*>(cells.get());
    const int n = p.grid;
    const int rest = (p.grid / 2 + 1) % kColumnTile;
    std::lock_guard<std::mutex> hold(FftwfPlannerLock());
    p.row_forward.reset(fftwf_plan_dft_r2c_1d(p.length, row.get(), spectrum.get(), FFTW_ESTIMATE));
    p.columns.reset(fftwf_plan_many_dft(1, &n, kColumnTile, grid, nullptr, p.stride, 1, grid,
                                        nullptr, p.stride, 1, FFTW_BACKWARD, FFTW_ESTIMATE));
    if (rest > 0) {
        fftwf_complex* last = grid + (p.grid / 2 + 1 - rest);
        p.columns_rest.reset(fftwf_plan_many_dft(1, &n, rest, last, nullptr, p.stride, 1, last,
                                                 nullptr, p.stride, 1, FFTW_BACKWARD,
                                                 FFTW_ESTIMATE));
    }
    p.rows.reset(fftwf_plan_many_dft_c2r(1, &n, kRowTile, grid, nullptr, 1, p.stride,
                                         reinterpret_cast<float*>(grid), nullptr, 1, 2 * p.stride,
                                         FFTW_ESTIMATE));
    return p.row_forward && p.columns && (rest == 0 || p.columns_rest) && p.rows;
}

size_t GriddingWorkspaceBytes(const GriddingPlan& plan, int jobs)
{
    // Each job's row and spectrum, and their two owners in the workspace's lists.
    const size_t per_job = static_cast<size_t>(plan.length) * sizeof(float) +
                           static_cast<size_t>(plan.bins) * sizeof(fftwf_complex) +
                           sizeof(FftwArray<float>) + sizeof(FftwArray<fftwf_complex>);
    return LargeBytes<Sample>(static_cast<size_t>(plan.shots) * plan.bins) +
           LargeBytes<Sample>(CellCount(plan)) + static_cast<size_t>(jobs) * per_job +
           static_cast<size_t>(plan.bins) * sizeof(Sample);
}

bool MakeGriddingWorkspace(const GriddingPlan& plan, int jobs, GriddingWorkspace& work)
{
    work.samples = AllocateLarge<Sample>(static_cast<size_t>(plan.shots) * plan.bins);
    work.cells = AllocateLarge<Sample>(CellCount(plan));
    if (!work.samples || !work.cells) {
        return false;
    }
    work.row.reserve(static_cast<size_t>(jobs));
    work.spectrum.reserve(static_cast<size_t>(jobs));
    for (int j = 0; j < jobs; ++j) {
        work.row.push_back(AllocateFftw<float>(static_cast<size_t>(plan.length)));
        work.spectrum.push_back(AllocateFftw<fftwf_complex>(static_cast<size_t>(plan.bins)));
        if (!work.row.back() || !work.spectrum.back()) {
            return false;
        }
    }
    work.factors.assign(static_cast<size_t>(plan.bins), Sample());
    return true;
}
