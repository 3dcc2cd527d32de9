// One slice from one sinogram: the function every program calls, whichever
// method it asks for.
//
// Geometry and values are those of backprojection.h: pixel (ix, iy) of the
// N x N slice lies at x = ix - N/2, y = iy - N/2 pixels from the rotation
// axis (N/2 rounded down), projection k at angle theta_k = k * arc / shots
// sees it at detector position centre + x cos(theta_k) + y sin(theta_k), and
// values are attenuation per pixel.
//
// The covered circle: the pixels that every projection sees on the row,
// x^2 + y^2 <= R^2 with R = min(centre, width - 1 - centre) pixels (no pixel
// when R < 0, the axis off the row). Outside it some projections see nothing
// but padding, so values there depend on the method; they are set to 0
// unless the settings keep them.
//
// Methods:
// - direct: the filtered rows linearly interpolated and summed over the
//   projections, O(N^2 shots); the reference.
// - fast: the same sum with band-limited interpolation of the filtered rows,
//   done by gridding in Fourier space (an adjoint non-uniform FFT), O(N^2 log N).
//
// Bytes: a slice's values depend only on its own sinogram, centre and
// settings, never on the number of threads, on other slices or on whether
// the processor has AVX2.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "recon/backprojection.h"
#include "recon/ramp_filter.h"

enum class ReconMethod { kFast, kDirect };

// "fast" or "direct"; false for any other name.
bool ParseReconMethod(const std::string& name, ReconMethod& method);
const char* ReconMethodName(ReconMethod method);

// What every slice of a run shares.
struct ReconSettings {
    int width = 0;               // detector pixels per sinogram row
    int shots = 0;               // rows of the sinogram
    double arc_degrees = 180.0;  // the shots span this arc, (0, 360]
    int size = 0;                // N
    FilterWindow filter = FilterWindow::kRamp;
    ReconMethod method = ReconMethod::kFast;
    bool keep_outside = false;   // keep the computed values outside the covered circle
    bool vector = true;          // AVX2 loops where the processor has them; false: the
                                 // plain loops (the same bytes; tests compare them)
};

// Limits checked when a plan is made.
inline constexpr int kMaxReconWidth = 1 << 16;
inline constexpr int kMaxReconShots = 1 << 20;
inline constexpr int kMaxReconSize = 16384;

// Radius of the covered circle, pixels: negative when the axis is off the row.
double CoveredRadius(int width, double centre);

// Sets the pixels of an N x N slice outside the covered circle of `radius`
// to 0 (every pixel when the radius is negative).
void MaskOutsideCircle(float* slice, int size, double radius, int jobs);

// Weight of the sum over projections, radians: the arc for a part turn up to
// 180 degrees, pi beyond (a full turn sees every line twice).
double AngularWeight(double arc_degrees);

struct GriddingPlan;  // the fast method's tables and FFT plans (gridding.h)

// Everything that depends only on the settings, built once and shared
// read-only by every thread and slice.
struct ReconPlan {
    ReconSettings settings;
    std::vector<double> angles;            // radians, one per shot
    std::unique_ptr<RampFilter> filter;    // the filter both methods use
    std::unique_ptr<GriddingPlan> gridding;  // fast only
    ReconPlan();
    ~ReconPlan();
};

// The plan for `settings`, or false with the reason (a value out of range).
bool MakeReconPlan(const ReconSettings& settings, std::unique_ptr<ReconPlan>& plan,
                   std::string& error);

struct GriddingWorkspace;  // the fast method's grid and samples (gridding.h)

// Scratch memory of one slice at a time on `jobs` threads: kept between
// slices, one per worker that reconstructs slices side by side.
struct ReconWorkspace {
    int jobs = 1;
    FilteredSinogram filtered;                     // direct only
    std::unique_ptr<GriddingWorkspace> gridding;  // fast only
    // Set by a caller that must be able to stop within a second: once it
    // reads true, the slice being made is abandoned half done (ReconstructSlice
    // says "stopped").
    const std::atomic<bool>* stop = nullptr;
    ReconWorkspace();
    ~ReconWorkspace();
};

// Exact bytes a workspace for `jobs` threads holds, with the buffers the
// reconstruction allocates while it runs (not the plan, not the slice).
size_t ReconWorkspaceBytes(const ReconPlan& plan, int jobs);

// A workspace for `plan` on `jobs` threads, or null when memory runs out.
std::unique_ptr<ReconWorkspace> MakeReconWorkspace(const ReconPlan& plan, int jobs);

// Where the time of the slices went: processor seconds of the calling
// thread, added to, never reset (the whole cost when the workspace has one
// job; with more, the share of the calling thread).
struct ReconStageTimes {
    double filter = 0;     // filter and transform the rows (direct: the filter)
    double spread = 0;     // spread the samples onto the grid (direct: back-projection)
    double transform = 0;  // inverse 2-D transform
    double deapodise = 0;  // deapodise and crop
    double mask = 0;       // zero outside the covered circle
};

// Reconstructs one sinogram (shots x width values, row-major; non-finite
// values are taken as 0) at `centre` (detector pixels, fractions honoured)
// into `slice` (N x N float32, row-major, overwritten), on the workspace's
// threads. False, with the reason, for a centre that is not a finite number,
// or "stopped" when the workspace's stop flag was raised (the slice is then
// not usable).
bool ReconstructSlice(const ReconPlan& plan, ReconWorkspace& workspace, const double* rows,
                      double centre, float* slice, std::string& error,
                      ReconStageTimes* times = nullptr);

// One slice with a plan and workspace of its own (a program that
// reconstructs a single slice): N x N values in `slice`.
bool ReconstructOnce(const ReconSettings& settings, const double* rows, double centre, int jobs,
                     std::vector<float>& slice, std::string& error);
