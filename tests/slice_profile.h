// Where a profile through a slice crosses a level: the edge of a
// reconstructed shape, to sub-pixel precision.
#pragma once

#include <vector>

// Where `profile` first crosses `level` going from index `from` in
// direction `step` (+1 or -1): linear interpolation between samples, or
// -1e9 when it never does.
inline double Crossing(const std::vector<float>& profile, int from, int step, double level)
{
    for (int i = from; i + step >= 0 && i + step < static_cast<int>(profile.size()); i += step) {
        const double a = profile[static_cast<size_t>(i)];
        const double b = profile[static_cast<size_t>(i + step)];
        if ((a - level) * (b - level) <= 0.0 && a != b) {
            return i + step * (a - level) / (a - b);
        }
    }
    return -1e9;
}
