// Every detector column of a sinogram sorted along the angle, and put back.
//
// Sorting turns a column into a rising curve: an offset along the column
// becomes an offset of the curve, while the object's structure, which moves
// from column to column as the angle turns, gives neighbouring columns
// nearly the same curve. Medians across the sorted columns then remove
// stripes, and each value goes back to the shot it came from.
#pragma once

#include <functional>

#include "ring_workspace.h"

// Fills workspace.sorted and workspace.order (column-major, width x shots)
// from `rows` (shots x width, finite); uses workspace.block. The order is
// that of the values to 16 significant bits, as a float's sign, exponent
// and first 15 bits of fraction give them: values closer than about 3e-5
// of their size may come out of order (far below any noise the medians
// see; a full sort would take a third longer), and they keep their shots'
// order. The sorted values themselves are the column's exact values.
void SortColumns(const double* rows, int shots, int width, RingWorkspace& workspace);

// samples[j * ranks.size() + i] = workspace.sorted[j * shots + ranks[i]]:
// each sorted column's values at the given ranks (each below shots).
void GatherRanks(const RingWorkspace& workspace, int shots, int width,
                 const std::vector<int>& ranks, std::vector<double>& samples);

// rows[order[j * shots + r] * width + j] = values[j * shots + r] - less[r]:
// each sorted column's values back at the shots they came from, less what
// `corrections(j, less)` puts into less[0, shots) for column j when it is
// given (the sorting stage's corrections, made as each column goes back
// rather than stored whole). `block` is scratch (workspace.block).
void PutBackColumns(const std::vector<double>& values, const std::vector<uint32_t>& order,
                    int shots, int width, std::vector<double>& block, double* rows,
                    const std::function<void(int, double*)>& corrections = {});
