/*
 * Runs the ring-removal stages in place on a row-major sinogram in a fixed order. It first fills
 * non-finite columns, and dead ones too when asked. If the large-stripe or sorting stage is on, it
 * sorts the columns once for both, then finds large stripes, which yields per-column offsets. It
 * then either smooths and corrects through the sorted data or only applies the offsets. The
 * workspace carries ranks, samples, offsets and marks from one step to the next. The report
 * collects the column counts each stage found.
 */
#include "recon/rings/remove_rings.h"

#include "recon/rings/column_fill.h"
#include "recon/rings/sorted_columns.h"
#include "recon/rings/stripe_dead.h"
#include "recon/rings/stripe_large.h"
#include "recon/rings/stripe_sorting.h"

RingReport RemoveRings(double* rows, int shots, int width, const RingOptions& options,
                       RingWorkspace& workspace)
{
    RingReport report;
    // A disabled run or an empty sinogram leaves the rows untouched and returns the report as
    // default-constructed.
    if (!options.enabled || shots <= 0 || width <= 0) {
        return report;
    }
    if (options.dead) {
        const FilledColumns filled = FillNonFiniteAndDeadColumns(
            rows, shots, width, options.threshold, LargeWindow(options, width), workspace);
        report.nonfinite_columns = filled.nonfinite;
        report.dead_columns = filled.dead;
    } else {
        report.nonfinite_columns = FillNonFiniteColumns(rows, shots, width, workspace.marks,
                                                          UseAvx2(workspace));
    }
    if (!options.large && !options.sorting) {
        return report;
    }
    // One sort serves both stages: the large-stripe correction moves whole
    // columns, which keeps every column's order.
    RankSamples* large = options.large ? &workspace.large : nullptr;
    RankSamples* sorting = options.sorting ? &workspace.sorting : nullptr;
    // Ranks and sampling plans must be set before SortColumns reads them.
    if (large != nullptr) {
        LargeStripeRanks(shots, large->ranks);
    }
    if (sorting != nullptr) {
        PlanSorting(shots, workspace);
    } else {
        workspace.sorting.samples.clear();  // nothing for the large stage to correct
    }
    // A null entry tells the sort which stages to skip collecting for.
    SortColumns(rows, shots, width, workspace, {large, sorting},
                sorting != nullptr ? &workspace.rank_run : nullptr);
    const double* offsets = nullptr;
    if (options.large) {
        report.large_columns = FindLargeStripesSorted(width, options.threshold,
                                                      LargeWindow(options, width), workspace);
        // offsets stays null when the large stage is off.
        offsets = workspace.offsets.data();
    }
    if (options.sorting) {
        SmoothSortedColumns(width, SmallWindow(options, width), workspace);
        CorrectSmoothed(shots, width, workspace, rows, offsets);
    } else {
        // Only reached with the large stage on, given the early return above, so offsets is never
        // null here.
        OffsetColumns(rows, shots, width, offsets);
    }
    return report;
}
