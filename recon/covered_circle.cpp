// The covered circle, and the zeros outside it.
#include <algorithm>

#include "recon/parallel_rows.h"
#include "recon/reconstruction.h"

// The distance from the centre to the nearer end pixel, e.g. width 100, centre 40 gives min(40,
// 59) = 40.
double CoveredRadius(int width, double centre)
{
    return std::min(centre, (width - 1) - centre);
}

void MaskOutsideCircle(float* slice, int size, double radius, int jobs)
{
    const int half = size / 2;
    // A negative radius gives r2 = -1, so every pixel, the middle one too, is zeroed.
    const double r2 = radius < 0.0 ? -1.0 : radius * radius;
    ParallelRows(size, jobs, [&](int first, int last) {
        for (int iy = first; iy < last; ++iy) {
            const double y = iy - half;
            float* row = slice + static_cast<size_t>(iy) * size;
            for (int ix = 0; ix < size; ++ix) {
                const double x = ix - half;
                // Strictly outside: pixels exactly on the circle are kept.
                if (x * x + y * y > r2) {
                    row[ix] = 0.0f;
                }
            }
        }
    });
}
