/*
 * AddBinnedColumns adds one detector row's column means into sum, which must start at 0, and
 * FinishBinnedRows divides by bin once bin rows are in.
 */
#include "recon/sinogram_bin.h"

bool ValidBin(int bin)
{
    return bin == 2 || bin == 4;
}

int BinnedWidth(int width, int bin)
{
    return width / bin;
}

double BinnedCentre(double full_centre, int bin)
{
    // With bin 2, full position 3.5 becomes 4 / 2 - 0.5 = 1.5, and FullCentre takes 1.5 back to
    // 3.5.
    return (full_centre + 0.5) / bin - 0.5;
}

double FullCentre(double binned_centre, int bin)
{
    return (binned_centre + 0.5) * bin - 0.5;
}

void AddBinnedColumns(const double* rows, int shots, int width, int bin, double* sum)
{
    const int binned = BinnedWidth(width, bin);
    for (int k = 0; k < shots; ++k) {
        const double* row = rows + static_cast<size_t>(k) * static_cast<size_t>(width);
        double* out = sum + static_cast<size_t>(k) * static_cast<size_t>(binned);
        for (int j = 0; j < binned; ++j) {
            double group = 0;
            for (int i = 0; i < bin; ++i) {
                group += row[j * bin + i];
            }
            out[j] += group / bin;
        }
    }
}

void FinishBinnedRows(double* sum, size_t values, int bin)
{
    for (size_t i = 0; i < values; ++i) {
        sum[i] /= bin;
    }
}
