// Baseline removal, total absorption and the run's TA sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core/baseline.h"
#include "core/run_state.h"

namespace {

// Deterministic reals in [-1, 3) with every bit of the mantissa in use.
std::vector<double> PseudoRandomRow(int n, uint32_t seed)
{
    std::vector<double> v(static_cast<size_t>(n));
    uint64_t x = seed * 2654435761u + 1;
    for (double& e : v) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        e = static_cast<double>(x >> 11) / 9007199254740992.0 * 4.0 - 1.0;
    }
    return v;
}

// The baseline as it is defined for a row of ten values or more: the pair
// v[k] + v[n-1-k] first, then into s, for k = 0..9; s / 10.0 * 0.5.
double ReferenceBaseline(const std::vector<double>& v)
{
    const size_t n = v.size();
    double s = 0.0;
    for (size_t k = 0; k < 10; ++k) {
        const double pair = v[k] + v[n - 1 - k];
        s += pair;
    }
    return s / 10.0 * 0.5;
}

double AscendingSum(const std::vector<double>& v)
{
    double t = 0.0;
    for (double e : v) {
        t += e;
    }
    return t;
}

TEST(Baseline, ConstantRowBecomesZero)
{
    for (double c : {0.0, 1.25, -7.5, 1024.0, 0.0078125}) {
        for (int n : {1, 2, 5, 9, 10, 11, 19, 20, 21, 64, 5001}) {
            SCOPED_TRACE(testing::Message() << "c " << c << " n " << n);
            std::vector<double> v(static_cast<size_t>(n), c);
            EXPECT_EQ(CorrectBaseline(v.data(), n), 0.0);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(v[i], 0.0) << "value " << i;
            }
        }
    }
}

TEST(Baseline, TwentyValuesEachEnterOnce)
{
    // 1..20: a value counted twice or left out moves the baseline off 10.5.
    std::vector<double> v(20);
    for (int i = 0; i < 20; ++i) {
        v[i] = i + 1;
    }
    EXPECT_EQ(CorrectBaseline(v.data(), 20), 0.0);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(v[i], i + 1 - 10.5) << "value " << i;
    }
}

TEST(Baseline, OverlappingGroupsCountSharedValuesTwice)
{
    // Whole numbers keep every sum exact, so the expected baseline can be
    // formed group by group: ten first plus ten last, over twenty.
    for (int n = 10; n <= 21; ++n) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        std::vector<double> v(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            v[i] = (i * 37) % 23 - 5;  // distinct weights for the shared middle
        }
        double first = 0.0, last = 0.0, all = 0.0;
        for (int i = 0; i < 10; ++i) {
            first += v[i];
            last += v[n - 10 + i];
        }
        const double b = (first + last) / 20.0;
        std::vector<double> expected = v;
        for (double& e : expected) {
            all += e;
            e -= b;
        }
        EXPECT_EQ(CorrectBaseline(v.data(), n), AscendingSum(expected));
        EXPECT_EQ(v, expected);
        if (n == 10) {
            EXPECT_EQ(b, all / 10.0);  // the mean of the ten values
        }
    }
}

TEST(Baseline, RealRowsMatchTheDefinedOrderBitForBit)
{
    for (int n : {10, 11, 15, 19, 20, 21, 100, 999, 5001}) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        std::vector<double> v = PseudoRandomRow(n, static_cast<uint32_t>(n));
        const double b = ReferenceBaseline(v);
        std::vector<double> expected = v;
        for (double& e : expected) {
            e -= b;
        }
        const double ta = CorrectBaseline(v.data(), n);
        EXPECT_EQ(ta, AscendingSum(expected));
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(v[i], expected[i]) << "value " << i;
        }
    }
}

TEST(Baseline, NarrowRowsUseTheMeanOfTheirOwnValues)
{
    // NaN guards on both sides: a read outside the row turns every value NaN,
    // a write outside it changes a guard.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int guard = 16;
    for (int n = 0; n <= 9; ++n) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        std::vector<double> buffer(static_cast<size_t>(n + 2 * guard), nan);
        double* row = buffer.data() + guard;
        double sum = 0.0;
        for (int i = 0; i < n; ++i) {
            row[i] = 3 * i * i - 7 * i + 2;  // whole numbers: every sum exact
            sum += row[i];
        }
        // For whole numbers s / n * 0.5 with s = 2 * sum is sum / n exactly.
        const double b = n > 0 ? sum / n : 0.0;
        const std::vector<double> original(row, row + n);
        std::vector<double> expected = original;
        for (double& e : expected) {
            e -= b;
        }
        EXPECT_EQ(CorrectBaseline(row, n), AscendingSum(expected));
        EXPECT_EQ(std::vector<double>(row, row + n), expected);
        for (int g = 0; g < guard; ++g) {
            EXPECT_TRUE(std::isnan(buffer[g]));
            EXPECT_TRUE(std::isnan(row[n + g]));
        }

        // The same on a heap block of exactly n values, for the sanitizer build.
        auto exact = std::make_unique<double[]>(static_cast<size_t>(n));
        std::copy(original.begin(), original.end(), exact.get());
        CorrectBaseline(exact.get(), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(exact[i], expected[i]) << "value " << i;
        }
    }
}

TEST(Baseline, HighEdgesAreLevelledAndTheMiddleGoesNegative)
{
    // Ten values of 3 and ten of 1 at the ends, zeros between: baseline 2.
    const int n = 40;
    std::vector<double> v(n, 0.0);
    for (int i = 0; i < 10; ++i) {
        v[i] = 3.0;
        v[n - 1 - i] = 1.0;
    }
    EXPECT_EQ(CorrectBaseline(v.data(), n), 10.0 - 10.0 - 2.0 * 20);
    for (int i = 0; i < n; ++i) {
        const double expected = i < 10 ? 1.0 : i >= n - 10 ? -1.0 : -2.0;
        EXPECT_EQ(v[i], expected) << "value " << i;
    }
}

