// Back-projection of a filtered parallel-beam sinogram onto a square slice.
//
// Conventions, written once:
// - Detector position: pixel i of a row sits at position i (pixels).
// - Slice of N x N pixels, row-major, row 0 first. Pixel (ix, iy) sits at
//   x = ix - N/2, y = iy - N/2 pixels from the rotation axis (N/2 rounded
//   down), so the centre pixel (N/2, N/2) lies on the axis.
// - Projection k at angle theta_k sees that pixel at detector position
//   s = centre + x cos(theta_k) + y sin(theta_k); the centre is applied here,
//   per pixel, with its fraction, never by shifting the sinogram.
// - Values: attenuation per pixel. Each pixel is arc_weight / shots times the
//   sum over projections of the filtered row, linearly interpolated at s
//   (arc_weight = pi for a half or a full turn: see AngularWeight).
#pragma once

#include <atomic>
#include <numbers>
#include <vector>

#include "recon/ramp_filter.h"

struct SliceRequest {
    int size = 0;         // N
    double centre = 0.0;  // rotation centre, detector pixels
    int jobs = 1;         // threads over rows of the slice
    bool vector = true;   // AVX2 loop where the processor has it; false: the plain loop
                          // (the two give the same bytes; tests compare them)
    double arc_weight = std::numbers::pi;  // radians: shots times each projection's weight
    // Once it reads true, the bands of rows not begun are left as they are:
    // a caller that must answer a stop within a second cannot wait for a
    // whole large slice.
    const std::atomic<bool>* stop = nullptr;
};

// N x N values. Each pixel sums the projections in order k = 0, 1, ..., so
// the result does not depend on `jobs`.
std::vector<float> BackProject(const FilteredSinogram& sinogram, const std::vector<double>& angles,
                               const SliceRequest& request);
// The same into `slice` (N x N values, overwritten).
void BackProjectInto(const FilteredSinogram& sinogram, const std::vector<double>& angles,
                     const SliceRequest& request, float* slice);
// Bytes BackProjectInto allocates while it runs (its tables of the angles).
size_t BackProjectScratchBytes(int shots);
