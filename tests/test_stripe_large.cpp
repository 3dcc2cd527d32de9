// The large-stripe stage on a noisy sinogram of discs: the columns given an
// offset are found (with a column on each side), lose their offset to
// within a fraction of the noise, and every other column is left bit for
// bit as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/stripe_fixture.h"
#include "recon/rings/stripe_large.h"

namespace {

using namespace stripe_fixture;

struct Stripe {
    int first, last;  // columns
    double offset;
};

TEST(RemoveLargeStripes, FindsTheOffsetColumnsAndSubtractsTheirOffsets)
{
    // Large against the noise of a column's level (kNoise / sqrt(shots)),
    // inside the object and in the open beam beside it, one and two wide.
    const Stripe stripes[] = {
        {120, 120, 0.1}, {200, 201, -0.08}, {490, 490, -0.05}, {40, 40, 0.02}};
    const std::vector<double> truth = Truth();
    const std::vector<double> clean = Noisy();
    std::vector<double> rows = clean;
    std::vector<bool> expected(kWidth, false);
    for (const Stripe& s : stripes) {
        for (int j = s.first; j <= s.last; ++j) {
            AddStripe(rows, j, s.offset);
        }
        for (int j = s.first - 1; j <= s.last + 1; ++j) {
            expected[static_cast<size_t>(j)] = true;
        }
    }
    const std::vector<double> striped = rows;
    RingWorkspace w;
    const int marked = RemoveLargeStripes(rows.data(), kShots, kWidth, 3.0, 17, w);
    ASSERT_EQ(w.marks.size(), static_cast<size_t>(kWidth));
    int unexpected = 0;
    for (int j = 0; j < kWidth; ++j) {
        if (expected[static_cast<size_t>(j)]) {
            EXPECT_EQ(w.marks[static_cast<size_t>(j)], 1) << "column " << j << " not found";
        } else {
            unexpected += w.marks[static_cast<size_t>(j)];
        }
        // Marked or not, a column moves as a whole: by one offset.
        const double shift = rows[static_cast<size_t>(j)] - striped[static_cast<size_t>(j)];
        for (int k = 1; k < kShots; ++k) {
            const size_t at = static_cast<size_t>(k) * kWidth + j;
            ASSERT_NEAR(rows[at] - striped[at], shift, 1e-12) << "column " << j;
        }
        if (w.marks[static_cast<size_t>(j)] == 0) {
            EXPECT_EQ(shift, 0.0) << "unmarked column " << j << " changed";
        }
    }
    // A few of the object's own columns may stand out as far (here one, with
    // its neighbours); never many.
    EXPECT_LE(unexpected, 3);
    EXPECT_EQ(marked, static_cast<int>(std::count(w.marks.begin(), w.marks.end(), 1)));
    for (const Stripe& s : stripes) {
        for (int j = s.first; j <= s.last; ++j) {
            EXPECT_NEAR(ColumnMean(rows, j), ColumnMean(truth, j), kNoise / 4) << "column " << j;
        }
    }
}

TEST(RemoveLargeStripes, SmallStripesAndTheObjectAloneAreLeftToTheSortingStage)
{
    // Offsets of a few times a column level's noise do not stand out at a
    // high threshold; neither does anything of the object.
    std::vector<double> rows = Noisy();
    AddStripe(rows, 150, 0.004);
    AddStripe(rows, 330, -0.004);
    const std::vector<double> before = rows;
    RingWorkspace w;
    EXPECT_EQ(RemoveLargeStripes(rows.data(), kShots, kWidth, 8.0, 17, w), 0);
    EXPECT_EQ(std::memcmp(rows.data(), before.data(), rows.size() * sizeof(double)), 0);
}

}  // namespace
