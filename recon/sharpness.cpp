/*
 * Scores a square slice of size x size values. Blur copies it to doubles and runs BlurPass twice
 * with one normalised Gaussian kernel, first along each row (step 1) and then along each column
 * (step size). Sharpness then averages the blurred slice's forward differences to the right and
 * below over the pixels inside the disc.
 */
#include "recon/sharpness.h"

#include <algorithm>
#include <cmath>

namespace {

// A normalised Gaussian of kSharpnessSigma, cut at three sigma.
std::vector<double> GaussianKernel()
{
    // For kSharpnessSigma 2 the radius is 6, a kernel of 13 taps; dividing by their sum keeps a
    // level slice level despite the cut.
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

// One pass of the blur along lines of `size` values `step` apart, lines
// `line_step` apart; the edge value repeated beyond the border.
void BlurPass(const std::vector<double>& k, const double* in, double* out, int size, int step,
              int line_step)
{
    const int radius = static_cast<int>(k.size() / 2);
    for (int line = 0; line < size; ++line) {
        const double* src = in + static_cast<size_t>(line) * line_step;
        double* dst = out + static_cast<size_t>(line) * line_step;
        for (int i = 0; i < size; ++i) {
            double sum = 0.0;
            for (int t = -radius; t <= radius; ++t) {
                // Clamping the index repeats the border value, so the edges keep the slice's level
                // instead of fading toward 0.
                const int j = std::clamp(i + t, 0, size - 1);
                sum += k[static_cast<size_t>(t + radius)] * src[static_cast<size_t>(j) * step];
            }
            dst[static_cast<size_t>(i) * step] = sum;
        }
    }
}

// Separable Gaussian blur: along rows, then along columns.
std::vector<double> Blur(const std::vector<float>& slice, int size)
{
    const std::vector<double> k = GaussianKernel();
    const std::vector<double> in(slice.begin(), slice.end());
    std::vector<double> across(slice.size());
    std::vector<double> out(slice.size());
    BlurPass(k, in.data(), across.data(), size, 1, size);
    BlurPass(k, across.data(), out.data(), size, size, 1);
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
    // For size 9 the middle is 4 and the radius 3, so the disc's pixels run from 1 to 7 and their
    // right and lower neighbours reach at most 8.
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
