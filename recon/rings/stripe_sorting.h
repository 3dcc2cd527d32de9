// Small and partial stripes: sort every column along the angle, take at
// every rank the median across `window` neighbouring columns (odd), and put
// each value back at the shot it came from. A stripe becomes an offset of
// its sorted column that the median ignores; the object's structure moves
// between columns as the angle turns and is left nearly as it was. Wider
// windows remove wider stripes but smooth more of what really changes
// across the row.
//
// What the median would change, rank by rank, is averaged along the ranks
// (kSortingRankShare of the shots on each side) before it is applied. An
// offset over all or part of the shots changes a wide run of ranks alike
// and keeps its correction; where an edge of the object makes neighbouring
// sorted columns differ at a few ranks only, the correction is spread thin,
// so the structure stays and each column keeps its own noise. Since only
// that mean is applied, the median is taken at every few ranks only, about
// kSortingSamplesPerHalf of them on each side of a rank's mean.
#pragma once

#include "recon/rings/ring_workspace.h"

inline constexpr double kSortingRankShare = 0.1;
inline constexpr int kSortingSamplesPerHalf = 8;

// On a sinogram (shots x width, in place; non-finite columns are filled
// first, column_fill.h).
void RemoveStripesBySorting(double* rows, int shots, int width, int window,
                            RingWorkspace& workspace);

// The ranks the stage samples (workspace.sorting.ranks: every few, from
// 0), and the runs of ranks that take the same correction
// (workspace.rank_run and the runs' tables): what SortColumns needs before
// it sorts for this stage (with &workspace.rank_run as the ranks' classes).
void PlanSorting(int shots, RingWorkspace& workspace);

// On columns so sorted, with workspace.sorting sampled: the medians ...
void SmoothSortedColumns(int width, int window, RingWorkspace& workspace);
// ... and every column of `rows` corrected, each value less its column's
// offset (the large stripes', when `offsets` is given) and its run's
// correction (made column by column: they are never stored whole).
void CorrectSmoothed(int shots, int width, RingWorkspace& workspace, double* rows,
                     const double* offsets);
