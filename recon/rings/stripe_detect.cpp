/*
 * Decides which columns stand out. FindLimits fits a line to the sorted finite values over their
 * middle ranks and extrapolates it to both ends to get the limits. MarkBeyond then marks each
 * finite value that lies outside those limits, and WidenMarks spreads every mark to its two
 * neighbours. StandsOut turns a column's two one-sided differences into the value that gets
 * marked.
 */
#include "recon/rings/stripe_detect.h"

#include <algorithm>
#include <cmath>

OutlierLimits FindLimits(const double* values, int width, double threshold, double least_rise,
                         std::vector<double>& scratch)
{
    scratch.clear();
    for (int j = 0; j < width; ++j) {
        if (std::isfinite(values[j])) {
            scratch.push_back(values[j]);
        }
    }
    const int n = static_cast<int>(scratch.size());
    // With fewer than kLeastColumnsJudged finite values the default limits come back with judged
    // false, and MarkBeyond then marks nothing.
    if (n < kLeastColumnsJudged) {
        return {};
    }
    std::sort(scratch.begin(), scratch.end());
    // Least-squares line v = a + b i through the middle half, i the rank.
    const int from = n / 4;
    // At least 8 values leave at least four distinct ranks in the middle half (for n = 8, ranks 2
    // to 5), so sum_ii is never 0.
    const int to = n - n / 4;
    double mean_i = 0.0;
    double mean_v = 0.0;
    for (int i = from; i < to; ++i) {
        mean_i += i;
        mean_v += scratch[static_cast<size_t>(i)];
    }
    mean_i /= to - from;
    mean_v /= to - from;
    double sum_iv = 0.0;
    double sum_ii = 0.0;
    for (int i = from; i < to; ++i) {
        sum_iv += (i - mean_i) * (scratch[static_cast<size_t>(i)] - mean_v);
        sum_ii += (i - mean_i) * (i - mean_i);
    }
    const double slope = sum_iv / sum_ii;
    const double lowest = mean_v - slope * mean_i;
    const double highest = mean_v + slope * (n - 1 - mean_i);
    // lowest and highest are the line's values at ranks 0 and n - 1, so their difference is the
    // rise; threshold 3 with a rise of 2 gives a margin of 3 beyond each end.
    const double margin = threshold * 0.5 * std::max(highest - lowest, least_rise);
    return {true, lowest - margin, highest + margin};
}

void MarkBeyond(const double* value, int width, const OutlierLimits& limits, unsigned char* marks)
{
    for (int j = 0; j < width && limits.judged; ++j) {
        if (std::isfinite(value[j]) && (value[j] > limits.high || value[j] < limits.low)) {
            marks[j] = 1;
        }
    }
}

void WidenMarks(std::vector<unsigned char>& marks)
{
    const int width = static_cast<int>(marks.size());
    // 2: marked here, so that a neighbour marked on the way is not widened again.
    for (int j = 0; j < width; ++j) {
        if (marks[static_cast<size_t>(j)] == 1) {
            if (j > 0 && marks[static_cast<size_t>(j - 1)] == 0) {
                marks[static_cast<size_t>(j - 1)] = 2;
            }
            if (j + 1 < width && marks[static_cast<size_t>(j + 1)] == 0) {
                marks[static_cast<size_t>(j + 1)] = 2;
            }
        }
    }
    for (unsigned char& m : marks) {
        m = m != 0 ? 1 : 0;
    }
}

double StandsOut(double from_left, double from_right)
{
    if (from_left > 0.0 && from_right > 0.0) {
        return std::min(from_left, from_right);
    }
    if (from_left < 0.0 && from_right < 0.0) {
        return std::max(from_left, from_right);
    }
    return 0.0;
}
