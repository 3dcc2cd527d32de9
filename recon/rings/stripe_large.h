// Large stripes: columns whose offset is large against the noise (a pixel
// whose gain in the projections differs from that in the open beam by a
// percent or more). Median smoothing of the sorted columns alone would leave
// a trace of them; here they are found and corrected on their own.
//
// Each sorted column is compared, at kLargeStripeRanks ranks spread over
// its middle (the lowest and highest kLargeStripeDrop of the shots, half at
// each end, left out), with the median of its neighbours at the same rank,
// half a window on its left and half on its right (column_median.h); its
// offset from a side is the median of those differences over the ranks. An
// offset of the whole column moves every rank alike, while the object's
// structure, which makes sorted columns differ at the ranks where a feature
// crosses them, moves only some of them and leaves the median alone.
// Columns that stand out from both sides (stripe_detect.h), and the column
// on each side of them, lose their offset, the mean of the two sides'
// (exact where the object's profile is a straight slope); every other
// column is left as it is. After the logarithm a gain is an offset, so it
// is subtracted: the column keeps its own detail and noise, where filling it
// from its neighbours would lose them (and a ratio means nothing where the
// open beam gives values near 0). A stripe on a slope of the object steeper
// than its offset per half window does not stand out from both sides and is
// left to the sorting stage.
#pragma once

#include "recon/rings/ring_workspace.h"

inline constexpr double kLargeStripeDrop = 0.1;
inline constexpr int kLargeStripeRanks = 32;

// On a sinogram (shots x width, in place; non-finite columns are filled
// first, column_fill.h): `threshold` as in stripe_detect.h, `window`
// columns (odd) about each column. Returns the columns corrected (their
// marks are left in workspace.marks).
int RemoveLargeStripes(double* rows, int shots, int width, double threshold, int window,
                       RingWorkspace& workspace);

// The ranks the stage compares: kLargeStripeRanks (fewer for fewer shots)
// spread evenly over the middle of a sorted column.
void LargeStripeRanks(int shots, std::vector<int>& ranks);

// The same on columns already sorted (sorted_columns.h), with
// workspace.large sampled at LargeStripeRanks: workspace.offsets gets each
// column's correction (0 for the columns left alone) and the samples of
// workspace.sorting, when gathered, are corrected by it. A correction moves
// a whole column, so each column stays sorted in the same order. Returns
// the columns corrected (their marks are left in workspace.marks).
int FindLargeStripesSorted(int width, double threshold, int window, RingWorkspace& workspace);
