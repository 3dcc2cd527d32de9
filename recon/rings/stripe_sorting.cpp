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
    // the a-th to the last one before b, and 1 / their number; the same for
    // every column. Neighbouring ranks mostly share them, so they are kept
    // for runs of ranks: run i ends before rank run_end[i].
    std::vector<int>& first = workspace.first_sample;
    std::vector<int>& end = workspace.end_sample;
    std::vector<double>& share = workspace.sample_share;
    std::vector<int>& run_end = workspace.run_end;
    first.clear();
    end.clear();
    share.clear();
    run_end.clear();
    first.reserve(static_cast<size_t>(shots));
    end.reserve(static_cast<size_t>(shots));
    share.reserve(static_cast<size_t>(shots));
    run_end.reserve(static_cast<size_t>(shots));
    for (int k = 0; k < shots; ++k) {
        const int a = (std::max(k - half, 0) + step - 1) / step;
        const int b = std::min((k + half) / step, count - 1) + 1;
        if (k > 0 && a == first.back() && b == end.back()) {
            ++run_end.back();
            continue;
        }
        first.push_back(a);
        end.push_back(b);
        share.push_back(1.0 / (b - a));
        run_end.push_back(k + 1);
    }
}

void PutBackSmoothed(int shots, int width, RingWorkspace& workspace, double* rows)
{
    const int count = static_cast<int>(workspace.ranks.size());
    const std::vector<int>& first = workspace.first_sample;
    const std::vector<int>& end = workspace.end_sample;
    const std::vector<double>& share = workspace.sample_share;
    const std::vector<int>& run_end = workspace.run_end;
    std::vector<double>& sums = workspace.scratch;
    sums.resize(static_cast<size_t>(count) + 1);
    auto corrections = [&](int j, double* less) {
        // sums[i]: the corrections of the first i sampled ranks added up.
        const size_t at = static_cast<size_t>(j) * count;
        sums[0] = 0.0;
        for (int i = 0; i < count; ++i) {
            const double correction = workspace.samples[at + i] - workspace.sample_medians[at + i];
            sums[static_cast<size_t>(i) + 1] = sums[static_cast<size_t>(i)] + correction;
        }
        int k = 0;
        for (size_t i = 0; i < run_end.size(); ++i) {
            const size_t a = static_cast<size_t>(first[i]);
            const size_t b = static_cast<size_t>(end[i]);
            const double mean = (sums[b] - sums[a]) * share[i];
            for (; k < run_end[i]; ++k) {
                less[k] = mean;
            }
        }
    };
    PutBackColumns(workspace.sorted, workspace.order, shots, width, workspace.block, rows,
                   corrections);
}

void RemoveStripesBySorting(double* rows, int shots, int width, int window,
                            RingWorkspace& workspace)
{
    if (shots <= 0 || width <= 0) {
        return;
    }
    FillNonFiniteColumns(rows, shots, width, workspace.marks, UseAvx2(workspace));
    SortColumns(rows, shots, width, workspace);
    SmoothSortedColumns(shots, width, window, workspace);
    PutBackSmoothed(shots, width, workspace, rows);
}
