// The last stage of the fast method: the slice's pixels are the grid's
// cells within N/2 of the origin (taken round the grid), each divided by
// the kernel's transform there.
#include "recon/gridding.h"
#include "recon/parallel_rows.h"

void DeapodiseAndCrop(const GriddingPlan& plan, const GriddingWorkspace& work, float* slice,
                      int jobs)
{
    const int n = plan.size;
    const int half = n / 2;
    ParallelRows(n, jobs, [&](int first, int last) {
        for (int iy = first; iy < last; ++iy) {
            const int y = iy - half;
            const int gy = y < 0 ? y + plan.grid : y;
            const auto* cells = reinterpret_cast<const float*>(work.cells.get() +
                                                               static_cast<size_t>(gy) * plan.stride);
            const float dy = plan.deapodise[static_cast<size_t>(iy)];
            float* out = slice + static_cast<size_t>(iy) * n;
            for (int ix = 0; ix < n; ++ix) {
                const int x = ix - half;
                const int gx = x < 0 ? x + plan.grid : x;
                out[ix] = cells[gx] * dy * plan.deapodise[static_cast<size_t>(ix)];
            }
        }
    });
}
