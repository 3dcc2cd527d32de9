#include "recon/rings/stripe_sorting.h"

#include <algorithm>

#include "recon/rings/column_fill.h"
#include "recon/rings/column_median.h"
#include "recon/rings/sorted_columns.h"

namespace {

// Ranks k - half to k + half of a sorted column are averaged over; every
// step-th rank is sampled, so that they hold about 2 kSortingSamplesPerHalf
// of them.
int HalfOfMean(int shots)
{
    return static_cast<int>(shots * kSortingRankShare);
}

int SampleStep(int shots)
{
    return std::max(HalfOfMean(shots) / kSortingSamplesPerHalf, 1);
}

}  // namespace

void PlanSorting(int shots, RingWorkspace& workspace)
{
    const int half = HalfOfMean(shots);
    const int step = SampleStep(shots);
    std::vector<int>& ranks = workspace.sorting.ranks;
    ranks.clear();
    for (int k = 0; k < shots; k += step) {
        ranks.push_back(k);
    }
    const int count = static_cast<int>(ranks.size());
    // For every rank k, the sampled ranks within k - half .. k + half: from
    // the a-th to the last one before b, and 1 / their number; the same for
    // every column. Neighbouring ranks mostly share them, so they are kept
    // for runs of ranks, and each rank keeps the run it is in. A run starts
    // where a or b moves on, each by one sample, so there are at most about
    // twice as many runs as samples (fewer than 256 for any count of shots).
    std::vector<int>& first = workspace.first_sample;
    std::vector<int>& end = workspace.end_sample;
    std::vector<double>& share = workspace.sample_share;
    std::vector<uint16_t>& rank_run = workspace.rank_run;
    first.clear();
    end.clear();
    share.clear();
    rank_run.resize(static_cast<size_t>(shots));
    for (int k = 0; k < shots; ++k) {
        const int a = (std::max(k - half, 0) + step - 1) / step;
        const int b = std::min((k + half) / step, count - 1) + 1;
        if (k == 0 || a != first.back() || b != end.back()) {
            first.push_back(a);
            end.push_back(b);
            share.push_back(1.0 / (b - a));
        }
        rank_run[static_cast<size_t>(k)] = static_cast<uint16_t>(first.size() - 1);
    }
}

void SmoothSortedColumns(int width, int window, RingWorkspace& workspace)
{
    const RankSamples& sorting = workspace.sorting;
    const int count = static_cast<int>(sorting.ranks.size());
    workspace.sample_medians.resize(sorting.samples.size());
    MedianAcrossColumns(sorting.samples.data(), count, width, -(window / 2), window,
                        workspace.sample_medians.data(), workspace.window, width,
                        UseAvx2(workspace));
}

void CorrectSmoothed(int shots, int width, RingWorkspace& workspace, double* rows,
                     const double* offsets)
{
    const int count = static_cast<int>(workspace.sorting.ranks.size());
    const std::vector<int>& first = workspace.first_sample;
    const std::vector<int>& end = workspace.end_sample;
    const std::vector<double>& share = workspace.sample_share;
    std::vector<double>& sums = workspace.scratch;
    sums.resize(static_cast<size_t>(count) + 1);
    auto corrections = [&](int j, double* less) {
        // sums[i]: the corrections of the first i sampled ranks added up.
        const size_t at = static_cast<size_t>(j) * count;
        sums[0] = 0.0;
        for (int i = 0; i < count; ++i) {
            const double correction =
                workspace.sorting.samples[at + i] - workspace.sample_medians[at + i];
            sums[static_cast<size_t>(i) + 1] = sums[static_cast<size_t>(i)] + correction;
        }
        for (size_t i = 0; i < first.size(); ++i) {
            const size_t a = static_cast<size_t>(first[i]);
            const size_t b = static_cast<size_t>(end[i]);
            less[i] = (sums[b] - sums[a]) * share[i];
        }
    };
    CorrectColumns(workspace.classes, static_cast<int>(first.size()), shots, width,
                   workspace.block, rows, offsets, corrections);
}

void RemoveStripesBySorting(double* rows, int shots, int width, int window,
                            RingWorkspace& workspace)
{
    if (shots <= 0 || width <= 0) {
        return;
    }
    FillNonFiniteColumns(rows, shots, width, workspace.marks, UseAvx2(workspace));
    PlanSorting(shots, workspace);
    SortColumns(rows, shots, width, workspace, {&workspace.sorting}, &workspace.rank_run);
    SmoothSortedColumns(width, window, workspace);
    CorrectSmoothed(shots, width, workspace, rows, nullptr);
}
