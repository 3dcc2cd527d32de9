// Binned previews: the mean of adjacent columns and rows, the trailing
// columns dropped, and the centre's conversion between full and binned rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tests/disc_sinogram.h"
#include "recon/sinogram_bin.h"

namespace {

TEST(SinogramBin, AcceptsTwoAndFourOnly)
{
    for (const int bin : {-4, -1, 0, 1, 3, 5, 8, 16}) {
        EXPECT_FALSE(ValidBin(bin)) << bin;
    }
    EXPECT_TRUE(ValidBin(2));
    EXPECT_TRUE(ValidBin(4));
}

TEST(SinogramBin, AveragesColumnsAndDropsTheTrailingPartialGroup)
{
    // Two shots of five columns: the fifth column belongs to no pair.
    const std::vector<double> row_a = {1, 3, 10, 20, 1000, 2, 4, 6, 8, 1000};
    const std::vector<double> row_b = {5, 7, 30, 40, 2000, 0, 0, 2, 2, 2000};
    ASSERT_EQ(BinnedWidth(5, 2), 2);
    std::vector<double> sum(4, 0.0);
    AddBinnedColumns(row_a.data(), 2, 5, 2, sum.data());
    AddBinnedColumns(row_b.data(), 2, 5, 2, sum.data());
    FinishBinnedRows(sum.data(), sum.size(), 2);
    // Shot 0: (1+3)/2 and (5+7)/2 -> 4; (10+20)/2 and (30+40)/2 -> 25.
    EXPECT_EQ(sum, (std::vector<double>{4, 25, 1.5, 4.5}));
}

TEST(SinogramBin, AddsRowsWrittenInPieces)
{
    // A run may hand its rows over in several calls: each lands at its shot.
    const std::vector<double> rows = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
    std::vector<double> whole(6, 0.0);
    std::vector<double> pieces(6, 0.0);
    AddBinnedColumns(rows.data(), 3, 4, 2, whole.data());
    AddBinnedColumns(rows.data(), 1, 4, 2, pieces.data());
    AddBinnedColumns(rows.data() + 4, 2, 4, 2, pieces.data() + 2);
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(whole, (std::vector<double>{1, 1, 2, 2, 3, 3}));
}

TEST(SinogramBin, CentreConversionRoundTrips)
{
    struct Case {
        double full;
        int bin;
        double binned;
    };
    // Full columns 0 and 1 make binned column 0, whose middle is at 0.5;
    // full columns 0 to 3 make binned column 0, middle 1.5.
    const Case cases[] = {{0.5, 2, 0.0}, {2.5, 2, 1.0}, {-0.5, 2, -0.5}, {1023.5, 2, 511.5},
                          {1.5, 4, 0.0}, {5.5, 4, 1.0}, {1023.5, 4, 255.5}, {1000.25, 4, 249.6875}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(BinnedCentre(c.full, c.bin), c.binned) << c.full << " / " << c.bin;
        EXPECT_DOUBLE_EQ(FullCentre(c.binned, c.bin), c.full) << c.binned << " * " << c.bin;
    }
    for (double full = -3.0; full < 2100.0; full += 17.37) {
        for (const int bin : {2, 4}) {
            EXPECT_NEAR(FullCentre(BinnedCentre(full, bin), bin), full, 1e-9);
        }
    }
}

// RMS of a - b over the values of `b` above a tenth of its largest.
double RelativeRms(const std::vector<double>& a, const std::vector<double>& b)
{
    double peak = 0;
    for (const double v : b) {
        peak = std::max(peak, v);
    }
    double err = 0;
    double ref = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (b[i] > 0.1 * peak) {
            err += (a[i] - b[i]) * (a[i] - b[i]);
            ref += b[i] * b[i];
        }
    }
    return std::sqrt(err / ref);
}

TEST(SinogramBin, BinnedSinogramIsTheScaledObjectAtTheConvertedCentre)
{
    // The column-binned sinogram of discs is, up to the averaging, the
    // sinogram of the discs scaled by 1 / bin at the binned centre; a centre
    // of C / bin (the pixels' corners instead of their middles) is off by
    // (bin - 1) / (2 bin) binned pixels and fits much worse.
    constexpr int kWidth = 256;
    constexpr int kShots = 60;
    constexpr double kAxis = 131.3;
    const std::vector<Disc> discs = {{10, -6, 40, 0.01}, {-30, 20, 22, 0.03}};
    const std::vector<double> full = DiscSinogram(discs, kWidth, kShots, kAxis);
    for (const int bin : {2, 4}) {
        const int width = BinnedWidth(kWidth, bin);
        std::vector<double> binned(static_cast<size_t>(width) * kShots, 0.0);
        AddBinnedColumns(full.data(), kShots, kWidth, bin, binned.data());
        std::vector<Disc> scaled;
        for (const Disc& d : discs) {
            scaled.push_back({d.x / bin, d.y / bin, d.radius / bin, d.mu * bin});
        }
        const double right =
            RelativeRms(binned, DiscSinogram(scaled, width, kShots, BinnedCentre(kAxis, bin)));
        const double corner = RelativeRms(binned, DiscSinogram(scaled, width, kShots, kAxis / bin));
        std::printf("bin %d: %.3f %% at (C + 0.5) / N - 0.5, %.3f %% at C / N\n", bin,
                    100 * right, 100 * corner);
        EXPECT_LT(right, 0.03) << "bin " << bin;
        EXPECT_GT(corner, 2 * right) << "bin " << bin;
    }
}

}  // namespace
