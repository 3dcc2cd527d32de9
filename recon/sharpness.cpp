#include "sharpness.h"

#include <cmath>

double Sharpness(const std::vector<float>& slice, int size)
{
    if (size < 3) {
        return 0.0;
    }
    const double middle = (size - 1) * 0.5;
    const double radius = middle - 1.0;  // both neighbours stay inside the slice
    double sum = 0.0;
    long long count = 0;
    for (int y = 0; y + 1 < size; ++y) {
        const float* row = slice.data() + static_cast<size_t>(y) * size;
        const float* below = row + size;
        const double dy = y - middle;
        for (int x = 0; x + 1 < size; ++x) {
            const double dx = x - middle;
            if (dx * dx + dy * dy > radius * radius) {
                continue;
            }
            sum += std::fabs(static_cast<double>(row[x + 1]) - row[x]) +
                   std::fabs(static_cast<double>(below[x]) - row[x]);
            ++count;
        }
    }
    return count > 0 ? sum / static_cast<double>(count) : 0.0;
}
