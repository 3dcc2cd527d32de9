// The mirror-matching search for the rotation centre.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/rotation_centre.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Small deterministic generator; the tests need repeatable profiles only.
struct Lcg {
    uint64_t x;
    uint32_t Next()
    {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(x >> 33);
    }
    double Real() { return static_cast<double>(Next()) / 2147483648.0 * 2.0 - 1.0; }
    double SmallInt() { return static_cast<double>(Next() % 16); }
};

// The search written from its definition by index ranges: shift k pairs
// start[i] with end[w - 1 - i + k] for every i where both lie in the row.
// A shifted comparison leaves out the last of these pairs but divides by the
// count of all of them; shift 0 uses every pair. Candidates are tried in the
// order 0, +1, -1, +2, -2, ... and replace the best only when strictly smaller.
double ReferenceRms(const std::vector<double>& st, const std::vector<double>& en, int k)
{
    const int w = static_cast<int>(st.size());
    const int lo = std::max(0, k);
    const int hi = std::min(w - 1, w - 1 + k);
    const int count = hi - lo + 1;
    const int used = k == 0 ? count : count - 1;
    double s = 0.0;
    for (int i = lo; i < lo + used; ++i) {
        const double e = st[i] - en[w - 1 - i + k];
        s += e * e;
    }
    return std::sqrt(s / count);
}

int ReferenceShift(const std::vector<double>& st, const std::vector<double>& en)
{
    const int w = static_cast<int>(st.size());
    double best = ReferenceRms(st, en, 0);
    int shift = 0;
    for (int s = 1; s <= w / 2; ++s) {
        for (int k : {s, -s}) {
            const double r = ReferenceRms(st, en, k);
            if (r < best) {
                best = r;
                shift = k;
            }
        }
    }
    return shift;
}

double Centre(int w, int shift)
{
    return (w + shift - 1) * 0.5;
}

// Runs the search on copies placed between NaN guards: a read outside
// either profile brings a NaN into some comparison and changes the result.
double GuardedSearch(const std::vector<double>& st, const std::vector<double>& en)
{
    const size_t guard = 8;
    std::vector<double> gs(st.size() + 2 * guard, kNaN);
    std::vector<double> ge(en.size() + 2 * guard, kNaN);
    std::copy(st.begin(), st.end(), gs.begin() + guard);
    std::copy(en.begin(), en.end(), ge.begin() + guard);
    return SearchCentre(gs.data() + guard, ge.data() + guard, static_cast<int>(st.size()));
}

const std::vector<double> kPeakStart = {0, 0, 0, 1, 4, 9, 4, 1, 0, 0, 0, 0};

TEST(RotationCentre, PeakExamples)
{
    const std::vector<double> later = {0, 0, 0, 0, 0, 0, 1, 4, 9, 4, 1, 0};
    const std::vector<double> earlier = {0, 0, 1, 4, 9, 4, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(GuardedSearch(kPeakStart, later), 6.5);    // shift +2
    EXPECT_EQ(GuardedSearch(kPeakStart, earlier), 4.5);  // shift -2
    EXPECT_EQ(ReferenceShift(kPeakStart, later), 2);
    EXPECT_EQ(ReferenceShift(kPeakStart, earlier), -2);
}

struct SmallCase {
    const char* what;
    std::vector<double> start, end;
    double centre;
};

TEST(RotationCentre, NarrowRows)
{
    const SmallCase cases[] = {
        {"width 0: start value 0/0", {}, {}, -0.5},
        {"width 1", {5}, {-3}, 0.0},
        {"width 1, NaN", {kNaN}, {2}, 0.0},
        {"width 2, start value above 0", {1, 0}, {0, 0}, 1.0},
        {"width 2, start value 0", {1, 2}, {2, 1}, 0.5},
        {"width 2, NaN start value", {kNaN, 0}, {0, 0}, 0.5},
        {"width 2, NaN in the end profile", {3, 0}, {0, kNaN}, 0.5},
        // Width 3: +1 pairs start[1] with end[2], -1 pairs start[0] with end[1].
        {"width 3, +1 exact", {9, 4, 7}, {1, 2, 4}, 1.5},
        {"width 3, -1 exact", {4, 9, 7}, {1, 4, 2}, 0.5},
    };
    for (const SmallCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GuardedSearch(c.start, c.end), c.centre);
    }
}

