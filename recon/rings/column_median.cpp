// The matrix median slides: each rank keeps its window sorted, and moving
// one column along replaces the value that leaves by the one that enters.
// Ranks are swept in blocks whose windows stay in the first-level cache.
#include "recon/rings/column_median.h"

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

namespace {

// Windows of up to this many columns slide by the branch-free step below;
// wider ones by Replace, whose work grows with how far a value moves rather
// than with the window.
constexpr int kMostSlidWindow = 128;

double Least(double x, double y)
{
    return y < x ? y : x;
}

double Most(double x, double y)
{
    return y > x ? y : x;
}

// One column's step of kRanksPerSweep sorted windows kept side by side:
// rows[t * kRanksPerSweep + r] is rank r's t-th least value for t = 1 ..
// size, row 0 is all -infinity and row size + 1 all +infinity. Each rank's
// leaving[r] is replaced by entering[r] into `next` (rows 1 .. size). Every
// place is worked out from its own and its neighbours' values, with no
// branch: values at or below the leaving one (above it, when the entering one
// is less) stay, the others move one place towards where it left and the
// entering one takes the place between them. The plain and the AVX2 build
// give the same values.
inline __attribute__((always_inline)) void SlideOf(const double* __restrict rows, int size,
                                                   const double* __restrict leaving,
                                                   const double* __restrict entering,
                                                   double* __restrict next)
{
    constexpr int kR = kRanksPerSweep;
    for (int t = 1; t <= size; ++t) {
        const double* below = rows + static_cast<size_t>(t - 1) * kR;
        const double* here = below + kR;
        const double* above = here + kR;
        double* out = next + static_cast<size_t>(t) * kR;
        for (int r = 0; r < kR; ++r) {
            const double a = leaving[r];
            const double b = entering[r];
            const double v = here[r];
            const double rising = v < a ? v : Least(above[r], Most(v, b));
            const double falling = v > a ? v : Most(below[r], Least(v, b));
            out[r] = b < a ? falling : rising;
        }
    }
}

void SlidePlain(const double* rows, int size, const double* leaving, const double* entering,
                double* next)
{
    SlideOf(rows, size, leaving, entering, next);
}

__attribute__((target("avx2"))) void SlideAvx2(const double* rows, int size,
                                               const double* leaving, const double* entering,
                                               double* next)
{
    SlideOf(rows, size, leaving, entering, next);
}

// MedianAcrossColumns by ranks side by side (size <= kMostSlidWindow).
void MedianAcrossColumnsSlid(const double* in, int shots, int width, int first, int size,
                             double* out, std::vector<double>& windows, int columns, bool avx2)
{
    constexpr int kR = kRanksPerSweep;
    auto column = [&](long long j, int k0) {
        return in + static_cast<size_t>(MirrorIndex(j, width)) * shots + k0;
    };
    auto* slide = avx2 ? SlideAvx2 : SlidePlain;
    const size_t stride = static_cast<size_t>(size + 2) * kR;
    windows.assign(2 * stride + static_cast<size_t>(size), 0.0);
    double* rows = windows.data();
    double* next = rows + stride;
    double* sorting = next + stride;  // one rank's window, to sort it at the start
    for (double* w : {rows, next}) {
        std::fill(w, w + kR, -INFINITY);
        std::fill(w + stride - kR, w + stride, INFINITY);
    }
    double leaving[kR] = {};
    double entering[kR] = {};
    for (int k0 = 0; k0 < shots; k0 += kR) {
        const int ranks = std::min(kR, shots - k0);
        for (int r = 0; r < ranks; ++r) {
            for (int t = 0; t < size; ++t) {
                sorting[t] = column(first + t, k0)[r];
            }
            std::sort(sorting, sorting + size);
            for (int t = 0; t < size; ++t) {
                rows[static_cast<size_t>(t + 1) * kR + r] = sorting[t];
            }
        }
        for (int r = ranks; r < kR; ++r) {  // unused places: 0, left and entering
            for (int t = 1; t <= size; ++t) {
                rows[static_cast<size_t>(t) * kR + r] = 0.0;
            }
            leaving[r] = entering[r] = 0.0;
        }
        for (int j = 0; j < columns; ++j) {
            if (j > 0) {
                const double* l = column(static_cast<long long>(j) - 1 + first, k0);
                const double* e = column(static_cast<long long>(j) - 1 + first + size, k0);
                std::copy(l, l + ranks, leaving);
                std::copy(e, e + ranks, entering);
                slide(rows, size, leaving, entering, next);
                std::swap(rows, next);
            }
            const double* upper = rows + static_cast<size_t>(size / 2 + 1) * kR;
            double* o = out + static_cast<size_t>(j) * shots + k0;
            for (int r = 0; r < ranks; ++r) {
                o[r] = size % 2 == 1 ? upper[r] : 0.5 * (upper[r - kR] + upper[r]);
            }
        }
    }
}

// MedianAcrossColumns by Replace, one rank's window after another.
void MedianAcrossColumnsReplaced(const double* in, int shots, int width, int first, int size,
                                 double* out, std::vector<double>& windows, int columns)
{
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

}  // namespace

void MedianAcrossColumns(const double* in, int shots, int width, int first, int size,
                         double* out, std::vector<double>& windows, int columns, bool avx2)
{
    if (width <= 0 || shots <= 0 || size <= 0) {
        return;
    }
    if (size <= kMostSlidWindow) {
        MedianAcrossColumnsSlid(in, shots, width, first, size, out, windows, columns, avx2);
    } else {
        MedianAcrossColumnsReplaced(in, shots, width, first, size, out, windows, columns);
    }
}
