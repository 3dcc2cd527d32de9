// The sinogram the stripe tests start from: discs of several sizes and
// strengths, with noise, the axis a little off the row's middle.
#pragma once

#include <vector>

#include "tests/disc_sinogram.h"

namespace stripe_fixture {

constexpr int kWidth = 512;
constexpr int kShots = 720;
constexpr double kCentre = 261.5;
constexpr double kNoise = 0.005;  // deviation of the noise, attenuation

// The line integrals without noise.
inline std::vector<double> Truth()
{
    return DiscSinogram({{12, -8, 190, 0.002},
                         {60, -40, 44, 0.005},
                         {-80, 50, 24, 0.01},
                         {110, 80, 10, 0.025},
                         {-20, -120, 30, -0.001}},
                        kWidth, kShots, kCentre);
}

inline std::vector<double> Noisy()
{
    std::vector<double> rows = Truth();
    AddNoise(rows, kNoise, 2024);
    return rows;
}

// Adds `offset` to column j over shots [from, to).
inline void AddStripe(std::vector<double>& rows, int j, double offset, int from = 0,
                      int to = kShots)
{
    for (int k = from; k < to; ++k) {
        rows[static_cast<size_t>(k) * kWidth + j] += offset;
    }
}

// The mean over the shots of column j.
inline double ColumnMean(const std::vector<double>& rows, int j)
{
    double sum = 0.0;
    for (int k = 0; k < kShots; ++k) {
        sum += rows[static_cast<size_t>(k) * kWidth + j];
    }
    return sum / kShots;
}

}  // namespace stripe_fixture
