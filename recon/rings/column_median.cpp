// The matrix median slides: each rank keeps its window sorted, and moving
// one column along replaces the value that leaves by the one that enters.
// Ranks are swept in blocks whose windows stay in the first-level cache.
#include "column_median.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kRanksPerSweep = 32;

// Index of the first of the sorted values w[0, n) that is not below `v`
// (above it, with `above`), n when there is none. The search has no branch
// that depends on the values (they would be mispredicted half the time).
int Bound(const double* w, int n, double v, bool above)
{
    if (n <= 0) {
        return 0;
    }
    const double* base = w;
    for (; n > 1; n -= n / 2) {
        const double probe = base[n / 2 - 1];
        base = (above ? probe <= v : probe < v) ? base + n / 2 : base;
    }
    const bool past = above ? *base <= v : *base < v;
    return static_cast<int>(base - w) + (past ? 1 : 0);
}

// Replaces `old_value` by `new_value` in the sorted window w[0, size) and
// keeps it sorted: the values between the two places move by one, the new
// one going before those equal to it on its right, after those on its left.
// The values move one at a time: windows are short (tens of values), where
// a loop beats a search and a call to memmove. A window that does not hold
// `old_value` (which finite input never gives) is sorted again whole.
void Replace(double* w, int size, double old_value, double new_value)
{
    int p = Bound(w, size, old_value, false);
    if (p == size || w[p] != old_value) {
        w[std::min(p, size - 1)] = new_value;
        std::sort(w, w + size);
        return;
    }
    for (; p + 1 < size && w[p + 1] < new_value; ++p) {
        w[p] = w[p + 1];
    }
    for (; p > 0 && w[p - 1] > new_value; --p) {
        w[p] = w[p - 1];
    }
    w[p] = new_value;
}

// The median of the sorted values w[0, count), count >= 1.
double MiddleOfSorted(const double* w, int count)
{
    return count % 2 == 1 ? w[count / 2] : 0.5 * (w[count / 2 - 1] + w[count / 2]);
}

}  // namespace

int MirrorIndex(long long i, int count)
{
    const long long period = 2LL * count;
    long long m = i % period;
    if (m < 0) {
        m += period;
    }
    return static_cast<int>(m < count ? m : period - 1 - m);
}

double MedianInPlace(double* values, int count)
{
    // nth_element puts the upper middle value in place and every smaller one before it.
    double* upper = values + count / 2;
    std::nth_element(values, upper, values + count);
    return count % 2 == 1 ? *upper : 0.5 * (*upper + *std::max_element(values, upper));
}

void MedianOfSpan(const double* values, int width, int first, int size, double* out,
                  std::vector<double>& window, int columns)
{
    if (width <= 0 || size <= 0) {
        return;
    }
    window.resize(static_cast<size_t>(size));
    for (int j = 0; j < columns; ++j) {
        int count = 0;
        for (int t = 0; t < size; ++t) {
            const double v = values[MirrorIndex(static_cast<long long>(j) + first + t, width)];
            if (std::isfinite(v)) {
                window[static_cast<size_t>(count++)] = v;
            }
        }
        out[j] = count > 0 ? MedianInPlace(window.data(), count) : std::nan("");
    }
}

void MedianAcrossColumns(const double* in, int shots, int width, int first, int size,
                         double* out, std::vector<double>& windows, int columns)
{
    if (width <= 0 || shots <= 0 || size <= 0) {
        return;
    }
    auto column = [&](long long j, int k0) {
        return in + static_cast<size_t>(MirrorIndex(j, width)) * shots + k0;
    };
    windows.resize(static_cast<size_t>(kRanksPerSweep) * size);
    for (int k0 = 0; k0 < shots; k0 += kRanksPerSweep) {
        const int ranks = std::min(kRanksPerSweep, shots - k0);
        for (int t = 0; t < size; ++t) {
            const double* c = column(first + t, k0);
            for (int r = 0; r < ranks; ++r) {
                windows[static_cast<size_t>(r) * size + t] = c[r];
            }
        }
        for (int r = 0; r < ranks; ++r) {
            double* w = windows.data() + static_cast<size_t>(r) * size;
            std::sort(w, w + size);
        }
        for (int j = 0; j < columns; ++j) {
            if (j > 0) {
                const double* leaving = column(static_cast<long long>(j) - 1 + first, k0);
                const double* entering = column(static_cast<long long>(j) - 1 + first + size, k0);
                for (int r = 0; r < ranks; ++r) {
                    Replace(windows.data() + static_cast<size_t>(r) * size, size, leaving[r],
                            entering[r]);
                }
            }
            double* o = out + static_cast<size_t>(j) * shots + k0;
            for (int r = 0; r < ranks; ++r) {
                o[r] = MiddleOfSorted(windows.data() + static_cast<size_t>(r) * size, size);
            }
        }
    }
}
