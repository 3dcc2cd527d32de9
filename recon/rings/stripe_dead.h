// Dead, unresponsive and fluctuating stripes: columns that do not follow the
// beam. A dead or saturated pixel gives a nearly flat column unrelated to its
// neighbours; an unstable one a column much noisier than its neighbours.
// Both are found by how much a column departs from itself smoothed along the
// angle, against the same measure of its neighbours, and replaced by the
// straight line between the nearest good columns in every row.
#pragma once

#include "recon/rings/ring_workspace.h"

// Shots of the smoothing along the angle (centred; mirrored at the ends):
// short enough to leave the object's slow change along a column alone.
inline constexpr int kDeadSmoothShots = 9;

// Columns with a non-finite value are filled first (a zero in a projection
// is dead whatever else the column does). `threshold` as in stripe_detect.h;
// `window` columns (odd) of the neighbours' median. Returns the columns
// filled, the non-finite ones included.
int RemoveDeadStripes(double* rows, int shots, int width, double threshold, int window,
                      RingWorkspace& workspace);

struct FilledColumns {
    int nonfinite = 0;  // columns with a NaN or infinite value
    int dead = 0;       // further columns found dead or fluctuating
};

// The same, telling the two kinds apart; the columns filled are left
// marked in workspace.marks. The first pass of the measure over the
// sinogram finds the non-finite values too (they make a column's measure
// NaN), so a sinogram without them is read once less than by filling them
// first.
FilledColumns FillNonFiniteAndDeadColumns(double* rows, int shots, int width, double threshold,
                                          int window, RingWorkspace& workspace);
