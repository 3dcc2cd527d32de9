// Medians across detector columns, the smoothing every stripe stage uses.
// The window of column j is the span of `size` columns from j + first:
// first = -(size / 2) centres it on j (size odd); first = -h, size = h
// takes the h columns on its left and first = 1 those on its right. Past
// either end of the row the columns are mirrored (... c b a | a b c ...
// x y z | z y x ...), as often as a window wider than the row needs, so no
// index leaves the row. An even count takes the mean of its middle two
// values.
#pragma once

#include <vector>

// Index i, which may lie anywhere, mirrored into [0, count) as above.
int MirrorIndex(long long i, int count);

// The median of values[0, count), count >= 1; reorders them.
double MedianInPlace(double* values, int count);

// out[j]: median of the finite values[j'] in the span of column j (one
// value per column), for the `columns` columns j = 0 .. columns - 1 (past
// the row as MedianAcrossColumns says); NaN where there are none. `window`
// is scratch.
void MedianOfSpan(const double* values, int width, int first, int size, double* out,
                  std::vector<double>& window, int columns);

// For every rank k of a column-major matrix (column j holds `shots` values
// at j * shots): out[j * shots + k] is the median of in[j' * shots + k] over
// the span of column j, for the `columns` columns j = 0 .. columns - 1 (past
// the row's width the spans lie further out, mirrored as above: the span
// first = 1 of column j is the span first = -h of column j + h + 1). Values
// must be finite. `windows` is scratch. `avx2`: the AVX2 build of the loops
// that have one (the processor must have it); the same values either way.
void MedianAcrossColumns(const double* in, int shots, int width, int first, int size,
                         double* out, std::vector<double>& windows, int columns, bool avx2);
