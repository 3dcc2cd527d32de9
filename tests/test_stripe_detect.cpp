// Which columns stand out: outliers on either side of the straight line
// through the middle of the sorted statistics are marked, the ordinary
// columns and non-finite values never are; a column stands out only from
// two sides that agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "recon/rings/stripe_detect.h"

namespace {

// 200 ordinary columns: a slow rise and a deterministic wobble of +-0.01.
std::vector<double> Ordinary()
{
    std::vector<double> v;
    for (int j = 0; j < 200; ++j) {
        v.push_back(1.0 + 0.0002 * j + 0.01 * std::sin(j * 2.3));
    }
    return v;
}

std::vector<int> Marked(const std::vector<double>& v, double threshold, double least_rise = 0.0)
{
    std::vector<unsigned char> marks(v.size(), 0);
    std::vector<double> scratch;
    const OutlierLimits limits =
        FindLimits(v.data(), static_cast<int>(v.size()), threshold, least_rise, scratch);
    MarkBeyond(v.data(), static_cast<int>(v.size()), limits, marks.data());
    std::vector<int> out;
    for (size_t j = 0; j < marks.size(); ++j) {
        if (marks[j] != 0) {
            out.push_back(static_cast<int>(j));
        }
    }
    return out;
}

TEST(FindLimits, MarksWhatStandsOutAboveAndBelow)
{
    std::vector<double> v = Ordinary();
    EXPECT_TRUE(Marked(v, 3.0).empty());
    // Ordinary columns lie between about 1.00 and 1.04: half their rise is
    // 0.02, so threshold 3 marks beyond 0.94 and 1.10, threshold 8 beyond
    // 0.84 and 1.20.
    v[17] += 0.3;  // far above
    v[90] -= 0.3;  // far below
    v[150] = std::nan("");
    v[151] = INFINITY;
    v[120] += 0.12;  // 1.14: beyond the ordinary spread, but not far
    EXPECT_EQ(Marked(v, 3.0), (std::vector<int>{17, 90, 120}));
    // A greater threshold is less sensitive.
    EXPECT_EQ(Marked(v, 8.0), (std::vector<int>{17, 90}));
    EXPECT_TRUE(Marked(v, 100.0).empty());
}

TEST(FindLimits, TooFewColumnsJudgeNothing)
{
    std::vector<double> v(kLeastColumnsJudged - 1, 1.0);
    v[0] = 100.0;
    EXPECT_TRUE(Marked(v, 3.0).empty());
    v.push_back(1.0);  // now enough
    EXPECT_EQ(Marked(v, 3.0), (std::vector<int>{0}));
    // Non-finite values do not count towards enough.
    v.push_back(std::nan(""));
    v.erase(v.begin() + 1);
    EXPECT_TRUE(Marked(v, 3.0).empty());
}

TEST(FindLimits, LeastRiseKeepsNoiseFreeDataFromMarkingEveryDifference)
{
    std::vector<double> v(100, 0.5);
    v[40] = 0.5 + 1e-9;  // rounding, not a stripe
    v[60] = 0.9;
    EXPECT_EQ(Marked(v, 3.0, 1e-6), (std::vector<int>{60}));
    EXPECT_EQ(Marked(v, 3.0, 0.0), (std::vector<int>{40, 60}));
}

TEST(WidenMarks, MarksEachNeighbourOnceAndStaysInTheRow)
{
    std::vector<unsigned char> marks = {1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1};
    WidenMarks(marks);
    EXPECT_EQ(marks, (std::vector<unsigned char>{1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    std::vector<unsigned char> one = {1};
    WidenMarks(one);
    EXPECT_EQ(one, (std::vector<unsigned char>{1}));
}

TEST(FindLimits, JudgesOneStatisticBySpreadOfAnother)
{
    // The spread comes from `spread`; what lies beyond is read from `value`.
    const std::vector<double> spread = Ordinary();
    std::vector<double> value(spread.size(), 0.0);
    value[5] = 2.0;
    value[6] = 1.05;  // inside the limits
    std::vector<double> scratch;
    const OutlierLimits limits =
        FindLimits(spread.data(), static_cast<int>(spread.size()), 3.0, 0.0, scratch);
    ASSERT_TRUE(limits.judged);
    EXPECT_NEAR(limits.low, 0.94, 0.01);
    EXPECT_NEAR(limits.high, 1.10, 0.01);
    std::vector<unsigned char> marks(value.size(), 0);
    MarkBeyond(value.data(), static_cast<int>(value.size()), limits, marks.data());
    for (size_t j = 0; j < marks.size(); ++j) {
        // 0 lies below the low limit: every other column stands out below.
        EXPECT_EQ(marks[j], j == 6 ? 0 : 1) << j;
    }
    marks.assign(value.size(), 0);
    MarkBeyond(value.data(), static_cast<int>(value.size()), OutlierLimits{}, marks.data());
    EXPECT_EQ(std::count(marks.begin(), marks.end(), 1), 0);  // not judged: nothing marked
}

TEST(StandsOut, NearerSideWhenBothAgreeElseNothing)
{
    struct Case {
        double left, right, want;
    };
    const Case cases[] = {{0.3, 0.1, 0.1},  {0.1, 0.3, 0.1},   {-0.2, -0.5, -0.2},
                          {0.4, -0.4, 0.0}, {-0.1, 0.9, 0.0},  {0.0, 0.5, 0.0},
                          {0.0, 0.0, 0.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(StandsOut(c.left, c.right), c.want) << c.left << " " << c.right;
    }
}

}  // namespace
