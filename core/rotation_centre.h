// Rotation-axis position from mirrored log-ratio profiles of images 1, 2
// and total-1, total.
#pragma once

#include "core/run_state.h"

// Root mean square of start[a + j] - end[b - j] over j < n, the sum divided by d.
double MirrorRms(const double* start_profile, const double* end_profile, int a, int b, int n,
                 int d);

// The search over the two profiles of w values: (w + best_shift - 1) * 0.5,
// or -1 after a message when its working copy cannot be allocated.
double SearchCentre(const double* start_profile, const double* end_profile, int w);

// Reads the four rows and returns the centre, or -1 after a failed read.
// sinoblock ends the process with status -1 when image 1 cannot be read.
double EstimateRotationCentre(RunState& run);
