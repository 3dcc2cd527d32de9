#include "recon/rings/stripe_large.h"

#include <algorithm>
#include <cmath>

#include "recon/rings/column_fill.h"
#include "recon/rings/column_median.h"
#include "recon/rings/sorted_columns.h"
#include "recon/rings/stripe_detect.h"

namespace {

// Offsets are judged on the scale of the sinogram's values: differences
// below this share of their mean magnitude never make a stripe.
constexpr double kLeastRiseShare = 1e-6;

// The median over the sampled ranks of each column's differences from
// `side` (the neighbours' medians, rank by rank) into offset[j].
void MedianDifference(const std::vector<double>& samples, const double* side, int count,
                      int width, std::vector<double>& differences, std::vector<double>& offset)
{
    offset.resize(static_cast<size_t>(width));
    differences.resize(static_cast<size_t>(count));
    for (int j = 0; j < width; ++j) {
        const size_t at = static_cast<size_t>(j) * count;
        for (int i = 0; i < count; ++i) {
            differences[static_cast<size_t>(i)] = samples[at + i] - side[at + i];
        }
        offset[static_cast<size_t>(j)] = MedianInPlace(differences.data(), count);
    }
}

}  // namespace

// The lowest and highest kLargeStripeDrop of the shots, half at each end,
// left out.
void LargeStripeRanks(int shots, std::vector<int>& ranks)
{
    const int drop = static_cast<int>(shots * kLargeStripeDrop / 2);
    const int kept = shots - 2 * drop;
    const int count = std::min(kLargeStripeRanks, kept);
    ranks.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // drop + i (kept - 1) / (count - 1), rounded down; the middle one for one.
        ranks[static_cast<size_t>(i)] =
            drop + static_cast<int>(count > 1 ? static_cast<long long>(i) * (kept - 1) / (count - 1)
                                              : (kept - 1) / 2);
    }
}

int FindLargeStripesSorted(int width, double threshold, int window, RingWorkspace& workspace)
{
    // Each sampled rank against the same rank of the neighbours on each
    // side; a column's offset from a side is the median of its differences
    // over the ranks.
    const int half = std::max(window / 2, 1);
    const std::vector<double>& samples = workspace.large.samples;
    const int count = static_cast<int>(workspace.large.ranks.size());
    // One sweep gives both sides: the right side of column j is the left
    // side of column j + half + 1.
    std::vector<double>& sides = workspace.sample_medians;
    sides.resize(static_cast<size_t>(width + half + 1) * count);
    MedianAcrossColumns(samples.data(), count, width, -half, half, sides.data(), workspace.window,
                        width + half + 1, UseAvx2(workspace));
    const double* left = sides.data();
    const double* right = sides.data() + static_cast<size_t>(half + 1) * count;
    std::vector<double>& from_left = workspace.left_offset;
    std::vector<double>& from_right = workspace.right_offset;
    MedianDifference(samples, left, count, width, workspace.scratch, from_left);
    MedianDifference(samples, right, count, width, workspace.scratch, from_right);
    double scale = 0.0;
    for (double v : samples) {
        scale += std::fabs(v);
    }
    scale /= std::max<double>(static_cast<double>(samples.size()), 1.0);
    // The offset is the mean of the two sides' (exact on a straight slope);
    // what is judged, against the spread of the offsets, is how far the
    // column stands out from both sides (kept in from_left).
    std::vector<double>& offset = workspace.statistic;
    offset.resize(static_cast<size_t>(width));
    for (int j = 0; j < width; ++j) {
        double& l = from_left[static_cast<size_t>(j)];
        const double r = from_right[static_cast<size_t>(j)];
        offset[static_cast<size_t>(j)] = 0.5 * (l + r);
        l = StandsOut(l, r);
    }
    const std::vector<double>& stands_out = from_left;
    const OutlierLimits limits =
        FindLimits(offset.data(), width, threshold, kLeastRiseShare * scale, workspace.scratch);
    std::vector<unsigned char>& marks = workspace.marks;
    marks.assign(static_cast<size_t>(width), 0);
    MarkBeyond(stands_out.data(), width, limits, marks.data());
    WidenMarks(marks);
    std::vector<double>& offsets = workspace.offsets;
    offsets.assign(static_cast<size_t>(width), 0.0);
    RankSamples& sorting = workspace.sorting;
    const size_t sorting_count = sorting.ranks.size();
    const bool sorting_sampled = sorting.samples.size() == sorting_count * width;
    int marked = 0;
    for (int j = 0; j < width; ++j) {
        if (marks[static_cast<size_t>(j)] == 0) {
            continue;
        }
        ++marked;
        const double d = offset[static_cast<size_t>(j)];
        offsets[static_cast<size_t>(j)] = d;
        if (sorting_sampled) {
            double* column = sorting.samples.data() + static_cast<size_t>(j) * sorting_count;
            for (size_t i = 0; i < sorting_count; ++i) {
                column[i] -= d;
            }
        }
    }
    return marked;
}

int RemoveLargeStripes(double* rows, int shots, int width, double threshold, int window,
                       RingWorkspace& workspace)
{
    if (shots <= 0 || width <= 0) {
        return 0;
    }
    FillNonFiniteColumns(rows, shots, width, workspace.marks, UseAvx2(workspace));
    LargeStripeRanks(shots, workspace.large.ranks);
    workspace.sorting.samples.clear();
    SortColumns(rows, shots, width, workspace, {&workspace.large});
    const int count = FindLargeStripesSorted(width, threshold, window, workspace);
    OffsetColumns(rows, shots, width, workspace.offsets.data());
    return count;
}
