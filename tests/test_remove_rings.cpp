// The combined method on a noisy sinogram of discs: every kind of stripe
// removed to within the noise, the rest of the sinogram nearly untouched,
// a stripe-free slice nearly unchanged; the stages switched as asked; the
// same bytes every time; any shape of sinogram handled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "recon/backprojection.h"
#include "recon/projection_angles.h"
#include "recon/ramp_filter.h"
#include "recon/rings/remove_rings.h"
#include "tests/stripe_fixture.h"

namespace {

using namespace stripe_fixture;

RingOptions On()
{
    RingOptions o;
    o.enabled = true;
    return o;
}

struct Stripe {
    int first, last;  // columns
    double offset;
    int from, to;     // shots
};

// Large, small, two and three columns wide, over part of the shots, in the
// open beam; every offset at least twice the noise.
const Stripe kStripes[] = {{120, 120, 0.1, 0, kShots},   {200, 201, -0.08, 0, kShots},
                           {490, 490, -0.05, 0, kShots}, {40, 40, 0.02, 0, kShots},
                           {140, 140, 0.012, 0, kShots}, {320, 320, -0.015, 0, kShots},
                           {250, 252, 0.03, 0, kShots},  {270, 270, 0.04, 180, 540},
                           {300, 300, -0.03, 0, 240}};
constexpr int kDead = 240;
constexpr int kNonFinite = 180;

std::vector<double> Striped()
{
    std::vector<double> rows = Noisy();
    for (const Stripe& s : kStripes) {
        for (int j = s.first; j <= s.last; ++j) {
            AddStripe(rows, j, s.offset, s.from, s.to);
        }
    }
    for (int k = 0; k < kShots; ++k) {
        rows[static_cast<size_t>(k) * kWidth + kDead] = 0.3;
    }
    rows[static_cast<size_t>(77) * kWidth + kNonFinite] = std::nan("");
    return rows;
}

// True for the columns given a stripe, a dead or a non-finite value, and
// their neighbours.
std::vector<bool> Touched()
{
    std::vector<bool> touched(kWidth, false);
    auto mark = [&](int first, int last) {
        for (int j = first - 1; j <= last + 1; ++j) {
            touched[static_cast<size_t>(j)] = true;
        }
    };
    for (const Stripe& s : kStripes) {
        mark(s.first, s.last);
    }
    mark(kDead, kDead);
    mark(kNonFinite, kNonFinite);
    return touched;
}

double Range(const std::vector<double>& rows)
{
    const auto [low, high] = std::minmax_element(rows.begin(), rows.end());
    return *high - *low;
}

TEST(RemoveRings, RemovesEveryKindOfStripeToWithinTheNoise)
{
    const std::vector<double> truth = Truth();
    const std::vector<double> striped = Striped();
    std::vector<double> rows = striped;
    RingWorkspace w;
    const RingReport report = RemoveRings(rows.data(), kShots, kWidth, On(), w);
    EXPECT_EQ(report.nonfinite_columns, 1);
    EXPECT_EQ(report.dead_columns, 1);
    EXPECT_GE(report.large_columns, 9);  // 120, 200-201, 490 and their neighbours
    for (double v : rows) {
        ASSERT_TRUE(std::isfinite(v));
    }
    for (const Stripe& s : kStripes) {
        for (int j = s.first; j <= s.last; ++j) {
            EXPECT_NEAR(ColumnMean(rows, j), ColumnMean(truth, j), kNoise) << "column " << j;
        }
    }
    EXPECT_NEAR(ColumnMean(rows, kDead), ColumnMean(truth, kDead), kNoise);
    EXPECT_NEAR(ColumnMean(rows, kNonFinite), ColumnMean(truth, kNonFinite), kNoise);

    // The clean parts: changed by less than 1 % of the sinogram's range, in
    // RMS and in every column's mean.
    const double range = Range(truth);
    const std::vector<bool> touched = Touched();
    double squares = 0.0;
    long long count = 0;
    for (int j = 0; j < kWidth; ++j) {
        if (touched[static_cast<size_t>(j)]) {
            continue;
        }
        EXPECT_LT(std::fabs(ColumnMean(rows, j) - ColumnMean(striped, j)), 0.01 * range) << j;
        for (int k = 0; k < kShots; ++k) {
            const size_t at = static_cast<size_t>(k) * kWidth + j;
            squares += (rows[at] - striped[at]) * (rows[at] - striped[at]);
            ++count;
        }
    }
    EXPECT_LT(std::sqrt(squares / count), 0.01 * range);
}

std::vector<float> Slice(const std::vector<double>& rows)
{
    const RampFilter filter(kWidth, FilterWindow::kRamp);
    const FilteredSinogram filtered = filter.Apply(rows, kShots, 2);
    return BackProject(filtered, ProjectionAngles(kShots, 180.0), {kWidth, kCentre, 2});
}

TEST(RemoveRings, SliceOfAStripeFreeSinogramChangesByLessThanAPercent)
{
    const std::vector<double> rows = Noisy();
    std::vector<double> cleaned = rows;
    RingWorkspace w;
    RemoveRings(cleaned.data(), kShots, kWidth, On(), w);
    const std::vector<float> plain = Slice(rows);
    const std::vector<float> with = Slice(cleaned);
    // Over the object: the pixels within its outer disc (radius 190 about
    // (12, -8) from the axis).
    double object = 0.0;
    double difference = 0.0;
    long long count = 0;
    for (int y = 0; y < kWidth; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (std::hypot(x - kWidth / 2 - 12, y - kWidth / 2 + 8) < 190) {
                const size_t at = static_cast<size_t>(y) * kWidth + x;
                object += plain[at] * plain[at];
                difference += (with[at] - plain[at]) * (with[at] - plain[at]);
                ++count;
            }
        }
    }
    ASSERT_GT(count, 100000);
    EXPECT_LT(std::sqrt(difference / count), 0.01 * std::sqrt(object / count));
}

