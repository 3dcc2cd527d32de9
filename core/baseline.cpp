#include "baseline.h"

double CorrectBaseline(double* v, int n)
{
    const int pairs = n < 10 ? n : 10;
    double s = 0.0;
    for (int k = 0; k < pairs; ++k) {
        s += v[k] + v[n - 1 - k];
    }
    // For ten pairs this is s / 10.0 * 0.5, the mean of twenty values.
    const double b = pairs > 0 ? s / static_cast<double>(pairs) * 0.5 : 0.0;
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

void AccumulateTA(RunState& run, double ta)
{
    run.SumTA += ta;
    run.SumTA2 += ta * ta;
}