TEST(RotationCentre, EqualValuesKeepTheEarlierCandidate)
{
    // A start spike at 5 and end spikes at 4 and 8: shift +2 matches the spike
    // at 8 and shift -2 the one at 4, each leaving one unmatched value (1/10),
    // below the start value 3/12 and every other shift.
    std::vector<double> st(12, 0.0), en(12, 0.0);
    st[5] = 1;
    en[4] = 1;
    en[8] = 1;
    EXPECT_EQ(GuardedSearch(st, en), 6.5);

    // All-zero profiles: every comparison gives 0, so the start value stays.
    for (int w : {3, 10, 11, 64}) {
        SCOPED_TRACE(testing::Message() << "w " << w);
        const std::vector<double> zero(static_cast<size_t>(w), 0.0);
        EXPECT_EQ(GuardedSearch(zero, zero), Centre(w, 0));
    }
}

TEST(RotationCentre, NaNAnywhereKeepsTheMiddle)
{
    const std::vector<double> later = {0, 0, 0, 0, 0, 0, 1, 4, 9, 4, 1, 0};
    for (bool in_start : {true, false}) {
        for (int i : {0, 5, 6, 11}) {
            SCOPED_TRACE(testing::Message() << (in_start ? "start " : "end ") << i);
            std::vector<double> st = kPeakStart, en = later;
            (in_start ? st : en)[i] = kNaN;
            EXPECT_EQ(GuardedSearch(st, en), 5.5);
        }
    }
}

TEST(RotationCentre, InfinitiesCompareAsReals)
{
    // Width 4: start value pairs (s0,e3) (s1,e2) (s2,e1) (s3,e0); +1 pairs
    // (s1,e3) (s2,e2); -1 (s0,e2) (s1,e1); +2 (s2,e3); -2 (s0,e1).
    const SmallCase cases[] = {
        // Infinite start value; +1 is the first finite candidate (0) and wins.
        {"+inf at start[0]", {kInf, 0, 0, 0}, {0, 0, 0, 0}, 2.0},
        // Every start and positive comparison holds end[3]; -1 wins.
        {"-inf at end[3]", {0, 0, 0, 0}, {0, 0, 0, -kInf}, 1.0},
        // inf - inf is NaN in the start value, which nothing replaces.
        {"inf paired with inf", {kInf, 0, 0, 0}, {0, 0, 0, kInf}, 1.5},
        // Finite start value 0.5; every shifted square overflows to +inf and
        // never replaces it.
        {"overflowing squares", {1, 1e200, 1e200, 0}, {0, 1e200, 1e200, 0}, 1.5},
    };
    for (const SmallCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GuardedSearch(c.start, c.end), c.centre);
    }
}

TEST(RotationCentre, MirrorExactProfilesKeepTheMiddle)
{
    Lcg g{7};
    for (int w : {2, 3, 12, 101, 300}) {
        SCOPED_TRACE(testing::Message() << "w " << w);
        std::vector<double> st(static_cast<size_t>(w)), en(static_cast<size_t>(w));
        for (double& v : st) {
            v = g.Real();
        }
        for (int i = 0; i < w; ++i) {
            en[i] = st[w - 1 - i];
        }
        EXPECT_EQ(GuardedSearch(st, en), Centre(w, 0));
    }
}

TEST(RotationCentre, MirrorRmsWithoutPairsIsZero)
{
    const std::vector<double> st = {1, 2, 3}, en = {4, 5, 6};
    for (int n : {0, -1, -7}) {
        for (int d : {1, 2, 5000}) {
            EXPECT_EQ(MirrorRms(st.data(), en.data(), 0, 2, n, d), 0.0)
                << "n " << n << " d " << d;
        }
    }
}

