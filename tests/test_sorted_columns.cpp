// Sorting every column along the angle and putting it back: columns of
// exact values in the promised order, the shot of each, near-ties in shot
// order, and a round trip that gives back every byte, for shapes that do not
// fill a block.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sorted_columns.h"

namespace {

std::vector<double> Values(int shots, int width, uint64_t seed)
{
    std::vector<double> rows(static_cast<size_t>(shots) * width);
    uint64_t state = seed;
    for (double& v : rows) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Signs, zeros of both signs, and values closer than the order tells apart.
        const int pick = static_cast<int>((state >> 33) % 6);
        v = pick == 0   ? 0.0
            : pick == 1 ? -0.0
            : pick == 2 ? 1.0 + 1e-6 * static_cast<double>((state >> 20) % 50)
                        : static_cast<double>(static_cast<int64_t>(state >> 40) - (1 << 23)) / 1e3;
    }
    return rows;
}

// The order the sort promises: by the float's sign, exponent and first 15
// bits of fraction (-0 below +0).
uint32_t Rank(double v)
{
    const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(v));
    return ((bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u) >> 8;
}

TEST(SortColumns, SortedExactValuesWithTheirShotsAndABytewiseRoundTrip)
{
    struct Case {
        int shots, width;
    };
    const Case cases[] = {{1, 1}, {1, 9}, {7, 1}, {50, 3}, {300, 17}, {2, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.shots) + " x " + std::to_string(c.width));
        const std::vector<double> rows = Values(c.shots, c.width, 99);
        RingWorkspace w;
        SortColumns(rows.data(), c.shots, c.width, w);
        for (int j = 0; j < c.width; ++j) {
            std::vector<bool> seen(static_cast<size_t>(c.shots), false);
            for (int r = 0; r < c.shots; ++r) {
                const size_t at = static_cast<size_t>(j) * c.shots + r;
                const uint32_t k = w.order[at];
                ASSERT_LT(k, static_cast<uint32_t>(c.shots));
                EXPECT_FALSE(seen[k]);
                seen[k] = true;
                // The exact value of that shot, bit for bit.
                const double v = rows[static_cast<size_t>(k) * c.width + j];
                EXPECT_EQ(std::memcmp(&w.sorted[at], &v, sizeof v), 0);
                if (r > 0) {
                    const uint32_t before = Rank(w.sorted[at - 1]);
                    const uint32_t here = Rank(w.sorted[at]);
                    EXPECT_LE(before, here);
                    if (before == here) {
                        EXPECT_LT(w.order[at - 1], k);  // the same to 16 bits: in shot order
                    }
                }
            }
        }
        std::vector<double> back(rows.size(), 7.0);
        PutBackColumns(w.sorted, w.order, c.shots, c.width, w.block, back.data());
        EXPECT_EQ(std::memcmp(back.data(), rows.data(), rows.size() * sizeof(double)), 0);
    }
}

TEST(PutBackColumns, EachValueGoesToTheShotItCameFrom)
{
    // 3 shots x 2 columns; column 0 in order 2, 0, 1 and column 1 in 1, 2, 0.
    const std::vector<double> values = {10, 11, 12, 20, 21, 22};
    const std::vector<uint32_t> order = {2, 0, 1, 1, 2, 0};
    std::vector<double> block;
    std::vector<double> rows(6);
    PutBackColumns(values, order, 3, 2, block, rows.data());
    EXPECT_EQ(rows, (std::vector<double>{11, 22, 12, 20, 10, 21}));
}

}  // namespace
