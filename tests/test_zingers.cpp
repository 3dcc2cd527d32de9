// Zinger removal: spots of known place and size in sinograms and open-beam
// rows are replaced, and nothing else moves; natural edges are no spots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "recon/zingers.h"
#include "tests/disc_sinogram.h"

namespace {

// A spot: `columns` neighbouring pixels from (row, column), added `amount`.
struct Spot {
    int row;
    int column;
    int columns;
    double amount;
};

constexpr double kSigma = 0.01;  // noise of the sinograms, attenuation

// Discs off the axis, so that their edges cross columns from shot to shot.
std::vector<double> NoisyDiscs(int width, int shots, double sigma)
{
    const double centre = 0.5 * (width - 1) + 0.5;
    std::vector<double> rows = DiscSinogram(
        {{0.0, 0.0, 0.4 * width, 0.01}, {0.2 * width, 0.1 * width, 0.08 * width, 0.05},
         {-0.15 * width, -0.05 * width, 0.04 * width, -0.008}},
        width, shots, centre);
    if (sigma > 0.0) {
        AddNoise(rows, sigma, 11);
    }
    return rows;
}

struct ShotCase {
    const char* label;
    int width;
    int shots;
    std::vector<Spot> spots;  // rows are shots
};

void PrintTo(const ShotCase& c, std::ostream* os) { *os << c.label; }

class ShotZingers : public ::testing::TestWithParam<ShotCase> {};

TEST_P(ShotZingers, EverySpotIsReplacedAndNothingElseMoves)
{
    const ShotCase& c = GetParam();
    const std::vector<double> clean = NoisyDiscs(c.width, c.shots, kSigma);
    std::vector<double> rows = clean;
    std::vector<bool> spotted(rows.size(), false);
    long long spot_pixels = 0;
    for (const Spot& s : c.spots) {
        for (int i = s.column; i < s.column + s.columns; ++i) {
            const size_t at = static_cast<size_t>(s.row) * c.width + i;
            rows[at] += s.amount;
            spot_pixels += spotted[at] ? 0 : 1;
            spotted[at] = true;
        }
    }
    ZingerWork work;
    EXPECT_EQ(RemoveShotZingers(rows.data(), c.shots, c.width, kZingerThreshold, work),
              spot_pixels);
    for (size_t at = 0; at < rows.size(); ++at) {
        if (spotted[at]) {
            // The median of its shots: the spot-free value, up to the noise.
            EXPECT_NEAR(rows[at], clean[at], 4.0 * kSigma) << "at " << at;
        } else {
            ASSERT_EQ(rows[at], clean[at]) << "shot " << at / c.width << " column "
                                           << at % c.width;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShotZingers,
    ::testing::Values(
        ShotCase{"BrightAndDarkOfOneToThreePixels", 96, 300,
                 {{10, 5, 1, -0.4}, {50, 40, 2, -0.15}, {51, 60, 3, 0.2}, {120, 47, 1, 0.5},
                  {200, 90, 3, -1.0}}},
        ShotCase{"InTheFirstAndLastShots", 64, 90,
                 {{0, 30, 1, -0.3}, {1, 12, 2, -0.3}, {88, 31, 3, 0.3}, {89, 50, 1, -0.3}}},
        // Two in one column in neighbouring shots: the median of five still
        // holds three spot-free values.
        ShotCase{"InNeighbouringShotsOfOneColumn", 64, 120,
                 {{40, 20, 2, -0.3}, {41, 20, 2, -0.25}, {70, 33, 1, 0.3}, {72, 33, 1, 0.3}}}),
    [](const ::testing::TestParamInfo<ShotCase>& info) { return info.param.label; });

TEST(ShotZingers, DiscEdgesAreNoSpots)
{
    // Coarse and fine angular steps: the small disc's edges move half a
    // pixel from one shot to the next in the coarse one, and its values
    // there change by up to 30 deviations of the noise.
    for (const int shots : {180, 720}) {
        const std::vector<double> clean = NoisyDiscs(128, shots, kSigma);
        std::vector<double> rows = clean;
        ZingerWork work;
        EXPECT_EQ(RemoveShotZingers(rows.data(), shots, 128, kZingerThreshold, work), 0) << shots;
        EXPECT_EQ(rows, clean) << shots << " shots";
    }
}

TEST(ShotZingers, NonFiniteValuesStayAndFewerThanThreeShotsAreLeft)
{
    std::vector<double> rows = NoisyDiscs(40, 60, kSigma);
    rows[10 * 40 + 20] = NAN;
    rows[30 * 40 + 5] = INFINITY;
    rows[45 * 40 + 25] -= 0.5;
    ZingerWork work;
    EXPECT_EQ(RemoveShotZingers(rows.data(), 60, 40, kZingerThreshold, work), 1);
    EXPECT_TRUE(std::isnan(rows[10 * 40 + 20]));
    EXPECT_EQ(rows[30 * 40 + 5], INFINITY);

    std::vector<double> two = {0.1, 0.2, 5.0, 0.1, 0.2, 0.1};
    const std::vector<double> before = two;
    EXPECT_EQ(RemoveShotZingers(two.data(), 2, 3, kZingerThreshold, work), 0);
    EXPECT_EQ(two, before);
}

TEST(ShotZingers, AShiftedRowKeepsItsShiftAndLosesItsSpot)
{
    // A row corrected by a baseline that a spot moved sits apart as a whole:
    // its values are no spots, its own spot is, replaced by the median moved
    // by as much.
    const std::vector<double> clean = NoisyDiscs(64, 120, kSigma);
    std::vector<double> rows = clean;
    for (int i = 0; i < 64; ++i) {
        rows[60 * 64 + i] += 0.1;
    }
    rows[60 * 64 + 30] -= 0.5;
    const std::vector<double> shifted = rows;
    ZingerWork work;
    EXPECT_EQ(RemoveShotZingers(rows.data(), 120, 64, kZingerThreshold, work), 1);
    for (size_t at = 0; at < rows.size(); ++at) {
        if (at == 60 * 64 + 30) {
            EXPECT_NEAR(rows[at], clean[at] + 0.1, 4.0 * kSigma);
        } else {
            ASSERT_EQ(rows[at], shifted[at]) << "at " << at;
        }
    }
}

TEST(ShotZingers, TheThresholdTradesSpotsForNoise)
{
    // A spot of 3 deviations is noise at the default, a spot at 2.
    std::vector<double> rows = NoisyDiscs(64, 180, kSigma);
    rows[90 * 64 + 32] += 3.0 * 6.0 * kSigma;
    const std::vector<double> spotted = rows;
    ZingerWork work;
    EXPECT_EQ(RemoveShotZingers(rows.data(), 180, 64, 30.0, work), 0);
    EXPECT_EQ(rows, spotted);
    EXPECT_GE(RemoveShotZingers(rows.data(), 180, 64, 10.0, work), 1);
    EXPECT_NE(rows[90 * 64 + 32], spotted[90 * 64 + 32]);
}

// ---------------------------------------------------------------------------
// Open-beam rows: raw counts of the same beam, drifting from image to image.

constexpr double kBeam = 20000.0;

// images x width counts around kBeam with a profile over the row, a drift
// over the images and noise of about the square root of the counts.
std::vector<uint16_t> OpenBeamRows(int images, int width, std::vector<double>* expected = nullptr)
{
    std::vector<double> noise(static_cast<size_t>(images) * width, 0.0);
    AddNoise(noise, 1.0, 23);
    std::vector<uint16_t> rows(noise.size());
    for (int k = 0; k < images; ++k) {
        for (int i = 0; i < width; ++i) {
            const double v = (i - 0.5 * width) / width;
            const double beam = kBeam * (1.0 - 0.3 * v * v) * (1.0 - 0.004 * k) + 150.0;
            const size_t at = static_cast<size_t>(k) * width + i;
            rows[at] = static_cast<uint16_t>(std::floor(beam + std::sqrt(beam) * noise[at] + 0.5));
            if (expected) {
                expected->push_back(beam);
            }
        }
    }
    return rows;
}

struct BeamCase {
    const char* label;
    int images;
    int width;
    std::vector<Spot> spots;  // rows are images; amounts in counts
};

void PrintTo(const BeamCase& c, std::ostream* os) { *os << c.label; }

class OpenBeamZingers : public ::testing::TestWithParam<BeamCase> {};

TEST_P(OpenBeamZingers, EverySpotIsReplacedAndNothingElseMoves)
{
    const BeamCase& c = GetParam();
    std::vector<double> beam;
    const std::vector<uint16_t> clean = OpenBeamRows(c.images, c.width, &beam);
    std::vector<uint16_t> rows = clean;
    std::vector<bool> spotted(rows.size(), false);
    long long spot_pixels = 0;
    for (const Spot& s : c.spots) {
        for (int i = s.column; i < s.column + s.columns; ++i) {
            const size_t at = static_cast<size_t>(s.row) * c.width + i;
            rows[at] = static_cast<uint16_t>(rows[at] + s.amount);
            spot_pixels += spotted[at] ? 0 : 1;
            spotted[at] = true;
        }
    }
    ZingerWork work;
    EXPECT_EQ(RemoveOpenBeamZingers(rows.data(), c.images, c.width, false, kZingerThreshold, work),
              spot_pixels);
    for (size_t at = 0; at < rows.size(); ++at) {
        if (spotted[at]) {
            // The median of the beam's other images: within the noise.
            EXPECT_NEAR(rows[at], beam[at], 4.0 * std::sqrt(beam[at])) << "at " << at;
        } else {
            ASSERT_EQ(rows[at], clean[at]) << "image " << at / c.width << " pixel "
                                           << at % c.width;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenBeamZingers,
    ::testing::Values(
        BeamCase{"BrightAndDarkOfOneToThreePixels", 16, 300,
                 {{3, 10, 1, 3000}, {3, 200, 3, 6000}, {7, 100, 2, -2500}, {12, 299, 1, 9000}}},
        BeamCase{"InTheFirstAndLastImages", 9, 120,
                 {{0, 5, 2, 4000}, {0, 60, 1, 2500}, {8, 60, 1, 2500}, {8, 119, 1, 5000}}},
        BeamCase{"OnePixelInTwoNeighbouringImages", 10, 64, {{4, 30, 1, 3000}, {5, 30, 1, 3500}}},
        BeamCase{"ThreeImagesCompareThree", 3, 64, {{1, 20, 2, 4000}}}),
    [](const ::testing::TestParamInfo<BeamCase>& info) { return info.param.label; });

TEST(OpenBeamZingers, AChangeOfTheWholeBeamIsNoSpot)
{
    std::vector<uint16_t> rows = OpenBeamRows(12, 256);
    for (int i = 0; i < 256; ++i) {
        uint16_t& pixel = rows[static_cast<size_t>(6) * 256 + i];
        pixel = static_cast<uint16_t>(std::floor(pixel * 1.1 + 0.5));
    }
    const std::vector<uint16_t> before = rows;
    ZingerWork work;
    EXPECT_EQ(RemoveOpenBeamZingers(rows.data(), 12, 256, false, kZingerThreshold, work), 0);
    EXPECT_EQ(rows, before);
}

TEST(OpenBeamZingers, SignedPixelsAreReadAsSigned)
{
    // A beam of -5 to 5 counts read as signed values has no spot: unsigned,
    // its negative counts would be 65531 and more. A bright spot of 3000
    // becomes the beam again, a negative count kept as such.
    const int images = 8;
    const int width = 40;
    std::vector<uint16_t> rows(images * width);
    for (size_t at = 0; at < rows.size(); ++at) {
        rows[at] = static_cast<uint16_t>(static_cast<int16_t>((at * 7) % 11) - 5);
    }
    const std::vector<uint16_t> clean = rows;
    rows[2 * width + 3] = 3000;
    ZingerWork work;
    EXPECT_EQ(RemoveOpenBeamZingers(rows.data(), images, width, true, kZingerThreshold, work), 1);
    const int16_t replaced = static_cast<int16_t>(rows[2 * width + 3]);
    EXPECT_GE(replaced, -5);
    EXPECT_LE(replaced, 5);
    rows[2 * width + 3] = clean[2 * width + 3];
    EXPECT_EQ(rows, clean);
}

TEST(OpenBeamZingers, FewerThanThreeImagesAreLeft)
{
    std::vector<uint16_t> two = {1000, 9000, 1010, 990, 1000, 1005};
    const std::vector<uint16_t> before = two;
    ZingerWork work;
    EXPECT_EQ(RemoveOpenBeamZingers(two.data(), 2, 3, false, kZingerThreshold, work), 0);
    EXPECT_EQ(two, before);
}

}  // namespace
