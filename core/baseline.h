// Baseline removal and total absorption (TA) of one sinogram row.
#pragma once

#include "run_state.h"

// Subtracts the mean of the ten first and ten last values from every value
// and returns the sum of the corrected row. Rows narrower than 10 values take
// the mean of the pairs v[k], v[n-1-k] for k < n, so nothing outside the row is read.
double CorrectBaseline(double* v, int n);

// Sum of the row's values, added in ascending order.
double SumRow(const double* v, int n);

// SumTA += ta; SumTA2 += ta * ta.
void AccumulateTA(RunState& run, double ta);
