/*
 * Repairs bad detector columns of a row-major sinogram in place. FillNonFiniteColumns first builds
 * a per-column mark vector, setting a column's mark if any row holds a NaN or infinity there,
 * using either the plain or the AVX2 build of one shared loop. It then hands those marks to
 * FillMarkedColumns. That function walks runs of adjacent marked columns and rewrites them in
 * every row from the unmarked columns that bound the run. The caller owns `marks`, so the same
 * buffer can be reused across sinograms.
 */
#include "recon/rings/column_fill.h"

#include <cfloat>
#include <cmath>

void FillMarkedColumns(double* rows, int shots, int width, const std::vector<unsigned char>& marks)
{
    // Each run of marked columns [first, last] lies between `left` and
    // `right`, the unmarked columns next to it (-1 or width when none).
    int first = 0;
    // Because marks are per column, each run and its bounding columns are found once and then
    // applied to every row.
    while (first < width) {
        if (marks[static_cast<size_t>(first)] == 0) {
            ++first;
            continue;
        }
        int last = first;
        while (last + 1 < width && marks[static_cast<size_t>(last + 1)] != 0) {
            ++last;
        }
        const int left = first - 1;
        const int right = last + 1;
        for (int k = 0; k < shots; ++k) {
            double* row = rows + static_cast<size_t>(k) * width;
            for (int j = first; j <= last; ++j) {
                if (left >= 0 && right < width) {
                    // Worked case: left = 2, right = 6, j = 3 gives t = 1/4, a quarter of the way
                    // from row[2] to row[6].
                    const double t = static_cast<double>(j - left) / (right - left);
                    row[j] = row[left] + t * (row[right] - row[left]);
                } else if (left >= 0) {
                    row[j] = row[left];
                } else if (right < width) {
                    row[j] = row[right];
                } else {
                    row[j] = 0.0;
                }
            }
        }
        // last + 1 is either unmarked or the width, so the scan resumes past the run without
        // revisiting it.
        first = last + 1;
    }
}

namespace {

// marks[j] becomes 1 where column j holds a NaN or an infinity. Branch-free
// so that it runs as vectors; the plain and the AVX2 build mark alike.
inline __attribute__((always_inline)) void MarkNonFiniteOf(const double* __restrict rows,
                                                           int shots, int width,
                                                           unsigned char* __restrict marks)
{
    for (int k = 0; k < shots; ++k) {
        const double* row = rows + static_cast<size_t>(k) * width;
        for (int j = 0; j < width; ++j) {
            // The comparison is false for NaN as well as for both infinities, so one test catches
            // all three. The |= folds every row into the column's mark, which is why the marks
            // must start at zero.
            marks[j] |= static_cast<unsigned char>(!(std::fabs(row[j]) <= DBL_MAX));
        }
    }
}

void MarkNonFinitePlain(const double* rows, int shots, int width, unsigned char* marks)
{
    MarkNonFiniteOf(rows, shots, width, marks);
}

__attribute__((target("avx2"))) void MarkNonFiniteAvx2(const double* rows, int shots, int width,
                                                       unsigned char* marks)
{
    MarkNonFiniteOf(rows, shots, width, marks);
}

}  // namespace

int FillNonFiniteColumns(double* rows, int shots, int width, std::vector<unsigned char>& marks,
                         bool avx2)
{
    // Clearing here is what makes the |= accumulation above correct when the buffer is reused.
    marks.assign(static_cast<size_t>(width), 0);
    // The build is chosen once per call rather than per row.
    auto* mark = avx2 ? MarkNonFiniteAvx2 : MarkNonFinitePlain;
    mark(rows, shots, width, marks.data());
    // Each mark is 0 or 1, so the sum is the number of non-finite columns.
    int count = 0;
    for (unsigned char m : marks) {
        count += m;
    }
    if (count > 0) {
        FillMarkedColumns(rows, shots, width, marks);
    }
    return count;
}