TEST(RemoveRings, EachStageOnlyWhenAsked)
{
    const std::vector<double> striped = Striped();
    const std::vector<bool> touched = Touched();
    struct Case {
        bool dead, large, sorting;
    };
    const Case cases[] = {{true, true, true},  {false, true, true}, {true, false, true},
                          {true, true, false}, {true, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dead) + std::to_string(c.large) + std::to_string(c.sorting));
        RingOptions o = On();
        o.dead = c.dead;
        o.large = c.large;
        o.sorting = c.sorting;
        std::vector<double> rows = striped;
        RingWorkspace w;
        const RingReport report = RemoveRings(rows.data(), kShots, kWidth, o, w);
        EXPECT_EQ(report.nonfinite_columns, 1);  // filled whatever the stages
        EXPECT_EQ(report.dead_columns, c.dead ? 1 : 0);
        EXPECT_EQ(report.large_columns > 0, c.large);
        // Without the dead stage the flat column stays flat but for the
        // sorting stage's median, which gives it its neighbours' values.
        const double dead_mean = ColumnMean(rows, kDead);
        EXPECT_EQ(std::fabs(dead_mean - 0.3) < 1e-12, !c.dead && !c.sorting) << dead_mean;
        // Without the sorting stage a clean column away from every stripe
        // keeps every bit.
        int untouched_changed = 0;
        for (int j = 0; j < kWidth; ++j) {
            bool changed = false;
            for (int k = 0; k < kShots && !touched[static_cast<size_t>(j)]; ++k) {
                const size_t at = static_cast<size_t>(k) * kWidth + j;
                changed = changed || rows[at] != striped[at];
            }
            untouched_changed += changed ? 1 : 0;
        }
        if (!c.sorting) {
            EXPECT_LE(untouched_changed, 3);  // only what the large stage took for a stripe
        } else {
            EXPECT_GT(untouched_changed, kWidth / 2);
        }
    }
}

TEST(RemoveRings, OffDoesNothingAndOnGivesTheSameBytesEveryTime)
{
    const std::vector<double> striped = Striped();
    std::vector<double> rows = striped;
    RingWorkspace w;
    const RingReport none = RemoveRings(rows.data(), kShots, kWidth, RingOptions{}, w);
    EXPECT_EQ(none.nonfinite_columns, 0);
    EXPECT_EQ(std::memcmp(rows.data(), striped.data(), rows.size() * sizeof(double)), 0);

    RemoveRings(rows.data(), kShots, kWidth, On(), w);
    // Again on a fresh workspace, and on one that served another shape first.
    std::vector<double> again = striped;
    RingWorkspace fresh;
    RemoveRings(again.data(), kShots, kWidth, On(), fresh);
    EXPECT_EQ(std::memcmp(rows.data(), again.data(), rows.size() * sizeof(double)), 0);
    std::vector<double> other(static_cast<size_t>(33) * 1000, 1.0);
    RemoveRings(other.data(), 33, 1000, On(), w);
    again = striped;
    RemoveRings(again.data(), kShots, kWidth, On(), w);
    EXPECT_EQ(std::memcmp(rows.data(), again.data(), rows.size() * sizeof(double)), 0);
}

