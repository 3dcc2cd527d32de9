// The spreading kernel, its table and its Fourier transform.
#include <cmath>
#include <numbers>

#include "recon/gridding.h"

double KernelBeta()
{
    // The shape parameter that Barnett, Magland and af Klinteberg give for a
    // kernel of W cells at oversampling sigma: 0.97 pi W (1 - 1 / (2 sigma)).
    return 0.97 * std::numbers::pi * kTaps * (1.0 - 0.5 / kOversampling);
}

double KernelValue(double beta, double t)
{
    const double z = t / (0.5 * kTaps);
    if (!(std::fabs(z) <= 1.0)) {
        return 0.0;
    }
    return std::exp(beta * (std::sqrt(1.0 - z * z) - 1.0));
}

std::vector<float> KernelTable(double beta)
{
    // Row i holds the weights of a sample i / kTableSteps of a cell past the
    // cell floor(u): tap j lies at j - 3 - i / kTableSteps cells from it.
    std::vector<float> table(static_cast<size_t>(kTableSteps + 1) * 2 * kTaps);
    for (int i = 0; i <= kTableSteps; ++i) {
        const double past = static_cast<double>(i) / kTableSteps;
        for (int j = 0; j < kTaps; ++j) {
            const float w = static_cast<float>(KernelValue(beta, j - (kTaps / 2 - 1) - past));
            table[static_cast<size_t>(i) * 2 * kTaps + 2 * j] = w;
            table[static_cast<size_t>(i) * 2 * kTaps + 2 * j + 1] = w;
        }
    }
    return table;
}

double KernelTransform(double beta, double nu)
{
    // 2 times the integral over [0, W/2] of psi(t) cos(2 pi nu t), by
    // Simpson's rule; psi is even and smooth but for a kink of size e^-beta at
    // the ends.
    constexpr int kIntervals = 1024;
    const double h = 0.5 * kTaps / kIntervals;
    double sum = 0.0;
    for (int i = 0; i <= kIntervals; ++i) {
        const double t = i * h;
        const double w = i == 0 || i == kIntervals ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
        sum += w * KernelValue(beta, t) * std::cos(2.0 * std::numbers::pi * nu * t);
    }
    return 2.0 * sum * h / 3.0;
}
