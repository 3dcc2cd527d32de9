#include "sharpness.h"

#include <algorithm>
#include <cmath>

namespace {

// A normalised Gaussian of kSharpnessSigma, cut at three sigma.
std::vector<double> GaussianKernel()
{
    const int radius = static_cast<int>(std::ceil(3.0 * kSharpnessSigma));
    std::vector<double> k;
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i) {
        k.push_back(std::exp(-0.5 * i * i / (kSharpnessSigma * kSharpnessSigma)));
        sum += k.back();
    }
    for (double& v : k) {
        v /= sum;
    }
    return k;
}

// Separable blur, the edge pixel repeated beyond the border.
std::vector<double> Blur(const std::vector<float>& slice, int size)
{
    const std::vector<double> k = GaussianKernel();
    const int radius = static_cast<int>(k.size() / 2);
    std::vector<double> across(slice.size());
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double sum = 0.0;
            for (int t = -radius; t <= radius; ++t) {
                const int xs = std::clamp(x + t, 0, size - 1);
                sum += k[static_cast<size_t>(t + radius)] * slice[static_cast<size_t>(y) * size + xs];
            }
            across[static_cast<size_t>(y) * size + x] = sum;
        }
    }
    std::vector<double> out(slice.size());
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double sum = 0.0;
            for (int t = -radius; t <= radius; ++t) {
                const int ys = std::clamp(y + t, 0, size - 1);
                sum += k[static_cast<size_t>(t + radius)] * across[static_cast<size_t>(ys) * size + x];
            }
            out[static_cast<size_t>(y) * size + x] = sum;
        }
    }
    return out;
}

}  // namespace

double Sharpness(const std::vector<float>& slice, int size)
{
    if (size < 3) {
        return 0.0;
    }
    const std::vector<double> g = Blur(slice, size);
    const double middle = (size - 1) * 0.5;
    const double radius = middle - 1.0;  // both neighbours stay inside the slice
    double sum = 0.0;
    long long count = 0;
    for (int y = 0; y + 1 < size; ++y) {
        const double* row = g.data() + static_cast<size_t>(y) * size;
        const double* below = row + size;
        const double dy = y - middle;
        for (int x = 0; x + 1 < size; ++x) {
            const double dx = x - middle;
            if (dx * dx + dy * dy > radius * radius) {
                continue;
            }
            sum += std::fabs(row[x + 1] - row[x]) + std::fabs(below[x] - row[x]);
            ++count;
        }
    }
    return count > 0 ? sum / static_cast<double>(count) : 0.0;
}
