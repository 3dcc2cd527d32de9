// The fast method: filtered back-projection as an adjoint non-uniform FFT.
//
// The Fourier slice theorem makes the sum over projections of the filtered
// rows, band-limited, a sum of plane waves:
//   f(x, y) = w sum_k sum_m Q_k[m] e^{2 pi i m (c + x cos t_k + y sin t_k) / L}
// with Q_k the filtered spectrum of row k zero-padded to L, c the centre and
// w the angular weight. Each term is a sample at the polar point
// (m cos t_k, m sin t_k) / L cycles per pixel. The samples are spread with a
// separable kernel psi of kTaps cells onto a Cartesian grid of M x M cells
// (M > N: the oversampling that keeps aliased copies of the slice off it);
// the inverse 2-D FFT of the grid is the slice times the kernel's transform,
// which is divided out (deapodisation). The rows' filter is the direct
// method's times sinc^2(f), the response of its linear interpolation between
// detector pixels, so that both methods have the same resolution and noise.
//
// The slice is real, so its spectrum is Hermitian and only the half plane of
// non-negative x frequencies is kept, the half a complex-to-real transform
// reads: a row's samples at angles past 90 degrees are mirrored through the
// origin (conjugated), m = 0 and the Nyquist bin count half, and the taps
// that land beyond the half plane's edges (column 0 and column M/2) are
// reflected onto it. Each grid cell sums its taps in one fixed order (shot,
// then bin), band of rows by band of rows, so the bytes do not depend on the
// threads.
//
// Kernel: the "exponential of semicircle" psi(t) = exp(beta (sqrt(1 - (t/4)^2)
// - 1)), |t| <= 4 cells (Barnett, Magland and af Klinteberg 2019), evaluated by
// linear interpolation in a fine table of kTableSteps steps per cell.
#pragma once

#include <fftw3.h>

#include <atomic>
#include <complex>
#include <memory>
#include <vector>

#include "recon/centre_fft.h"
#include "recon/reconstruction.h"

// Grid cells per slice pixel, at least. At 1.5 the 2-D FFT costs a third of
// what 2 costs, and with 8 taps the slice stays within 2e-5 of the exact sum
// (at 1.25 it did not).
inline constexpr double kOversampling = 1.5;
inline constexpr int kTaps = 8;             // kernel width, cells per axis
inline constexpr int kTableSteps = 512;     // kernel table steps per cell
inline constexpr int kBandRows = 32;        // grid rows one thread spreads together
inline constexpr int kColumnTile = 8;       // grid columns one column transform takes
inline constexpr int kRowTile = 8;          // grid rows one row transform takes

using Sample = std::complex<float>;

struct FftwfPlanDeleter {
    void operator()(fftwf_plan_s* plan) const;
};
using FftwfPlan = std::unique_ptr<fftwf_plan_s, FftwfPlanDeleter>;

// Consecutive bins [first_bin, end_bin) of one shot's samples.
struct SampleRun {
    int shot;
    int first_bin;
    int end_bin;
};

struct GriddingPlan {
    int width = 0;
    int shots = 0;
    int size = 0;     // N
    int length = 0;   // L: padded row length of the filter
    int bins = 0;     // L/2 + 1 frequency bins of a row
    int grid = 0;     // M: grid cells per side, a multiple of kRowTile
    int stride = 0;   // complex values per grid row: M/2 + 1 rounded up to kColumnTile
    double beta = 0;  // kernel shape
    double weight = 0;                // each projection's angular weight, radians
    std::vector<float> response;      // the filter per bin times sinc^2, 1/L included
    std::vector<double> step_u;       // per shot: grid cells per bin along x, >= 0
    std::vector<double> step_v;       // per shot: grid cells per bin along y
    std::vector<unsigned char> mirrored;  // per shot: samples conjugated (angle past 90 deg)
    std::vector<float> kernel;        // (kTableSteps + 1) rows of 2 kTaps: each weight twice
    std::vector<float> deapodise;     // N: 1 / (kernel transform) at x = ix - N/2
    std::vector<std::vector<SampleRun>> bands;  // per band of kBandRows grid rows
    FftwfPlan row_forward;            // r2c of L, one row
    FftwfPlan columns;                // complex inverse of M, kColumnTile columns
    FftwfPlan columns_rest;           // the same for the last, narrower tile (or none)
    FftwfPlan rows;                   // c2r of M, kRowTile rows in place
    bool vector = true;
};

struct GriddingWorkspace {
    LargeArray<Sample> samples;  // shots x bins
    LargeArray<Sample> cells;    // M x stride, each row read back as M reals by the c2r
    std::vector<FftwArray<float>> row;       // per job: L reals
    std::vector<FftwArray<fftwf_complex>> spectrum;  // per job: bins
    std::vector<Sample> factors;             // bins: filter x centre phase x weight
    const std::atomic<bool>* stop = nullptr;  // once true, spreading leaves its bands undone
};

// Grid size for an N x N slice.
int GridCells(int size);
// The kernel, its table and its transform (gridding_kernel.cpp).
double KernelBeta();
double KernelValue(double beta, double t);       // t in cells, |t| <= kTaps / 2
double KernelTransform(double beta, double nu);  // nu in cycles per cell
std::vector<float> KernelTable(double beta);

// The plan's tables and FFT plans; false when memory runs out.
bool MakeGriddingPlan(const ReconSettings& settings, const RampFilter& filter,
                      GriddingPlan& plan);
// Which samples touch which band of grid rows (gridding_bands.cpp).
std::vector<std::vector<SampleRun>> SampleRunsPerBand(const GriddingPlan& plan);
size_t GriddingWorkspaceBytes(const GriddingPlan& plan, int jobs);
bool MakeGriddingWorkspace(const GriddingPlan& plan, int jobs, GriddingWorkspace& work);

// The stages of one slice, in order.
// Filter, centre phase and angular weight per bin.
void ApplyCentreAsPhase(const GriddingPlan& plan, double centre, GriddingWorkspace& work);
// Filter and transform the rows: every row's samples, on `jobs` threads.
void FilterAndTransformRows(const GriddingPlan& plan, const double* rows,
                            GriddingWorkspace& work, int jobs);
// Spread the samples onto the grid (every cell written), band by band.
void SpreadSamples(const GriddingPlan& plan, GriddingWorkspace& work, int jobs);
// Inverse 2-D transform of the grid, in place: columns, then rows.
void InverseGridTransform(const GriddingPlan& plan, GriddingWorkspace& work, int jobs);
// The N x N slice: the grid's central cells divided by the kernel's transform.
void DeapodiseAndCrop(const GriddingPlan& plan, const GriddingWorkspace& work, float* slice,
                      int jobs);
