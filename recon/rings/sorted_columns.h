// Every detector column of a sinogram sorted along the angle, and put back.
//
// Sorting turns a column into a rising curve: an offset along the column
// becomes an offset of the curve, while the object's structure, which moves
// from column to column as the angle turns, gives neighbouring columns
// nearly the same curve. Medians across the sorted columns then remove
// stripes, and each value goes back to the shot it came from.
#pragma once

#include <functional>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "recon/rings/ring_workspace.h"

// Sorts every column of `rows` (shots x width, finite) by its values and
// fills each of `wanted` (a null one left out) with the sorted columns'
// values at its ranks (each below shots); uses workspace.block. With
// `rank_class` (shots entries, one per rank), workspace.classes receives,
// for every value, the class of the rank it takes in its column, in
// ClassesSize entries: 16 columns at a time, shot by shot (column j's shot
// k at (j - j % 16) * shots + k * 16 + j % 16). The order is that of the
// values to 16 significant bits, as a float's sign, exponent and first 15
// bits of fraction give them: values closer than about 3e-5 of their size
// may come out of order (far below any noise the medians see; a full sort
// would take a third longer), and they keep their shots' order. The samples
// are the columns' exact values. Neither the order nor a sorted copy is
// kept: a stage that corrects ranks alike in runs needs no more than each
// value's run, and the values are read again from the sinogram.
void SortColumns(const double* rows, int shots, int width, RingWorkspace& workspace,
                 std::initializer_list<RankSamples*> wanted,
                 const std::vector<uint16_t>* rank_class = nullptr);

// Entries of workspace.classes for a sinogram of shots x width.
size_t ClassesSize(int shots, int width);

// Each column j of `rows` (shots x width) less offsets[j], in place;
// columns of offset 0 are not touched.
void OffsetColumns(double* rows, int shots, int width, const double* offsets);

// Corrects every column of `rows` (shots x width) in place: a value of
// class i (`classes` as SortColumns fills them, each below class_count)
// in column j becomes (value - offsets[j]) - less[i], without the first
// term where `offsets` is null, where corrections(j, less) puts
// less[0, class_count) of column j. `block` is scratch (workspace.block).
void CorrectColumns(const std::vector<uint16_t>& classes, int class_count, int shots, int width,
                    std::vector<double>& block, double* rows, const double* offsets,
                    const std::function<void(int, double*)>& corrections);
