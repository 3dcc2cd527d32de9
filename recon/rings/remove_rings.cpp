#include "remove_rings.h"

#include "column_fill.h"
#include "sorted_columns.h"
#include "stripe_dead.h"
#include "stripe_large.h"
#include "stripe_sorting.h"

RingReport RemoveRings(double* rows, int shots, int width, const RingOptions& options,
                       RingWorkspace& workspace)
{
    RingReport report;
    if (!options.enabled || shots <= 0 || width <= 0) {
        return report;
    }
    report.nonfinite_columns = FillNonFiniteColumns(rows, shots, width, workspace.marks,
                                                      UseAvx2(workspace));
    if (options.dead) {
        report.dead_columns = FillDeadColumns(rows, shots, width, options.threshold,
                                              LargeWindow(options, width), workspace);
    }
    if (!options.large && !options.sorting) {
        return report;
    }
    // One sort serves both stages: the large-stripe correction keeps every
    // column's order.
    SortColumns(rows, shots, width, workspace);
    if (options.large) {
        report.large_columns = CorrectLargeStripesSorted(shots, width, options.threshold,
                                                         LargeWindow(options, width), workspace);
    }
    if (options.sorting) {
        SmoothSortedColumns(shots, width, SmallWindow(options, width), workspace);
        PutBackSmoothed(shots, width, workspace, rows);
    } else {
        PutBackColumns(workspace.sorted, workspace.order, shots, width, workspace.block, rows);
    }
    return report;
}
