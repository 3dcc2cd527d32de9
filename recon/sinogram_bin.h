// Binned previews: N adjacent detector rows and N adjacent columns of each
// row taken as one, so that a slice has N times fewer pixels per side.
//
// What is averaged: the attenuation sinograms (after the dark and open-beam
// correction and the logarithm), not the transmitted intensities; the mean of
// the N rows' sinograms, each row of it the mean of N adjacent columns.
// Columns past the last whole group (width % N of them, at the right end of
// the row) are dropped, so that every binned column covers exactly N
// detector columns and the centre conversion below holds for all of them.
//
// Positions: detector column i of the full row sits at position i (its
// centre), as in backprojection.h. Binned column j covers full columns jN to
// jN + N - 1, whose middle is at jN + (N - 1) / 2; so a full-row position C
// is binned position (C + 0.5) / N - 0.5, and back.
//
// Values: a binned sinogram holds the same line integrals as the full one;
// its slice is in attenuation per binned pixel (N detector pixels), N times
// the full slice's value per detector pixel for the same material.
#pragma once

#include <cstddef>

// The bins a preview accepts: 2 and 4 (1 is no binning, not a preview).
bool ValidBin(int bin);

// Columns of a binned row: whole groups only.
int BinnedWidth(int width, int bin);

// Full-row position C to binned, and back.
double BinnedCentre(double full_centre, int bin);
double FullCentre(double binned_centre, int bin);

// Adds the column means of `shots` rows of `width` values into `sum`, which
// holds `shots` rows of BinnedWidth(width, bin) values: one detector row's
// sinogram added to the binned layer it belongs to.
void AddBinnedColumns(const double* rows, int shots, int width, int bin, double* sum);

// Turns the sum of `bin` rows' column means into their mean.
void FinishBinnedRows(double* sum, size_t values, int bin);