TEST(Baseline, SumRowAddsInAscendingOrder)
{
    // 1e16 + 1 rounds back to 1e16, so only the ascending order ends at 1:
    // descending or pairwise orders end at 0.
    const std::vector<double> v = {1e16, 1.0, -1e16, 1.0};
    EXPECT_EQ(SumRow(v.data(), 4), 1.0);
    EXPECT_EQ(SumRow(v.data(), 0), 0.0);
    EXPECT_EQ(SumRow(v.data(), 2), 1e16);

    // The TA of a corrected row follows the same order: a baseline of 0
    // (the twenty edge values cancel) leaves the middle to decide.
    std::vector<double> row(24, 0.0);
    for (int i = 0; i < 10; ++i) {
        row[i] = i % 2 == 0 ? 0.5 : -0.5;
        row[23 - i] = -row[i];
    }
    row[10] = 1e16;
    row[11] = 1.0;
    row[12] = -1e16;
    row[13] = 1.0;
    EXPECT_EQ(CorrectBaseline(row.data(), 24), 1.0);
}

TEST(Baseline, AccumulateAddsTaAndItsSquare)
{
    auto run = std::make_unique<RunState>();
    InitRunState(*run, EditionId::kBlock);
    EXPECT_EQ(run->SumTA, 0.0);
    EXPECT_EQ(run->SumTA2, 0.0);

    AccumulateTA(*run, 0.0);  // a zero row changes nothing
    EXPECT_EQ(run->SumTA, 0.0);
    EXPECT_EQ(run->SumTA2, 0.0);

    AccumulateTA(*run, 1.5);
    AccumulateTA(*run, -2.0);
    AccumulateTA(*run, 0.25);
    EXPECT_EQ(run->SumTA, -0.25);
    EXPECT_EQ(run->SumTA2, 2.25 + 4.0 + 0.0625);

    run->SumTA = 10.0;
    run->SumTA2 = 100.0;
    AccumulateTA(*run, 3.0);
    EXPECT_EQ(run->SumTA, 13.0);
    EXPECT_EQ(run->SumTA2, 109.0);

    // Reals that do not add exactly: each step is one addition of ta or ta * ta.
    const double t1 = 0.1, t2 = 0.7;
    run->SumTA = 0.0;
    run->SumTA2 = 0.0;
    AccumulateTA(*run, t1);
    AccumulateTA(*run, t2);
    EXPECT_EQ(run->SumTA, 0.0 + t1 + t2);
    EXPECT_EQ(run->SumTA2, 0.0 + t1 * t1 + t2 * t2);
}

TEST(Baseline, ZeroRowStaysZeroAndAddsNothing)
{
    auto run = std::make_unique<RunState>();
    InitRunState(*run, EditionId::kStream);
    run->SumTA = 4.5;
    run->SumTA2 = 20.25;
    std::vector<double> v(30, 0.0);
    const double ta = CorrectBaseline(v.data(), 30);
    EXPECT_EQ(ta, 0.0);
    EXPECT_EQ(v, std::vector<double>(30, 0.0));
    AccumulateTA(*run, ta);
    EXPECT_EQ(run->SumTA, 4.5);
    EXPECT_EQ(run->SumTA2, 20.25);
}

// A group of rows gives each row what it gives alone, and the good-row sum
// takes the rows in their order, bit for bit. Rows mix magnitudes, so that
// any other order of additions would show in the last bits.
TEST(Baseline, RowGroupMatchesRowByRowBitForBit)
{
    for (const bool correct : {true, false}) {
        for (int n : {0, 3, 10, 21, 2048}) {
            for (int count = 1; count <= kRowGroup; ++count) {
                SCOPED_TRACE(testing::Message() << "correct " << correct << ", n " << n
                                                << ", rows " << count);
                std::vector<std::vector<double>> rows;
                for (int j = 0; j < count; ++j) {
                    rows.push_back(PseudoRandomRow(n, static_cast<uint32_t>(97 * j + n)));
                    for (int i = 0; i < n; i += 7) {
                        rows.back()[static_cast<size_t>(i)] *= 1e12;
                    }
                }
                const std::vector<double> start_sum = PseudoRandomRow(n, 5);
                std::vector<std::vector<double>> expected = rows;
                std::vector<double> expected_sum = start_sum;
                double expected_ta[kRowGroup];
                for (int j = 0; j < count; ++j) {
                    std::vector<double>& v = expected[static_cast<size_t>(j)];
                    expected_ta[j] = correct ? CorrectBaseline(v.data(), n) : SumRow(v.data(), n);
                    for (int i = 0; i < n; ++i) {
                        expected_sum[static_cast<size_t>(i)] += v[static_cast<size_t>(i)];
                    }
                }

                double* group[kRowGroup];
                for (int j = 0; j < count; ++j) {
                    group[j] = rows[static_cast<size_t>(j)].data();
                }
                std::vector<double> good_sum = start_sum;
                double ta[kRowGroup];
                FinishRowGroup(group, count, n, correct, good_sum.data(), ta);

                for (int j = 0; j < count; ++j) {
                    EXPECT_EQ(ta[j], expected_ta[j]) << "row " << j;
                    EXPECT_EQ(rows[static_cast<size_t>(j)], expected[static_cast<size_t>(j)])
                        << "row " << j;
                }
                EXPECT_EQ(good_sum, expected_sum);
            }
        }
    }
}

}  // namespace