TEST(RotationCentre, MirrorRmsPairsStartForwardWithEndBackward)
{
    // Whole numbers: every order of addition gives the same exact sum.
    const std::vector<double> st = {3, -1, 4, 1, -5, 9, 2, -6, 5, 3, -5, 8};
    const std::vector<double> en = {2, 7, -1, 8, 2, -8, 1, 8, 2, -8, 4, 5};
    const int w = static_cast<int>(st.size());
    for (int a : {0, 1, 3}) {
        for (int b : {w - 1, w - 2, 8}) {
            for (int n = 1; a + n <= w && b - n + 1 >= 0; ++n) {
                double s = 0.0;
                for (int j = 0; j < n; ++j) {
                    s += (st[a + j] - en[b - j]) * (st[a + j] - en[b - j]);
                }
                for (int d : {n, n + 1, 7}) {
                    EXPECT_EQ(MirrorRms(st.data(), en.data(), a, b, n, d), std::sqrt(s / d))
                        << "a " << a << " b " << b << " n " << n << " d " << d;
                }
            }
        }
    }

    // Reals: the sum may differ in its last bits with the order.
    Lcg g{11};
    std::vector<double> rs(300), re(300);
    for (size_t i = 0; i < rs.size(); ++i) {
        rs[i] = g.Real();
        re[i] = g.Real();
    }
    for (int n : {1, 2, 3, 4, 5, 150, 297, 300}) {
        double s = 0.0;
        for (int j = 0; j < n; ++j) {
            const double e = rs[j] - re[299 - j];
            s += e * e;
        }
        const double expected = std::sqrt(s / 300);
        EXPECT_NEAR(MirrorRms(rs.data(), re.data(), 0, 299, n, 300), expected, 1e-14 * expected)
            << "n " << n;
    }
}

TEST(RotationCentre, PlantedShiftIsFound)
{
    // The end profile repeats the start profile mirrored at shift k wherever
    // the shift pairs them; elsewhere it is noise.
    Lcg g{23};
    for (int w : {9, 40, 257, 300}) {
        for (int k : {1, -1, 3, -3, w / 2, -(w / 2)}) {
            SCOPED_TRACE(testing::Message() << "w " << w << " k " << k);
            std::vector<double> st(static_cast<size_t>(w)), en(static_cast<size_t>(w));
            for (int i = 0; i < w; ++i) {
                st[i] = g.SmallInt();
                en[i] = g.SmallInt();
            }
            for (int i = 0; i < w; ++i) {
                const int j = w - 1 - i + k;
                if (j >= 0 && j < w) {
                    en[j] = st[i];
                }
            }
            ASSERT_EQ(ReferenceShift(st, en), k);
            EXPECT_EQ(SearchCentre(st.data(), en.data(), w), Centre(w, k));
        }
    }
}

TEST(RotationCentre, SearchAgreesWithThePlainSearch)
{
    // Whole-number profiles make the sums exact, ties included, so the tie
    // rules must agree too; real profiles exercise ordinary rounding.
    Lcg g{1};
    for (bool whole : {true, false}) {
        for (int w : {3, 4, 5, 6, 7, 8, 9, 16, 31, 64, 127, 200, 256, 299, 300}) {
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(testing::Message() << (whole ? "whole" : "real") << " w " << w
                                                << " round " << round);
                std::vector<double> st(static_cast<size_t>(w)), en(static_cast<size_t>(w));
                for (int i = 0; i < w; ++i) {
                    st[i] = whole ? g.SmallInt() : g.Real();
                    en[i] = whole ? g.SmallInt() : g.Real();
                }
                EXPECT_EQ(SearchCentre(st.data(), en.data(), w), Centre(w, ReferenceShift(st, en)));
            }
        }
    }
}

}  // namespace
