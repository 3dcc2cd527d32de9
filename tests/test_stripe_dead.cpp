// The dead-stripe stage on a noisy sinogram of discs: flat columns, a
// column much noisier than its neighbours and columns holding a non-finite
// value are found and become, row by row, the straight line between their
// nearest good neighbours; every other column is left bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "recon/rings/stripe_dead.h"
#include "tests/stripe_fixture.h"

namespace {

using namespace stripe_fixture;

TEST(RemoveDeadStripes, FillsDeadFluctuatingAndNonFiniteColumnsFromTheirNeighbours)
{
    std::vector<double> rows = Noisy();
    for (int k = 0; k < kShots; ++k) {
        rows[static_cast<size_t>(k) * kWidth + 240] = 0.3;    // dead: flat
        rows[static_cast<size_t>(k) * kWidth + 400] = 0.01;   // a dead pair
        rows[static_cast<size_t>(k) * kWidth + 401] = 0.012;
        // Fluctuating: eight times the noise of its neighbours.
        rows[static_cast<size_t>(k) * kWidth + 300] +=
            8 * kNoise * std::sqrt(2.0) * std::sin(k * 1.7);
    }
    rows[static_cast<size_t>(77) * kWidth + 180] = std::nan("");
    rows[static_cast<size_t>(500) * kWidth + 350] = INFINITY;
    const std::vector<double> before = rows;
    RingWorkspace w;
    EXPECT_EQ(RemoveDeadStripes(rows.data(), kShots, kWidth, 3.0, 17, w), 6);
    const std::vector<int> dead = {180, 240, 300, 350, 400, 401};
    for (int j = 0; j < kWidth; ++j) {
        const bool is_dead = std::count(dead.begin(), dead.end(), j) > 0;
        EXPECT_EQ(w.marks[static_cast<size_t>(j)], is_dead ? 1 : 0) << "column " << j;
    }
    for (int k = 0; k < kShots; ++k) {
        const double* row = rows.data() + static_cast<size_t>(k) * kWidth;
        const double* was = before.data() + static_cast<size_t>(k) * kWidth;
        for (int j = 0; j < kWidth; ++j) {
            if (j == 400 || j == 401) {
                const double t = (j - 399) / 3.0;
                ASSERT_DOUBLE_EQ(row[j], was[399] + t * (was[402] - was[399])) << k << " " << j;
            } else if (std::count(dead.begin(), dead.end(), j) > 0) {
                ASSERT_DOUBLE_EQ(row[j], was[j - 1] + 0.5 * (was[j + 1] - was[j - 1]))
                    << k << " " << j;
            } else {
                ASSERT_EQ(std::memcmp(&row[j], &was[j], sizeof(double)), 0) << k << " " << j;
            }
        }
    }
}

TEST(RemoveDeadStripes, LeavesAnOrdinarySinogramAlone)
{
    // The object's edges cross every column at some angles; its own columns
    // are never dead, at the default threshold or a sensitive one.
    for (double threshold : {3.0, 1.5}) {
        std::vector<double> rows = Noisy();
        const std::vector<double> before = rows;
        RingWorkspace w;
        EXPECT_EQ(RemoveDeadStripes(rows.data(), kShots, kWidth, threshold, 17, w), 0) << threshold;
        EXPECT_EQ(std::memcmp(rows.data(), before.data(), rows.size() * sizeof(double)), 0);
    }
}

}  // namespace
