// Which columns stand out: the test that decides what a large or dead
// stripe is, from statistics of the columns.
//
// The finite values of a statistic, sorted, rise steadily through their
// middle half when the columns are ordinary (noise and the object's slow
// change across the row); a straight line fitted to that middle half
// predicts where the lowest and highest ordinary column should lie. A
// column stands out when it lies beyond those ends by more than `threshold`
// times half the line's rise over all the columns: greater thresholds mark
// fewer columns. For Gaussian noise of deviation s the rise is about 2.7 s,
// so threshold 3 marks what lies more than about 5.4 s from the mean.
#pragma once

#include <vector>

// Fewer finite values than this judge nothing: no column stands out.
inline constexpr int kLeastColumnsJudged = 8;

struct OutlierLimits {
    bool judged = false;  // false: too few values; nothing lies beyond
    double low = 0.0;     // a column stands out below low or above high
    double high = 0.0;
};

// The limits from the spread of `values` (one per column; non-finite ones
// are left out). `least_rise` keeps a middle half without any spread
// (noise-free data) from making every small difference stand out.
// `scratch` is reused.
OutlierLimits FindLimits(const double* values, int width, double threshold, double least_rise,
                         std::vector<double>& scratch);

// Sets marks[j] = 1 where the finite value[j] lies beyond the limits; other
// marks are left as they are.
void MarkBeyond(const double* value, int width, const OutlierLimits& limits,
                unsigned char* marks);

// Marks the neighbours of every marked column as well: a defect's edges
// blur into the next pixels.
void WidenMarks(std::vector<unsigned char>& marks);

// How far a column stands out from both sides, given how far it lies from
// its neighbours on the left and on the right: the nearer of the two when
// both lie on the same side of it, else 0. A stripe stands out from both
// sides; a column on an edge of the object, or on a slope, lies between its
// two sides and stands out from nothing, however much they differ (and on a
// sharp edge, where one side is level with the column, the noise alone
// decides on which side of it that side lies: the nearer one is then about
// 0). The limits are found from the spread of the two sides' mean: a
// statistic that is 0 for every column on a slope would have no spread to
// judge by.
double StandsOut(double from_left, double from_right);
