// Sorting every column along the angle and correcting it: each column's
// shots in the promised order, near-ties in shot order, exact samples at
// the ranks asked for, columns left byte for byte by corrections of 0, and
// each correction at the shots of its class, for shapes that do not fill a
// block.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "recon/rings/sorted_columns.h"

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
        // Each rank its own class: the classes tell every value's rank.
        std::vector<uint16_t> rank_class(static_cast<size_t>(c.shots));
        for (int r = 0; r < c.shots; ++r) {
            rank_class[static_cast<size_t>(r)] = static_cast<uint16_t>(r);
        }
        SortColumns(rows.data(), c.shots, c.width, w, {&first_last, nullptr, &middle}, &rank_class);
        ASSERT_EQ(w.classes.size(), ClassesSize(c.shots, c.width));
        auto value = [&](int j, uint32_t k) { return rows[static_cast<size_t>(k) * c.width + j]; };
        for (int j = 0; j < c.width; ++j) {
            // order[r]: the shot of rank r, from each shot's class.
            std::vector<uint32_t> order(static_cast<size_t>(c.shots), UINT32_MAX);
            for (int k = 0; k < c.shots; ++k) {
                const size_t at = static_cast<size_t>(j - j % 16) * c.shots +
                                  static_cast<size_t>(k) * 16 + static_cast<size_t>(j % 16);
                const uint16_t r = w.classes[at];
                ASSERT_LT(r, c.shots);
                EXPECT_EQ(order[r], UINT32_MAX) << "two shots of rank " << r;
                order[r] = static_cast<uint32_t>(k);
            }
            for (int r = 0; r < c.shots; ++r) {
                const uint32_t k = order[static_cast<size_t>(r)];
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
        // Corrections of 0 and offsets of 0 change nothing, byte for byte,
        // zeros' signs included.
        std::vector<double> back = rows;
        auto none = [&](int, double* less) { std::fill(less, less + c.shots, 0.0); };
        CorrectColumns(w.classes, c.shots, c.shots, c.width, w.block, back.data(), nullptr, none);
        EXPECT_EQ(std::memcmp(back.data(), rows.data(), rows.size() * sizeof(double)), 0);
        const std::vector<double> zeros(static_cast<size_t>(c.width), 0.0);
        OffsetColumns(back.data(), c.shots, c.width, zeros.data());
        EXPECT_EQ(std::memcmp(back.data(), rows.data(), rows.size() * sizeof(double)), 0);
    }
}

TEST(CorrectColumns, EachCorrectionGoesToTheShotsOfItsClass)
{
    // 3 shots x 2 columns, classes laid out 16 columns at a time, shot by
    // shot: column 0's shots in classes 1, 2, 0; column 1's in 2, 0, 1.
    const std::vector<double> rows0 = {10, 20, 11, 21, 12, 22};
    std::vector<uint16_t> classes(ClassesSize(3, 2), 0);
    const uint16_t of[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < 2; ++j) {
            classes[static_cast<size_t>(k) * 16 + static_cast<size_t>(j)] = of[k][j];
        }
    }
    std::vector<double> block;
    // Corrections by class: column j's class i takes (j + 1) * (i + 1).
    auto corrections = [](int j, double* less) {
        for (int i = 0; i < 3; ++i) {
            less[i] = (j + 1) * (i + 1);
        }
    };
    std::vector<double> rows = rows0;
    CorrectColumns(classes, 3, 3, 2, block, rows.data(), nullptr, corrections);
    // Column 0: shot 0 class 1 (-2), shot 1 class 2 (-3), shot 2 class 0 (-1);
    // column 1: shot 0 class 2 (-6), shot 1 class 0 (-2), shot 2 class 1 (-4).
    EXPECT_EQ(rows, (std::vector<double>{8, 14, 8, 19, 11, 18}));
    // An offset moves its whole column, before the corrections.
    const double offsets[] = {0.0, 0.5};
    rows = rows0;
    CorrectColumns(classes, 3, 3, 2, block, rows.data(), offsets, corrections);
    EXPECT_EQ(rows, (std::vector<double>{8, 13.5, 8, 18.5, 11, 17.5}));
    rows = rows0;
    OffsetColumns(rows.data(), 3, 2, offsets);
    EXPECT_EQ(rows, (std::vector<double>{10, 19.5, 11, 20.5, 12, 21.5}));
}

}  // namespace
