// The sorting stage: columns that are permutations of one another come
// back as they were (to rounding) after a full stripe is added to a few of
// them, and with their own mean after a partial one, every other column
// untouched; a stripe wider than half the window stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "recon/rings/stripe_sorting.h"

namespace {

constexpr int kShots = 90;
constexpr int kWidth = 40;

// Every column holds the same values in another order: what the angle does
// to an object's structure, with nothing for a median of sorted columns to
// change.
std::vector<double> Permutations()
{
    std::vector<double> rows(static_cast<size_t>(kShots) * kWidth);
    for (int k = 0; k < kShots; ++k) {
        for (int j = 0; j < kWidth; ++j) {
            const int i = (k * 7 + j * 13) % kShots;
            rows[static_cast<size_t>(k) * kWidth + j] = 0.5 + 0.3 * std::sin(0.37 * i) + 0.002 * i;
        }
    }
    return rows;
}

double LargestDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    double largest = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        largest = std::max(largest, std::fabs(a[i] - b[i]));
    }
    return largest;
}

double ColumnMean(const std::vector<double>& rows, int j)
{
    double sum = 0.0;
    for (int k = 0; k < kShots; ++k) {
        sum += rows[static_cast<size_t>(k) * kWidth + j];
    }
    return sum / kShots;
}

void Add(std::vector<double>& rows, int j, double offset, int from = 0, int to = kShots)
{
    for (int k = from; k < to; ++k) {
        rows[static_cast<size_t>(k) * kWidth + j] += offset;
    }
}

TEST(RemoveStripesBySorting, GivesBackTheColumnsWithoutTheirStripes)
{
    const std::vector<double> clean = Permutations();
    std::vector<double> rows = clean;
    Add(rows, 3, 0.5);           // full, large
    Add(rows, 10, -0.01);        // full, small
    Add(rows, 11, -0.01);        // its neighbour: two of a window of 5
    Add(rows, 39, 0.05);         // the last column: its window is mirrored
    RingWorkspace w;
    RemoveStripesBySorting(rows.data(), kShots, kWidth, 5, w);
    EXPECT_LT(LargestDifference(rows, clean), 1e-12);
}

TEST(RemoveStripesBySorting, PartialStripeLosesItsShareOfTheColumnAndNothingElseMoves)
{
    // Over a third of the shots the stripe moves those values up the sorted
    // column; the column loses all but a hundredth of what that adds to its
    // mean (0.2 / 3), and the columns beside it, whose medians it never is,
    // keep every bit.
    const std::vector<double> clean = Permutations();
    std::vector<double> rows = clean;
    Add(rows, 25, 0.2, 30, 60);
    RingWorkspace w;
    RemoveStripesBySorting(rows.data(), kShots, kWidth, 5, w);
    EXPECT_NEAR(ColumnMean(rows, 25), ColumnMean(clean, 25), 0.01 * 0.2 / 3);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i % kWidth != 25) {
            ASSERT_EQ(rows[i], clean[i]) << i;
        }
    }
}

TEST(RemoveStripesBySorting, WiderStripesNeedWiderWindows)
{
    std::vector<double> rows = Permutations();
    for (int j : {20, 21, 22}) {
        Add(rows, j, 0.1);
    }
    const std::vector<double> striped = rows;
    RingWorkspace w;
    // Three of five columns in the window carry the stripe: it stays.
    RemoveStripesBySorting(rows.data(), kShots, kWidth, 5, w);
    EXPECT_EQ(rows, striped);
    // Three of seven do not.
    RemoveStripesBySorting(rows.data(), kShots, kWidth, 7, w);
    EXPECT_LT(LargestDifference(rows, Permutations()), 1e-12);
}

TEST(RemoveStripesBySorting, NonFiniteValuesNeverReachAnotherColumn)
{
    std::vector<double> rows = Permutations();
    rows[static_cast<size_t>(40) * kWidth + 8] = std::nan("");
    rows[static_cast<size_t>(2) * kWidth + 30] = -INFINITY;
    RingWorkspace w;
    RemoveStripesBySorting(rows.data(), kShots, kWidth, 5, w);
    const std::vector<double> clean = Permutations();
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(std::isfinite(rows[i])) << i;
        const int j = static_cast<int>(i % kWidth);
        if (j != 8 && j != 30) {
            EXPECT_EQ(rows[i], clean[i]) << "column " << j;
        }
    }
}

}  // namespace
