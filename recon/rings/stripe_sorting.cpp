#include "stripe_sorting.h"

#include <algorithm>

#include "column_fill.h"
#include "column_median.h"
#include "sorted_columns.h"

void SmoothSortedColumns(int shots, int width, int window, RingWorkspace& workspace)
{
    // Every step-th rank, so that the mean over 2 half + 1 ranks holds about
    // 2 kSortingSamplesPerHalf of them.
    const int half = static_cast<int>(shots * kSortingRankShare);
    const int step = std::max(half / kSortingSamplesPerHalf, 1);
    std::vector<int>& ranks = workspace.ranks;
    ranks.clear();
    for (int k = 0; k < shots; k += step) {
        ranks.push_back(k);
    }
    const int count = static_cast<int>(ranks.size());
    GatherRanks(workspace, shots, width, ranks, workspace.samples);
    workspace.sample_medians.resize(workspace.samples.size());
    MedianAcrossColumns(workspace.samples.data(), count, width, -(window / 2), window,
                        workspace.sample_medians.data(), workspace.window);
    // For every rank k, the sampled ranks within k - half .. k + half: from
    // the first[k]-th to the last one before end[k], and 1 / their number;
    // the same for every column.
    std::vector<int>& first = workspace.first_sample;
    std::vector<int>& end = workspace.end_sample;
    std::vector<double>& share = workspace.sample_share;
    first.resize(static_cast<size_t>(shots));
    end.resize(static_cast<size_t>(shots));
    share.resize(static_cast<size_t>(shots));
    for (int k = 0; k < shots; ++k) {
        const int a = (std::max(k - half, 0) + step - 1) / step;
        const int b = std::min((k + half) / step, count - 1) + 1;
        first[static_cast<size_t>(k)] = a;
        end[static_cast<size_t>(k)] = b;
        share[static_cast<size_t>(k)] = 1.0 / (b - a);
    }
    workspace.smoothed.resize(workspace.sorted.size());
    std::vector<double>& sums = workspace.scratch;
    sums.resize(static_cast<size_t>(count) + 1);
    for (int j = 0; j < width; ++j) {
        // sums[i]: the corrections of the first i sampled ranks added up.
        const size_t at = static_cast<size_t>(j) * count;
        sums[0] = 0.0;
        for (int i = 0; i < count; ++i) {
            const double correction = workspace.samples[at + i] - workspace.sample_medians[at + i];
            sums[static_cast<size_t>(i) + 1] = sums[static_cast<size_t>(i)] + correction;
        }
        const double* sorted = workspace.sorted.data() + static_cast<size_t>(j) * shots;
        double* smoothed = workspace.smoothed.data() + static_cast<size_t>(j) * shots;
        for (int k = 0; k < shots; ++k) {
            const size_t a = static_cast<size_t>(first[static_cast<size_t>(k)]);
            const size_t b = static_cast<size_t>(end[static_cast<size_t>(k)]);
            smoothed[k] = sorted[k] - (sums[b] - sums[a]) * share[static_cast<size_t>(k)];
        }
    }
}

void RemoveStripesBySorting(double* rows, int shots, int width, int window,
                            RingWorkspace& workspace)
{
    if (shots <= 0 || width <= 0) {
        return;
    }
    FillNonFiniteColumns(rows, shots, width, workspace.marks);
    SortColumns(rows, shots, width, workspace);
    SmoothSortedColumns(shots, width, window, workspace);
    PutBackColumns(workspace.smoothed, workspace.order, shots, width, workspace.block, rows);
}
