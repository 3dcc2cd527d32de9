// Baseline removal and total absorption (TA) of one sinogram row.
#pragma once

#include "core/run_state.h"

// Subtracts the mean of the ten first and ten last values from every value
// and returns the sum of the corrected row. Rows narrower than 10 values take
// the mean of the pairs v[k], v[n-1-k] for k < n, so nothing outside the row is read.
double CorrectBaseline(double* v, int n);

// Sum of the row's values, added in ascending order.
double SumRow(const double* v, int n);

// Up to kRowGroup good rows of an in-memory sinogram, in scan order: each
// row corrected (when `correct`) and its TA formed exactly as CorrectBaseline
// or SumRow do, into ta[j], and every row added into good_sum in their order.
// The rows' sums advance side by side: one row's chain of additions alone
// would keep the adder waiting on each result.
constexpr int kRowGroup = 4;
void FinishRowGroup(double* const* rows, int count, int n, bool correct, double* good_sum,
                    double* ta);

// SumTA += ta; SumTA2 += ta * ta.
void AccumulateTA(RunState& run, double ta);
