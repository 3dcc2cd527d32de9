// Medians across columns: mirrored windows of any size and place against
// any row, and the sliding median of every rank equal to the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "recon/rings/column_median.h"
#include "recon/rings/ring_workspace.h"

namespace {

TEST(MedianInPlace, MiddleValueOrMeanOfTheMiddleTwo)
{
    std::vector<double> odd = {5, -1, 3, 3, 9};
    EXPECT_EQ(MedianInPlace(odd.data(), 5), 3);
    std::vector<double> even = {4, 1, 10, 2};
    EXPECT_EQ(MedianInPlace(even.data(), 4), 3);
    std::vector<double> one = {7};
    EXPECT_EQ(MedianInPlace(one.data(), 1), 7);
}

TEST(MirrorIndex, ReflectsAboutBothEndsAsOftenAsNeeded)
{
    struct Case {
        long long i;
        int count;
        int want;
    };
    // ... c b a | a b c | c b a | a b c ...
    const Case cases[] = {{0, 3, 0},  {2, 3, 2},  {-1, 3, 0}, {-3, 3, 2}, {3, 3, 2},
                          {5, 3, 0},  {6, 3, 0},  {-4, 3, 2}, {-7, 3, 0}, {11, 3, 0},
                          {0, 1, 0},  {-5, 1, 0}, {7, 1, 0},  {-1, 2, 0}, {2, 2, 1},
                          {-2000000001LL, 4, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(MirrorIndex(c.i, c.count), c.want) << c.i << " of " << c.count;
    }
}

TEST(MedianOfSpan, CentredAndOneSidedWindowsSkippingNonFiniteValues)
{
    const double nan = std::nan("");
    struct Case {
        std::vector<double> values;
        int first, size;
        std::vector<double> want;
    };
    const Case cases[] = {
        // Centred windows of 3 on a slope: each column is its own median.
        {{1, 2, 3, 4, 5}, -1, 3, {1, 2, 3, 4, 5}},
        // The two columns on the left and on the right (mirrored at the ends).
        {{1, 2, 3, 4, 5}, -2, 2, {1.5, 1, 1.5, 2.5, 3.5}},
        {{1, 2, 3, 4, 5}, 1, 2, {2.5, 3.5, 4.5, 5, 4.5}},
        // A window wider than the row: mirrored over and over.
        {{1, 5}, -3, 7, {5, 1}},
        // NaN and infinity never count; an even count takes the middle two's
        // mean; a window of nothing else gives NaN.
        {{2, nan, 4, INFINITY, 8}, -1, 3, {2, 3, 4, 6, 8}},
        {{nan, nan, 4}, 1, 1, {nan, 4, 4}},
    };
    for (const Case& c : cases) {
        std::vector<double> out(c.values.size());
        std::vector<double> window;
        MedianOfSpan(c.values.data(), static_cast<int>(c.values.size()), c.first, c.size,
                     out.data(), window, static_cast<int>(out.size()));
        for (size_t j = 0; j < out.size(); ++j) {
            if (std::isnan(c.want[j])) {
                EXPECT_TRUE(std::isnan(out[j])) << j;
            } else {
                EXPECT_EQ(out[j], c.want[j])
                    << "column " << j << ", span " << c.first << " + " << c.size;
            }
        }
    }
}

TEST(MedianOfSpan, PastTheRowTheLeftSideOfAColumnIsTheRightSideOfAnEarlierOne)
{
    // Left sides of two columns (first -2, size 2) for 5 + 3 columns: from
    // column 3 on they are the right sides (first 1) of columns 0 to 4.
    const std::vector<double> values = {1, 2, 3, 4, 5};
    std::vector<double> out(8);
    std::vector<double> window;
    MedianOfSpan(values.data(), 5, -2, 2, out.data(), window, 8);
    EXPECT_EQ(out, (std::vector<double>{1.5, 1, 1.5, 2.5, 3.5, 4.5, 5, 4.5}));
}

// The median of rank k over the span of column j, the plain way.
double PlainMedian(const std::vector<double>& in, int shots, int width, int first, int size, int j,
                   int k)
{
    std::vector<double> w;
    for (int t = 0; t < size; ++t) {
        w.push_back(in[static_cast<size_t>(MirrorIndex(j + first + t, width)) * shots + k]);
    }
    std::sort(w.begin(), w.end());
    return size % 2 == 1 ? w[w.size() / 2] : 0.5 * (w[w.size() / 2 - 1] + w[w.size() / 2]);
}

TEST(MedianAcrossColumns, EqualsThePlainMedianForEveryShape)
{
    struct Case {
        int shots, width, first, size;
    };
    // Rank counts below, at and past a sweep of 32; centred windows narrower
    // and far wider than the row, one-sided ones of even and odd sizes; rows
    // of one and two columns; windows on both sides of 128 columns, where the
    // way the windows slide changes.
    const Case cases[] = {{1, 1, -1, 3},     {5, 2, -1, 3},     {33, 17, -2, 5},  {70, 40, -5, 11},
                          {64, 9, -50, 101}, {3, 120, -15, 31}, {40, 13, -6, 13}, {1, 30, -3, 7},
                          {50, 30, -8, 8},   {50, 30, 1, 8},    {37, 11, 1, 5},   {9, 3, -4, 4},
                          {35, 300, -63, 127}, {20, 200, -64, 128}, {40, 250, -64, 129}};
    // Few distinct values, so that ties are common, and values that all
    // differ, so that they move far within their windows.
    const int kinds[] = {7, 1 << 30};
    RingWorkspace workspace;
    const bool has_avx2 = UseAvx2(workspace);
    uint64_t state = 12345;
    for (const Case& c : cases) {
        for (int kind : kinds) {
            std::vector<double> in(static_cast<size_t>(c.shots) * c.width);
            for (double& v : in) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                v = static_cast<double>((state >> 33) % static_cast<uint64_t>(kind)) - 3.0;
            }
            // Columns past the row too: their spans lie further out, mirrored.
            const int columns = c.width + c.size + 1;
            for (bool avx2 : {false, true}) {
                if (avx2 && !has_avx2) {
                    continue;
                }
                std::vector<double> out(static_cast<size_t>(c.shots) * columns);
                std::vector<double> windows;
                MedianAcrossColumns(in.data(), c.shots, c.width, c.first, c.size, out.data(),
                                    windows, columns, avx2);
                for (int j = 0; j < columns; ++j) {
                    for (int k = 0; k < c.shots; ++k) {
                        ASSERT_EQ(out[static_cast<size_t>(j) * c.shots + k],
                                  PlainMedian(in, c.shots, c.width, c.first, c.size, j, k))
                            << "shots " << c.shots << " width " << c.width << " span " << c.first
                            << " + " << c.size << ", values of " << kind << " kinds, "
                            << (avx2 ? "AVX2" : "plain") << ": column " << j << " rank " << k;
                    }
                }
            }
        }
    }
}

}  // namespace