TEST(RemoveRings, TheAvx2LoopsGiveTheBytesOfThePlainOnes)
{
    if (!UseAvx2(RingWorkspace{})) {
        GTEST_SKIP() << "no AVX2 on this processor: only the plain loops run";
    }
    struct Case {
        int shots, width;  // the striped sinogram's first shots and columns
    };
    // Rows that fill whole vectors and rows that leave one to three columns
    // over, shots in every remainder of four; every kind of stripe, a dead
    // column and a NaN inside.
    const Case cases[] = {{kShots, kWidth}, {kShots, 509}, {301, 255}, {97, 246},
                          {98, 33},         {99, 48},      {12, 7}};
    const std::vector<double> striped = Striped();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.shots) + " x " + std::to_string(c.width));
        std::vector<double> rows(static_cast<size_t>(c.shots) * c.width);
        for (int k = 0; k < c.shots; ++k) {
            std::copy_n(striped.begin() + static_cast<std::ptrdiff_t>(k) * kWidth, c.width,
                        rows.begin() + static_cast<std::ptrdiff_t>(k) * c.width);
        }
        std::vector<double> plain = rows;
        RingWorkspace vector_loops;
        RingWorkspace plain_loops;
        plain_loops.vector = false;
        const RingReport a = RemoveRings(rows.data(), c.shots, c.width, On(), vector_loops);
        const RingReport b = RemoveRings(plain.data(), c.shots, c.width, On(), plain_loops);
        EXPECT_EQ(a.nonfinite_columns, b.nonfinite_columns);
        EXPECT_EQ(a.dead_columns, b.dead_columns);
        EXPECT_EQ(a.large_columns, b.large_columns);
        EXPECT_EQ(std::memcmp(rows.data(), plain.data(), rows.size() * sizeof(double)), 0);
    }
}

TEST(RemoveRings, AnyShapeAnyWindowFiniteResult)
{
    struct Case {
        int shots, width;
    };
    // One shot, rows of one to three columns, windows wider than the row.
    const Case cases[] = {{1, 1}, {1, 2},  {2, 1},  {1, 3}, {3, 3},
                          {5, 2}, {40, 3}, {1, 50}, {7, 9}, {600, 20}};
    uint64_t state = 7;
    for (const Case& c : cases) {
        for (int window : {0, 3, 1001}) {
            SCOPED_TRACE(std::to_string(c.shots) + " x " + std::to_string(c.width) + ", window " +
                         std::to_string(window));
            std::vector<double> rows(static_cast<size_t>(c.shots) * c.width);
            for (double& v : rows) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                v = static_cast<double>(state >> 40) / 1e6;
            }
            rows[0] = std::nan("");
            rows.back() = -INFINITY;
            RingOptions o = On();
            o.small_window = window;
            o.large_window = window;
            RingWorkspace w;
            RemoveRings(rows.data(), c.shots, c.width, o, w);
            for (double v : rows) {
                ASSERT_TRUE(std::isfinite(v));
            }
        }
    }
    // Values so large that the dead measure's sums overflow: the measure
    // says nothing of any column, so none is taken for dead, and the values
    // come out finite.
    std::vector<double> huge(static_cast<size_t>(40) * 30);
    for (size_t i = 0; i < huge.size(); ++i) {
        huge[i] = (i % 7 == 0 ? 1.7e308 : 1.6e308);
    }
    RingWorkspace h;
    const RingReport report = RemoveRings(huge.data(), 40, 30, On(), h);
    EXPECT_EQ(report.dead_columns, 0);
    for (double v : huge) {
        ASSERT_TRUE(std::isfinite(v));
    }
    // A column of nothing but NaN, alone: nothing to fill it from but zeros.
    std::vector<double> lone = {std::nan(""), std::nan(""), std::nan("")};
    RingWorkspace w;
    EXPECT_EQ(RemoveRings(lone.data(), 3, 1, On(), w).nonfinite_columns, 1);
    EXPECT_EQ(lone, (std::vector<double>{0, 0, 0}));
}

TEST(RingWorkspace, NeverHoldsMoreThanItsBound)
{
    // Shapes around the most sampled ranks (159 shots: every rank sampled),
    // the default windows and the widest, on sinograms large and tiny.
    struct Case {
        int shots, width, window;
    };
    const Case cases[] = {{159, 300, 0}, {160, 300, 0}, {1500, 256, 0}, {720, 512, 1001},
                          {1, 5001, 0},  {3000, 3, 0},  {90, 90, 31},   {3, 3, 1001}};
    for (const Case& c : cases) {
        std::vector<double> rows = Truth();
        rows.resize(static_cast<size_t>(c.shots) * c.width, 0.5);
        AddNoise(rows, kNoise, 3);
        RingOptions o = On();
        o.small_window = c.window;
        o.large_window = c.window;
        RingWorkspace w;
        RemoveRings(rows.data(), c.shots, c.width, o, w);
        EXPECT_GT(w.Bytes(), 2u * c.shots * c.width) << c.shots << " x " << c.width;
        EXPECT_LE(w.Bytes(), RingWorkspaceBound(c.shots, c.width)) << c.shots << " x " << c.width;
    }
}

}  // namespace
