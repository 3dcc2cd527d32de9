// The inverse 2-D transform of the grid as two passes of 1-D transforms over
// fixed tiles of columns, then of rows: each tile is the same transform
// whichever thread runs it, so the bytes do not depend on the threads.
#include "recon/gridding.h"
#include "recon/parallel_rows.h"

void InverseGridTransform(const GriddingPlan& plan, GriddingWorkspace& work, int jobs)
{
    auto* cells = reinterpret_cast<fftwf_complex*>(work.cells.get());
    const int columns = plan.grid / 2 + 1;
    const int column_tiles = (columns + kColumnTile - 1) / kColumnTile;
    ParallelRows(column_tiles, jobs, [&](int first, int last) {
        for (int t = first; t < last; ++t) {
            const int x0 = t * kColumnTile;
            fftwf_plan p =
                columns - x0 >= kColumnTile ? plan.columns.get() : plan.columns_rest.get();
            fftwf_execute_dft(p, cells + x0, cells + x0);
        }
    });
    ParallelRows(plan.grid / kRowTile, jobs, [&](int first, int last) {
        for (int t = first; t < last; ++t) {
            fftwf_complex* row = cells + static_cast<size_t>(t) * kRowTile * plan.stride;
            fftwf_execute_dft_c2r(plan.rows.get(), row, reinterpret_cast<float*>(row));
        }
    });
}
