// Flat-field line per pixel and the attenuation of one shot row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/edition.h"
#include "core/flat_field.h"

namespace {

// A pixel as the editions read it, written out here rather than taken from
// the reader so that a wrong sign rule there shows up in these tests.
int32_t Pixel(uint16_t raw, bool signed_pixels)
{
    // Stored values of 32768 and above read as negative in two's complement when signed, so 40000
    // becomes -25536 and 65535 becomes -1; unsigned, the raw value stands.
    if (signed_pixels && raw >= 32768) {
        return static_cast<int32_t>(raw) - 65536;
    }
    return static_cast<int32_t>(raw);
}

// The four rows of one interval, each as wide as the system's buffers.
struct Rows {
    // Every row is kMaxWidth long and starts at zero, so the functions under test get whole
    // buffers even when a test passes a much smaller n.
    std::vector<uint16_t> A = std::vector<uint16_t>(kMaxWidth, 0);
    std::vector<uint16_t> B = std::vector<uint16_t>(kMaxWidth, 0);
    std::vector<uint16_t> D = std::vector<uint16_t>(kMaxWidth, 0);
    std::vector<uint16_t> P = std::vector<uint16_t>(kMaxWidth, 0);

    // No bounds check: i must be below kMaxWidth.
    void Set(int i, uint16_t a, uint16_t b, uint16_t d, uint16_t p)
    {
        A[i] = a;
        B[i] = b;
        D[i] = d;
        P[i] = p;
    }
};

// Output rows with a sentinel everywhere, so writes past n are seen.
struct Outputs {
    // Any entry still equal to the sentinel after a call was never written.
    std::vector<double> out = std::vector<double>(kMaxWidth, -12345.0);
    std::vector<double> interp = std::vector<double>(kMaxWidth, -12345.0);
};

struct Expected {
    double slope;
    double intercept;
    double i0;
    double value;
};

// The line through (ta, a) and (tb, b), evaluated at tk, with a, b and the shot each taken less
// the dark. With ta 0, tb 4, a 1000 and b 1400, the slope is 100 and the intercept (1000 * 4 -
// 1400 * 0) / 4 = 1000. The tests compare with EXPECT_EQ, so reordering these operations can
// change the last bit and fail them.
Expected ExpectedPixel(const Rows& r, int i, double ta, double tb, double tk, bool signed_pixels)
{
    // The dark is subtracted as int32 after each value is read with the edition's sign rule, so a
    // high stored value shifts the difference by 65536.
    const int32_t d = Pixel(r.D[i], signed_pixels);
    const double a = static_cast<double>(Pixel(r.A[i], signed_pixels) - d);
    const double b = static_cast<double>(Pixel(r.B[i], signed_pixels) - d);
    const double dt = tb - ta;
    Expected e;
    e.slope = (b - a) / dt;
    e.intercept = (a * tb - b * ta) / dt;
    e.i0 = e.slope * tk + e.intercept;
    e.value = std::log(e.i0 / static_cast<double>(Pixel(r.P[i], signed_pixels) - d));
    return e;
}

// Runs AttenuateRow with standard output captured; returns what it printed.
std::string Attenuate(const FlatPair& pair, double tk, const Rows& r, int n, const char* name,
                      Outputs& o, const Edition& ed, bool& black)
{
    // Only one capture can be active, and the result of AttenuateRow is stored before the capture
    // is read back.
    testing::internal::CaptureStdout();
    black = AttenuateRow(pair, tk, r.P.data(), r.D.data(), n, name, o.out.data(),
                         o.interp.data(), ed);
    return testing::internal::GetCapturedStdout();
}

// Ordinary pixels, all below 32768 so every edition reads them alike.
Rows OrdinaryRows(int n)
{
    // Per pixel A > B > P > D, and for the widths used here every value stays below 32768. Every
    // shot is above its dark, so no row built here is black.
    Rows r;
    for (int i = 0; i < n; ++i) {
        const uint16_t d = static_cast<uint16_t>(90 + 7 * i);
        r.Set(i, static_cast<uint16_t>(d + 3000 + 131 * i), static_cast<uint16_t>(d + 2500 + 97 * i),
              d, static_cast<uint16_t>(d + 400 + 53 * i));
    }
    return r;
}

struct Interval {
    // The intervals below are converted from float to double, so 12.3f enters the formulas as its
    // float-rounded value, not as 12.3.
    float ta, tb, tk;  // coordinates are 4-byte reals in the catalog
};

// Increasing, decreasing, negative, fractional and extrapolated coordinates.
const Interval kIntervals[] = {
    {0.0f, 10.0f, 3.0f},      {12.3f, 47.9f, 20.1f}, {-5.5f, 2.25f, -1.0f},
    {100.7f, 3.3f, 50.2f},    {1.0f, 2.0f, 5.0f},    {0.125f, 0.1f, 0.11f},
    {-3.0f, -40.75f, -17.6f},
};

TEST(FlatField, PairAndAttenuationFollowTheFormulasBitForBit)
{
    const int n = 37;
    const Rows r = OrdinaryRows(n);
    // One pair serves every edition and interval; BuildFlatPair rewrites its first n entries each
    // time.
    auto pair = std::make_unique<FlatPair>();
    for (EditionId id : {EditionId::kStream, EditionId::kBlock, EditionId::kLarge}) {
        const Edition& ed = GetEdition(id);
        for (const Interval& iv : kIntervals) {
            SCOPED_TRACE(testing::Message() << ed.program << " ta " << iv.ta << " tb " << iv.tb
                                            << " tk " << iv.tk);
            const double ta = iv.ta, tb = iv.tb, tk = iv.tk;
            BuildFlatPair(*pair, r.A.data(), r.B.data(), r.D.data(), ta, tb, n,
                          ed.signed_pixels);
            Outputs o;
            bool black = true;
            // Every shot is above its dark, so nothing is printed and the row is not black.
            EXPECT_EQ(Attenuate(*pair, tk, r, n, "q002.img", o, ed, black), "");
            EXPECT_FALSE(black);
            for (int i = 0; i < n; ++i) {
                const Expected e = ExpectedPixel(r, i, ta, tb, tk, ed.signed_pixels);
                EXPECT_EQ(pair->slope[i], e.slope) << "pixel " << i;
                EXPECT_EQ(pair->intercept[i], e.intercept) << "pixel " << i;
                EXPECT_EQ(o.interp[i], e.i0) << "pixel " << i;
                EXPECT_EQ(o.out[i], e.value) << "pixel " << i;
            }
            // Nothing past the row is written.
            EXPECT_EQ(o.out[n], -12345.0);
            EXPECT_EQ(o.interp[n], -12345.0);
        }
    }
}

TEST(FlatField, LinePassesThroughBothI0ImagesInEitherDirection)
{
    const int n = 12;
    const Rows r = OrdinaryRows(n);
    auto pair = std::make_unique<FlatPair>();
    const Edition& ed = GetEdition(EditionId::kBlock);
    for (const Interval& iv : kIntervals) {
        SCOPED_TRACE(testing::Message() << "ta " << iv.ta << " tb " << iv.tb);
        const double ta = iv.ta, tb = iv.tb;
        // Every value from OrdinaryRows is below 32768, so the sign rule does not change the
        // result.
        BuildFlatPair(*pair, r.A.data(), r.B.data(), r.D.data(), ta, tb, n, true);
        Outputs at_a, at_b;
        bool black = true;
        Attenuate(*pair, ta, r, n, "q002.img", at_a, ed, black);
        Attenuate(*pair, tb, r, n, "q002.img", at_b, ed, black);
        for (int i = 0; i < n; ++i) {
            const double a = static_cast<double>(r.A[i] - r.D[i]);
            const double b = static_cast<double>(r.B[i] - r.D[i]);
            // The tolerance is relative: at ta the line must return a, and at tb it must return b,
            // whether tb is above or below ta.
            EXPECT_NEAR(at_a.interp[i], a, 1e-9 * a) << "pixel " << i;
            EXPECT_NEAR(at_b.interp[i], b, 1e-9 * b) << "pixel " << i;
        }
    }
}

TEST(FlatField, WholeNumberCoordinatesGiveExactIntensities)
{
    // ta 0, tb 4: every product and quotient below is exact.
    Rows r;
    r.Set(0, 1100, 1500, 100, 1300);  // a 1000, b 1400, I0 at 2 is 1200 = P - D
    r.Set(1, 600, 200, 100, 101);     // a 500, b 100, I0 at 2 is 300, shot one count up
    auto pair = std::make_unique<FlatPair>();
    // Pixel 1: slope (100 - 500) / 4 = -100, intercept (500 * 4 - 100 * 0) / 4 = 500, so I0 at 2
    // is 300.
    BuildFlatPair(*pair, r.A.data(), r.B.data(), r.D.data(), 0.0, 4.0, 2, true);
    EXPECT_EQ(pair->slope[0], 100.0);
    EXPECT_EQ(pair->intercept[0], 1000.0);
    EXPECT_EQ(pair->slope[1], -100.0);
    EXPECT_EQ(pair->intercept[1], 500.0);

    Outputs o;
    bool black = true;
    EXPECT_EQ(Attenuate(*pair, 2.0, r, 2, "q002.img", o, GetEdition(EditionId::kStream), black),
              "");
    EXPECT_FALSE(black);
    EXPECT_EQ(o.interp[0], 1200.0);
    EXPECT_EQ(o.interp[1], 300.0);
    // 1200 / (1300 - 100) is exactly 1, and ln 1 is 0.
    EXPECT_EQ(o.out[0], 0.0);  // shot equal to the estimated I0
    EXPECT_EQ(o.out[1], std::log(300.0));  // ln(I0 / 1)
}

struct BlackCase {
    const char* what;
    std::vector<int> black_pixels;  // pixels whose shot equals or is below the dark
};

TEST(FlatField, BlackRowPrintsOneWarningInTheEditionsWording)
{
    const int n = 16;
    const BlackCase cases[] = {
        {"first pixel equal to the dark", {0}},
        {"only the last pixel", {n - 1}},
        {"many pixels", {1, 2, 5, 8, 9, 14, 15}},
        {"every pixel", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    // The stream edition's warning wording differs from the other two editions.
    const struct {
        EditionId id;
        const char* line;
    } editions[] = {
        {EditionId::kStream, "Warning \t  q017.img\tare are\n"},
        {EditionId::kBlock, "Warning \t  q017.img\t black\n"},
        {EditionId::kLarge, "Warning \t  q017.img\t black\n"},
    };
    auto pair = std::make_unique<FlatPair>();
    for (const auto& e : editions) {
        const Edition& ed = GetEdition(e.id);
        for (const BlackCase& c : cases) {
            SCOPED_TRACE(testing::Message() << ed.program << ": " << c.what);
            Rows r = OrdinaryRows(n);
            // Each dark in OrdinaryRows is at least 90, so D - 1 cannot wrap around.
            for (size_t k = 0; k < c.black_pixels.size(); ++k) {
                const int i = c.black_pixels[k];
                // Alternate a shot equal to the dark and one below it.
                r.P[i] = static_cast<uint16_t>(k % 2 == 0 ? r.D[i] : r.D[i] - 1);
            }
            BuildFlatPair(*pair, r.A.data(), r.B.data(), r.D.data(), 1.0, 3.0, n,
                          ed.signed_pixels);
            Outputs o;
            bool black = false;
            // However many pixels are black, the row gives exactly one warning line.
            EXPECT_EQ(Attenuate(*pair, 2.0, r, n, "q017.img", o, ed, black), e.line);
            EXPECT_TRUE(black);
        }
    }
}

TEST(FlatField, EachBlackRowWarnsAgain)
{
    Rows r = OrdinaryRows(4);
    r.P[2] = r.D[2];
    auto pair = std::make_unique<FlatPair>();
    const Edition& ed = GetEdition(EditionId::kBlock);
    BuildFlatPair(*pair, r.A.data(), r.B.data(), r.D.data(), 1.0, 3.0, 4, true);
    Outputs o;
    testing::internal::CaptureStdout();
    // The warning is not suppressed after the first black row. The clean row in between prints
    // nothing and returns false.
    EXPECT_TRUE(AttenuateRow(*pair, 2.0, r.P.data(), r.D.data(), 4, "q002.img", o.out.data(),
                             o.interp.data(), ed));
    // The temporary Rows lives until the end of the full expression, so its P pointer stays valid
    // for the call.
    EXPECT_FALSE(AttenuateRow(*pair, 2.0, OrdinaryRows(4).P.data(), r.D.data(), 4, "q003.img",
                              o.out.data(), o.interp.data(), ed));
    EXPECT_TRUE(AttenuateRow(*pair, 2.0, r.P.data(), r.D.data(), 4, "q004.img", o.out.data(),
                             o.interp.data(), ed));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning \t  q002.img\t black\nWarning \t  q004.img\t black\n");
}

TEST(FlatField, HighStoredValuesAreNegativeOnlyInTheSignedEditions)
{
    // Pixel 0: shot 40000 over dark 100. Pixel 1: shot 0 over dark 65535.
    Rows r;
    r.Set(0, 30100, 30100, 100, 40000);
    r.Set(1, 5000, 5000, 65535, 0);
    // The uint16 holds 40000 unchanged; only the sign rule makes it negative.
    ASSERT_EQ(r.P[0], 40000);
    auto pair = std::make_unique<FlatPair>();
    for (EditionId id : {EditionId::kStream, EditionId::kBlock, EditionId::kLarge}) {
        const Edition& ed = GetEdition(id);
        SCOPED_TRACE(ed.program);
        // Pixel 0's A and B are equal, so I0 is 30000 at any coordinate.
        BuildFlatPair(*pair, r.A.data(), r.B.data(), r.D.data(), 1.0, 3.0, 2, ed.signed_pixels);

        // Pixel 0 alone: black when signed (-25536 - 100), bright when unsigned.
        Outputs o;
        bool black = false;
        // n is 1, so only pixel 0 is attenuated.
        const std::string printed = Attenuate(*pair, 2.0, r, 1, "q002.img", o, ed, black);
        if (ed.signed_pixels) {
            EXPECT_TRUE(black);
            EXPECT_EQ(printed, std::string("Warning \t  q002.img\t") +
                                   (id == EditionId::kStream ? "are are\n" : " black\n"));
        } else {
            EXPECT_FALSE(black);
            EXPECT_EQ(printed, "");
            EXPECT_EQ(o.interp[0], 30000.0);
            // Unsigned, the shot less the dark is 39900 and I0 is 30000.
            EXPECT_EQ(o.out[0], std::log(30000.0 / 39900.0));
        }

        // Pixel 1 alone: the dark 65535 reads as -1 when signed, so the shot
        // is one count above it; unsigned, the shot is far below the dark.
        Rows shifted;
        // Pixel 1 is copied to index 0 so that a call with n 1 covers it alone.
        shifted.Set(0, r.A[1], r.B[1], r.D[1], r.P[1]);
        BuildFlatPair(*pair, shifted.A.data(), shifted.B.data(), shifted.D.data(), 1.0, 3.0, 1,
                      ed.signed_pixels);
        const std::string printed1 = Attenuate(*pair, 2.0, shifted, 1, "q003.img", o, ed, black);
        // Unsigned, the shot less the dark is 0 - 65535, which is black and prints a warning.
        // Signed, it is 0 - (-1) = 1, and I0 is 5000 - (-1) = 5001.
        EXPECT_EQ(black, !ed.signed_pixels);
        EXPECT_EQ(printed1.empty(), ed.signed_pixels);
        if (ed.signed_pixels) {
            EXPECT_EQ(o.interp[0], 5001.0);
            EXPECT_EQ(o.out[0], std::log(5001.0));
        }
    }
}

TEST(FlatField, HighI0ValuesFollowTheEditionsSign)
{
    // Pixel 0: A 60000 and B 62000 over dark 100: 59900 and 61900 unsigned,
    // -5636 and -3636 signed. Pixel 1: the same over dark 40000: 20000 and
    // 22000 either way, as long as all three rows are read alike.
    Rows r;
    r.Set(0, 60000, 62000, 100, 200);
    r.Set(1, 60000, 62000, 40000, 50000);
    auto pair = std::make_unique<FlatPair>();
    // Unsigned pixel 0: intercept (59900 * 3 - 61900 * 1) / 2 = 58900.
    BuildFlatPair(*pair, r.A.data(), r.B.data(), r.D.data(), 1.0, 3.0, 2, false);
    EXPECT_EQ(pair->slope[0], 1000.0);
    EXPECT_EQ(pair->intercept[0], 58900.0);
    EXPECT_EQ(pair->slope[1], 1000.0);
    EXPECT_EQ(pair->intercept[1], 19000.0);
    BuildFlatPair(*pair, r.A.data(), r.B.data(), r.D.data(), 1.0, 3.0, 2, true);
    EXPECT_EQ(pair->slope[0], 1000.0);
    // Signed pixel 0: (-5636 * 3 - (-3636) * 1) / 2 = -13272 / 2 = -6636. The slope is still
    // (-3636 + 5636) / 2 = 1000.
    EXPECT_EQ(pair->intercept[0], -6636.0);
    EXPECT_EQ(pair->slope[1], 1000.0);
    // Signed, the dark 40000 reads as -25536, so A and B less the dark are still 20000 and 22000.
    EXPECT_EQ(pair->intercept[1], 19000.0);
}

TEST(FlatField, DarkI0GivesNonFiniteValuesWithoutMessage)
{
    // Pixel 0: both I0 equal the dark, estimate 0. Pixel 1: both I0 below it.
    Rows r;
    r.Set(0, 100, 100, 100, 500);
    r.Set(1, 95, 95, 100, 500);
    auto pair = std::make_unique<FlatPair>();
    BuildFlatPair(*pair, r.A.data(), r.B.data(), r.D.data(), 1.0, 3.0, 2, true);
    Outputs o;
    bool black = true;
    // The black check looks only at the shot against the dark, and both shots are 400 above it, so
    // nothing is printed.
    EXPECT_EQ(Attenuate(*pair, 2.0, r, 2, "q002.img", o, GetEdition(EditionId::kBlock), black),
              "");
    EXPECT_FALSE(black);
    // Pixel 0: I0 is 0, so ln(0 / 400) is minus infinity.
    EXPECT_EQ(o.out[0], -std::numeric_limits<double>::infinity());
    // Pixel 1: I0 is -5, and the log of a negative ratio is NaN.
    EXPECT_TRUE(std::isnan(o.out[1]));
}

TEST(FlatField, EqualCoordinatesGiveNonFiniteValues)
{
    const int n = 6;
    Rows r = OrdinaryRows(n);
    r.B[3] = r.A[3];  // a equal to b as well as a different from b
    auto pair = std::make_unique<FlatPair>();
    for (float t : {0.0f, 7.5f, -2.0f}) {
        SCOPED_TRACE(testing::Message() << "t " << t);
        // With ta equal to tb the line divides by zero. Pixel 3's a equals its b, so its slope is
        // 0 / 0; at t 0 every intercept is 0 / 0 too.
        BuildFlatPair(*pair, r.A.data(), r.B.data(), r.D.data(), t, t, n, true);
        Outputs o;
        bool black = true;
        EXPECT_EQ(Attenuate(*pair, t, r, n, "q002.img", o, GetEdition(EditionId::kStream), black),
                  "");
        // Non-finite I0 does not make a row black: every shot is still above its dark.
        EXPECT_FALSE(black);
        for (int i = 0; i < n; ++i) {
            EXPECT_FALSE(std::isfinite(o.interp[i])) << "pixel " << i;
            EXPECT_FALSE(std::isfinite(o.out[i])) << "pixel " << i;
        }
    }
}

TEST(FlatField, EmptyRowWritesNothing)
{
    const Rows r = OrdinaryRows(1);
    auto pair = std::make_unique<FlatPair>();
    // Pre-set values show that a build with n 0 leaves the pair untouched.
    pair->slope[0] = -7.0;
    pair->intercept[0] = -7.0;
    BuildFlatPair(*pair, r.A.data(), r.B.data(), r.D.data(), 1.0, 3.0, 0, true);
    EXPECT_EQ(pair->slope[0], -7.0);
    EXPECT_EQ(pair->intercept[0], -7.0);
    Outputs o;
    bool black = true;
    EXPECT_EQ(Attenuate(*pair, 2.0, r, 0, "q002.img", o, GetEdition(EditionId::kBlock), black), "");
    EXPECT_FALSE(black);
    EXPECT_EQ(o.out[0], -12345.0);
    EXPECT_EQ(o.interp[0], -12345.0);
}

TEST(FlatField, FullWidthRowIsComputedToItsLastPixel)
{
    Rows r;
    for (int i = 0; i < kMaxWidth; ++i) {
        r.Set(i, static_cast<uint16_t>(1000 + i % 977), static_cast<uint16_t>(1200 + i % 613),
              static_cast<uint16_t>(50 + i % 31), static_cast<uint16_t>(400 + i % 101));
    }
    auto pair = std::make_unique<FlatPair>();
    // Float literals, so these coordinates carry float rounding as catalog ones do.
    const double ta = 2.5f, tb = 9.75f, tk = 4.1f;
    BuildFlatPair(*pair, r.A.data(), r.B.data(), r.D.data(), ta, tb, kMaxWidth, false);
    Outputs o;
    bool black = true;
    EXPECT_EQ(Attenuate(*pair, tk, r, kMaxWidth, "q1234.img", o, GetEdition(EditionId::kLarge),
                        black),
              "");
    EXPECT_FALSE(black);
    // The first two pixels, one in the middle and the last two show that the loop covers the whole
    // width.
    for (int i : {0, 1, 2500, kMaxWidth - 2, kMaxWidth - 1}) {
        const Expected e = ExpectedPixel(r, i, ta, tb, tk, false);
        EXPECT_EQ(o.interp[i], e.i0) << "pixel " << i;
        EXPECT_EQ(o.out[i], e.value) << "pixel " << i;
    }
}

}  // namespace
