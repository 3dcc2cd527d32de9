// Filling columns from their neighbours: straight lines between the nearest
// good columns of each row, copies at the row's ends, zeros where nothing is
// good; non-finite values mark their whole column.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "recon/rings/column_fill.h"
#include "recon/rings/ring_workspace.h"

namespace {

TEST(FillMarkedColumns, StraightLinesBetweenTheNearestGoodColumns)
{
    struct Case {
        std::vector<double> row;
        std::vector<unsigned char> marks;
        std::vector<double> want;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        // One column, and a run of two, between good ones.
        {{0, 9, 4, 9, 9, 10}, {0, 1, 0, 1, 1, 0}, {0, 2, 4, 6, 8, 10}},
        // A run at either end copies the good column next to it.
        {{nan, nan, 3, 5, 7}, {1, 1, 0, 0, 1}, {3, 3, 3, 5, 5}},
        // Nothing good: zeros.
        {{nan, 1, 2}, {1, 1, 1}, {0, 0, 0}},
        // Nothing marked: nothing changes.
        {{1, 2, 3}, {0, 0, 0}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        const int width = static_cast<int>(c.row.size());
        // Two shots: the second row is the first times 10, filled on its own.
        std::vector<double> rows = c.row;
        for (double v : c.row) {
            rows.push_back(10 * v);
        }
        FillMarkedColumns(rows.data(), 2, width, c.marks);
        for (int j = 0; j < width; ++j) {
            EXPECT_DOUBLE_EQ(rows[static_cast<size_t>(j)], c.want[static_cast<size_t>(j)]) << j;
            EXPECT_DOUBLE_EQ(rows[static_cast<size_t>(width + j)],
                             10 * c.want[static_cast<size_t>(j)])
                << j;
        }
    }
}

TEST(FillNonFiniteColumns, OneBadValueCondemnsItsColumn)
{
    // 3 shots x 5 columns; column 1 has a NaN in shot 2, column 3 an
    // infinity in shot 0.
    std::vector<double> rows = {1, 2, 3, INFINITY, 5,    //
                                1, 2, 3, 4, 5,           //
                                2, std::nan(""), 4, 6, 8};
    std::vector<unsigned char> marks = {1, 1, 1};  // stale: resized and cleared
    EXPECT_EQ(FillNonFiniteColumns(rows.data(), 3, 5, marks), 2);
    EXPECT_EQ(marks, (std::vector<unsigned char>{0, 1, 0, 1, 0}));
    const std::vector<double> want = {1, 2, 3, 4, 5,  //
                                      1, 2, 3, 4, 5,  //
                                      2, 3, 4, 6, 8};
    EXPECT_EQ(rows, want);
    // A clean sinogram is left exactly as it is.
    EXPECT_EQ(FillNonFiniteColumns(rows.data(), 3, 5, marks), 0);
    EXPECT_EQ(rows, want);
}

TEST(FillNonFiniteColumns, TheAvx2SearchMarksTheColumnsThePlainOneDoes)
{
    const bool avx2 = UseAvx2(RingWorkspace{});
    // Rows that fill whole vectors and rows that leave a few columns over;
    // NaN, both infinities and the largest finite values (not marked) in
    // the vectors and in what is left over.
    for (int width : {1, 3, 4, 7, 32, 37}) {
        SCOPED_TRACE(width);
        const int shots = 5;
        std::vector<double> rows(static_cast<size_t>(shots) * width);
        for (size_t i = 0; i < rows.size(); ++i) {
            rows[i] = 0.25 * static_cast<double>(i % 11) - 1.0;
        }
        std::vector<unsigned char> want(static_cast<size_t>(width), 0);
        const double odd[] = {std::nan(""), INFINITY, -INFINITY, DBL_MAX, -DBL_MAX};
        for (int t = 0; t < 5; ++t) {
            const int j = (t * 5 + 2) % width;
            rows[static_cast<size_t>(t) * width + j] = odd[t];
            want[static_cast<size_t>(j)] |= t < 3 ? 1 : 0;
        }
        for (bool vector : {false, avx2}) {
            std::vector<double> copy = rows;
            std::vector<unsigned char> marks;
            FillNonFiniteColumns(copy.data(), shots, width, marks, vector);
            EXPECT_EQ(marks, want) << (vector ? "AVX2" : "plain");
        }
    }
}

}  // namespace
