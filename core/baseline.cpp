/*
 * Removes a row's baseline and forms total absorption (TA) sums. CorrectBaseline and SumRow handle
 * one row. FinishRowGroup handles up to four rows at once through FinishRowsOf, which picks a
 * template instance with a fixed row count and a fixed choice of correcting. AccumulateTA keeps
 * the running sum and sum of squares of TAs in the RunState.
 */
#include "core/baseline.h"

namespace {

double Baseline(const double* v, int n)
{
    // For n = 4, pairs = 4 and s adds v0+v3, v1+v2, v2+v1 and v3+v0, so each value counts twice
    // and s / 4 * 0.5 is still their mean. For n = 0 the baseline is 0. For 10 <= n < 20 the first
    // ten and last ten values overlap.
    const int pairs = n < 10 ? n : 10;
    double s = 0.0;
    for (int k = 0; k < pairs; ++k) {
        s += v[k] + v[n - 1 - k];
    }
    // For ten pairs this is s / 10.0 * 0.5, the mean of twenty values.
    return pairs > 0 ? s / static_cast<double>(pairs) * 0.5 : 0.0;
}

template <int kCount, bool kCorrect>
void FinishRows(double* const* rows, int n, double* good_sum, double* ta)
{
    double b[kCount];
    double sum[kCount];
    for (int j = 0; j < kCount; ++j) {
        // Each row's baseline is taken from its values before any of them is corrected.
        b[j] = kCorrect ? Baseline(rows[j], n) : 0.0;
        sum[j] = 0.0;
    }
    // Columns are the outer loop and rows the inner one. Each sum[j] still adds its row in
    // ascending i, as SumRow does, and good_sum[i] takes rows j = 0, 1, ... in order, so results
    // match a row-by-row pass bit for bit.
    for (int i = 0; i < n; ++i) {
        double g = good_sum[i];
        for (int j = 0; j < kCount; ++j) {
            double x = rows[j][i];
            if constexpr (kCorrect) {
                x -= b[j];
                rows[j][i] = x;
            }
            sum[j] += x;
            g += x;
        }
        good_sum[i] = g;
    }
    for (int j = 0; j < kCount; ++j) {
        ta[j] = sum[j];
    }
}

template <bool kCorrect>
void FinishRowsOf(double* const* rows, int count, int n, double* good_sum, double* ta)
{
    switch (count) {
    case 1:
        return FinishRows<1, kCorrect>(rows, n, good_sum, ta);
    case 2:
        return FinishRows<2, kCorrect>(rows, n, good_sum, ta);
    case 3:
        return FinishRows<3, kCorrect>(rows, n, good_sum, ta);
    case 4:
        return FinishRows<4, kCorrect>(rows, n, good_sum, ta);
    // A count outside 1..4 does nothing; ta and good_sum are left untouched.
    default:
        return;
    }
}

}  // namespace

double CorrectBaseline(double* v, int n)
{
    const double b = Baseline(v, n);
    for (int i = 0; i < n; ++i) {
        v[i] -= b;
    }
    return SumRow(v, n);
}

double SumRow(const double* v, int n)
{
    double ta = 0.0;
    for (int i = 0; i < n; ++i) {
        ta += v[i];
    }
    return ta;
}

void FinishRowGroup(double* const* rows, int count, int n, bool correct, double* good_sum,
                    double* ta)
{
    // If kRowGroup changes, this fails to compile until the switch has a case for every count up
    // to it.
    static_assert(kRowGroup == 4, "FinishRowsOf has a case for every count up to kRowGroup");
    if (correct) {
        FinishRowsOf<true>(rows, count, n, good_sum, ta);
    } else {
        FinishRowsOf<false>(rows, count, n, good_sum, ta);
    }
}

void AccumulateTA(RunState& run, double ta)
{
    run.SumTA += ta;
    // These two sums are enough to give the TAs' mean and variance without keeping each value.
    run.SumTA2 += ta * ta;
}
