// Sorting every column along the angle and correcting it: each column's
// shots in the promised order, near-ties in shot order, exact samples at
// the ranks asked for, columns left byte for byte without corrections, and
// each correction at the shot of its rank, for shapes that do not fill a
// block.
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

TEST(SortColumns, ShotsInTheOrderOfTheirValuesAndExactSamples)
{
    struct Case {
        int shots, width;
    };
    const Case cases[] = {{1, 1}, {1, 9}, {7, 1}, {50, 3}, {300, 17}, {2, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.shots) + " x " + std::to_string(c.width));
        const std::vector<double> rows = Values(c.shots, c.width, 99);
        RingWorkspace w;
        RankSamples first_last{{0, c.shots - 1}, {}};
        RankSamples middle{{c.shots / 2}, {}};
        SortColumns(rows.data(), c.shots, c.width, w, {&first_last, nullptr, &middle});
        auto value = [&](int j, uint32_t k) { return rows[static_cast<size_t>(k) * c.width + j]; };
        for (int j = 0; j < c.width; ++j) {
            std::vector<bool> seen(static_cast<size_t>(c.shots), false);
            const uint32_t* order = w.order.data() + static_cast<size_t>(j) * c.shots;
            for (int r = 0; r < c.shots; ++r) {
                const uint32_t k = order[r];
                ASSERT_LT(k, static_cast<uint32_t>(c.shots));
                EXPECT_FALSE(seen[k]);
                seen[k] = true;
                if (r > 0) {
                    const uint32_t before = Rank(value(j, order[r - 1]));
                    const uint32_t here = Rank(value(j, k));
                    EXPECT_LE(before, here);
                    if (before == here) {
                        EXPECT_LT(order[r - 1], k);  // the same to 16 bits: in shot order
                    }
                }
            }
            // The samples: the exact values at those ranks, bit for bit.
            const double at[] = {value(j, order[0]), value(j, order[c.shots - 1]),
                                 value(j, order[c.shots / 2])};
            const double* got[] = {&first_last.samples[2 * static_cast<size_t>(j)],
                                   &first_last.samples[2 * static_cast<size_t>(j) + 1],
                                   &middle.samples[static_cast<size_t>(j)]};
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(std::memcmp(got[i], &at[i], sizeof(double)), 0) << "sample " << i;
            }
        }
        // Without offsets or corrections nothing changes, byte for byte.
        std::vector<double> back = rows;
        CorrectColumns(w.order, c.shots, c.width, w.block, back.data(), nullptr);
        EXPECT_EQ(std::memcmp(back.data(), rows.data(), rows.size() * sizeof(double)), 0);
    }
}

TEST(CorrectColumns, EachCorrectionGoesToTheShotOfItsRank)
{
    // 3 shots x 2 columns; column 0 in order 2, 0, 1 and column 1 in 1, 2, 0.
    const std::vector<double> rows0 = {10, 20, 11, 21, 12, 22};
    const std::vector<uint32_t> order = {2, 0, 1, 1, 2, 0};
    std::vector<double> block;
    // Corrections by rank: column j's rank r takes (j + 1) * (r + 1).
    auto corrections = [](int j, double* less) {
        for (int r = 0; r < 3; ++r) {
            less[r] = (j + 1) * (r + 1);
        }
    };
    std::vector<double> rows = rows0;
    CorrectColumns(order, 3, 2, block, rows.data(), nullptr, corrections);
    // Column 0: shot 2 rank 0 (-1), shot 0 rank 1 (-2), shot 1 rank 2 (-3);
    // column 1: shot 1 rank 0 (-2), shot 2 rank 1 (-4), shot 0 rank 2 (-6).
    EXPECT_EQ(rows, (std::vector<double>{8, 14, 8, 19, 11, 18}));
    // An offset moves its whole column, before the corrections.
    const double offsets[] = {0.0, 0.5};
    rows = rows0;
    CorrectColumns(order, 3, 2, block, rows.data(), offsets, corrections);
    EXPECT_EQ(rows, (std::vector<double>{8, 13.5, 8, 18.5, 11, 17.5}));
    rows = rows0;
    CorrectColumns(order, 3, 2, block, rows.data(), offsets);
    EXPECT_EQ(rows, (std::vector<double>{10, 19.5, 11, 20.5, 12, 21.5}));
}

}  // namespace
