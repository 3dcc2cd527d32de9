// Columns replaced from their neighbours: dead columns, and any column
// holding a non-finite value (a zero in a projection gives an infinite
// attenuation after flat-fielding), which would otherwise spread through
// every median and every pixel of the slice it is back-projected through.
#pragma once

#include <vector>

// In every row, each marked column becomes the straight line between the
// nearest unmarked columns on its left and right in that row; a copy of the
// one there is where the other side has none, and 0 where every column is
// marked. `marks` holds one entry per column.
void FillMarkedColumns(double* rows, int shots, int width, const std::vector<unsigned char>& marks);

// Marks (in `marks`, resized to the width and cleared) every column holding
// a NaN or infinite value, fills them as above and returns their count.
// `avx2`: the search by the processor's AVX2 instructions, which it must
// have (ring_workspace.h, UseAvx2).
int FillNonFiniteColumns(double* rows, int shots, int width, std::vector<unsigned char>& marks,
                         bool avx2 = false);
