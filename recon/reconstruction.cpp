// The plan, the workspace and the one entry point of both methods.
#include "recon/reconstruction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>

#include "recon/gridding.h"
#include "recon/projection_angles.h"

namespace {

// Processor seconds of the calling thread: a stage's whole cost when the
// workspace has one job, unaffected by other processes on the machine.
double ThreadSeconds()
{
    // Zero-initialised, then converted below to seconds as a double with nanosecond fraction.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Adds the seconds since `start` to `total` (when timing) and restarts.
void Lap(ReconStageTimes* times, double ReconStageTimes::*total, double& start)
{
    // Without timing this does nothing; callers then pass a start of 0 that is never read.
    if (times != nullptr) {
        const double now = ThreadSeconds();
        times->*total += now - start;
        start = now;
    }
}

// Worked case: ("the slice size", 0, 1, 16384) gives "the slice size must lie between 1 and 16384,
// not 0"; snprintf truncates past 199 characters.
std::string OutOfRange(const char* what, double value, double low, double high)
{
    char text[200];
    std::snprintf(text, sizeof text, "%s must lie between %g and %g, not %g", what, low, high,
                  value);
    return text;
}

// A null flag means no stop is ever seen and every slice runs to its end.
bool Stopped(const ReconWorkspace& work)
{
    return work.stop != nullptr && work.stop->load();
}

// Runs the gridding stages in their fixed order on the per-worker workspace. The stop flag is
// copied into it so the gridding stages can see it too. A stop seen before the inverse transform
// returns with the slice partly written or untouched; ReconstructSlice then reports "stopped".
void ReconstructFast(const ReconPlan& plan, ReconWorkspace& work, const double* rows,
                     double centre, float* slice, ReconStageTimes* times)
{
    const GriddingPlan& g = *plan.gridding;
    GriddingWorkspace& w = *work.gridding;
    w.stop = work.stop;
    if (Stopped(work)) {
        return;
    }
    double start = times != nullptr ? ThreadSeconds() : 0.0;
    // The centre goes into the workspace, not the shared const plan, so one plan serves slices at
    // any centre.
    ApplyCentreAsPhase(g, centre, w);
    FilterAndTransformRows(g, rows, w, work.jobs);
    // Each Lap charges the elapsed time to one stage and restarts the clock for the next.
    Lap(times, &ReconStageTimes::filter, start);
    SpreadSamples(g, w, work.jobs);
    Lap(times, &ReconStageTimes::spread, start);
    if (Stopped(work)) {
        return;
    }
    InverseGridTransform(g, w, work.jobs);
    Lap(times, &ReconStageTimes::transform, start);
    DeapodiseAndCrop(g, w, slice, work.jobs);
    Lap(times, &ReconStageTimes::deapodise, start);
}

// Filters every row into the workspace's padded sinogram, then back-projects it with linear
// interpolation; the back-projection time is booked as spread.
void ReconstructDirect(const ReconPlan& plan, ReconWorkspace& work, const double* rows,
                       double centre, float* slice, ReconStageTimes* times)
{
    const ReconSettings& s = plan.settings;
    double start = times != nullptr ? ThreadSeconds() : 0.0;
    plan.filter->ApplyInto(rows, s.shots, work.jobs, work.filtered);
    Lap(times, &ReconStageTimes::filter, start);
    SliceRequest request{s.size, centre, work.jobs};
    request.vector = s.vector;
    // Worked case: a 360-degree arc gives pi, not 2 pi, since every line is seen twice.
    request.arc_weight = AngularWeight(s.arc_degrees);
    request.stop = work.stop;
    BackProjectInto(work.filtered, plan.angles, request, slice);
    Lap(times, &ReconStageTimes::spread, start);
}

}  // namespace

// Defined here, where gridding.h is included, so the unique_ptrs to the forward-declared gridding
// types are destroyed where those types are complete.
ReconPlan::ReconPlan() = default;
ReconPlan::~ReconPlan() = default;
ReconWorkspace::ReconWorkspace() = default;
ReconWorkspace::~ReconWorkspace() = default;

// On false, `method` keeps its previous value.
bool ParseReconMethod(const std::string& name, ReconMethod& method)
{
    if (name == "fast") {
        method = ReconMethod::kFast;
    } else if (name == "direct") {
        method = ReconMethod::kDirect;
    } else {
        return false;
    }
    return true;
}

const char* ReconMethodName(ReconMethod method)
{
    // Any value other than kFast is named "direct".
    return method == ReconMethod::kFast ? "fast" : "direct";
}

double AngularWeight(double arc_degrees)
{
    // Worked case: 90 degrees gives pi/2; 180 and 360 both give pi.
    return std::min(arc_degrees, 180.0) * std::numbers::pi / 180.0;
}

bool MakeReconPlan(const ReconSettings& settings, std::unique_ptr<ReconPlan>& plan,
                   std::string& error)
{
    const ReconSettings& s = settings;
    // Only the first value out of range is reported; the arc test is written negated so that a NaN
    // arc also fails.
    if (s.width < 1 || s.width > kMaxReconWidth) {
        error = OutOfRange("the width of a sinogram row", s.width, 1, kMaxReconWidth);
    } else if (s.shots < 1 || s.shots > kMaxReconShots) {
        error = OutOfRange("the number of shots", s.shots, 1, kMaxReconShots);
    } else if (s.size < 1 || s.size > kMaxReconSize) {
        error = OutOfRange("the slice size", s.size, 1, kMaxReconSize);
    } else if (!(s.arc_degrees > 0.0 && s.arc_degrees <= 360.0)) {
        error = OutOfRange("the arc in degrees", s.arc_degrees, 0, 360);
    }
    if (!error.empty()) {
        return false;
    }
    // Built on the side; `plan` is only replaced on success.
    auto p = std::make_unique<ReconPlan>();
    p->settings = s;
    p->angles = ProjectionAngles(s.shots, s.arc_degrees);
    p->filter = std::make_unique<RampFilter>(s.width, s.filter);
    if (s.method == ReconMethod::kFast) {
        p->gridding = std::make_unique<GriddingPlan>();
        // The gridding tables are made from the filter, so the filter must exist first.
        if (!MakeGriddingPlan(s, *p->filter, *p->gridding)) {
            error = "not enough memory for the reconstruction's tables";
            return false;
        }
    }
    plan = std::move(p);
    return true;
}

size_t ReconWorkspaceBytes(const ReconPlan& plan, int jobs)
{
    const ReconSettings& s = plan.settings;
    if (s.method == ReconMethod::kFast) {
        return GriddingWorkspaceBytes(*plan.gridding, jobs);
    }
    // Each filtered row is padded on both sides and followed by a tail; worked case: shots rows
    // times this stride of floats, plus the filter's per-job scratch and the back-projection
    // scratch.
    const size_t stride = static_cast<size_t>(s.width) + 2 * FilteredSinogram::kPad +
                          FilteredSinogram::kTail;
    return static_cast<size_t>(s.shots) * stride * sizeof(float) +
           plan.filter->ScratchBytes(jobs) + BackProjectScratchBytes(s.shots);
}

std::unique_ptr<ReconWorkspace> MakeReconWorkspace(const ReconPlan& plan, int jobs)
{
    auto work = std::make_unique<ReconWorkspace>();
    // A job count of zero or less is raised to 1.
    work->jobs = std::max(jobs, 1);
    if (plan.settings.method == ReconMethod::kFast) {
        work->gridding = std::make_unique<GriddingWorkspace>();
        if (!MakeGriddingWorkspace(*plan.gridding, work->jobs, *work->gridding)) {
            // The partly built workspace is freed by its unique_ptr.
            return nullptr;
        }
    }
    return work;
}

bool ReconstructSlice(const ReconPlan& plan, ReconWorkspace& work, const double* rows,
                      double centre, float* slice, std::string& error, ReconStageTimes* times)
{
    // Checked before any stage, so a bad centre leaves the slice unwritten.
    if (!std::isfinite(centre)) {
        error = "the rotation centre is not a finite number";
        return false;
    }
    const ReconSettings& s = plan.settings;
    if (s.method == ReconMethod::kFast) {
        ReconstructFast(plan, work, rows, centre, slice, times);
    } else {
        ReconstructDirect(plan, work, rows, centre, slice, times);
    }
    // Checked after the method so a stop raised at any point during it is reported; masking is
    // then skipped.
    if (Stopped(work)) {
        error = "stopped";
        return false;
    }
    double start = times != nullptr ? ThreadSeconds() : 0.0;
    if (!s.keep_outside) {
        // Worked case: width 2048, centre 1000 gives R = min(1000, 1047) = 1000 pixels.
        MaskOutsideCircle(slice, s.size, CoveredRadius(s.width, centre), work.jobs);
    }
    // Charged even when keep_outside skips the mask.
    Lap(times, &ReconStageTimes::mask, start);
    return true;
}

bool ReconstructOnce(const ReconSettings& settings, const double* rows, double centre, int jobs,
                     std::vector<float>& slice, std::string& error)
{
    std::unique_ptr<ReconPlan> plan;
    if (!MakeReconPlan(settings, plan, error)) {
        return false;
    }
    std::unique_ptr<ReconWorkspace> work = MakeReconWorkspace(*plan, jobs);
    if (!work) {
        error = "not enough memory for the reconstruction's work space";
        return false;
    }
    // Sized to N x N and zeroed before the slice is made.
    slice.assign(static_cast<size_t>(settings.size) * settings.size, 0.0f);
    return ReconstructSlice(*plan, *work, rows, centre, slice.data(), error);
}
