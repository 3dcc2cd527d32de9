// Every detector column of a sinogram sorted along the angle, and put back.
//
// Sorting turns a column into a rising curve: an offset along the column
// becomes an offset of the curve, while the object's structure, which moves
// from column to column as the angle turns, gives neighbouring columns
// nearly the same curve. Medians across the sorted columns then remove
// stripes, and each value goes back to the shot it came from.
#pragma once

#include <functional>
#include <initializer_list>

#include "ring_workspace.h"

// Fills workspace.order (column-major, width x shots): column j's shots in
// the order of their values, from `rows` (shots x width, finite), and each
// of `wanted` (a null one left out) with the sorted columns' values at its
// ranks (each below shots); uses workspace.block. The order is that of the
// values to 16 significant bits, as a float's sign, exponent and first 15
// bits of fraction give them: values closer than about 3e-5 of their size
// may come out of order (far below any noise the medians see; a full sort
// would take a third longer), and they keep their shots' order. The samples
// are the columns' exact values. Only the order is kept whole: the values
// are read again from the sinogram when the columns are corrected, which
// costs less than writing and reading a sorted copy of it.
void SortColumns(const double* rows, int shots, int width, RingWorkspace& workspace,
                 std::initializer_list<RankSamples*> wanted);

// Corrects every column of `rows` (shots x width) in place: the value of
// shot order[j * shots + r] becomes (value - offsets[j]) - less[r], without
// the first term where `offsets` is null, without the second where
// `corrections` is empty (else corrections(j, less) puts less[0, shots) of
// column j). Columns with neither are left untouched. `block` is scratch
// (workspace.block).
void CorrectColumns(const std::vector<uint32_t>& order, int shots, int width,
                    std::vector<double>& block, double* rows, const double* offsets,
                    const std::function<void(int, double*)>& corrections = {});
