// Analytic sinograms of discs for the reconstruction and stripe tests, and
// noise that is the same on every machine.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "recon/projection_angles.h"

struct Disc {
    double x, y;    // centre, pixels from the rotation axis (slice convention)
    double radius;  // pixels
    double mu;      // attenuation per pixel
};

// Exact line integrals of the discs: detector pixel i at position i, the axis
// at `centre`, projection k at angle k * arc_degrees / shots degrees.
inline std::vector<double> DiscSinogram(const std::vector<Disc>& discs, int width, int shots,
                                        double centre, double arc_degrees = 180.0)
{
    const std::vector<double> angles = ProjectionAngles(shots, arc_degrees);
    std::vector<double> rows(static_cast<size_t>(width) * shots, 0.0);
    for (int k = 0; k < shots; ++k) {
        const double c = std::cos(angles[static_cast<size_t>(k)]);
        const double s = std::sin(angles[static_cast<size_t>(k)]);
        for (int i = 0; i < width; ++i) {
            double sum = 0.0;
            for (const Disc& d : discs) {
                const double t = i - (centre + d.x * c + d.y * s);
                const double r2 = d.radius * d.radius - t * t;
                sum += r2 > 0.0 ? 2.0 * d.mu * std::sqrt(r2) : 0.0;
            }
            rows[static_cast<size_t>(k) * width + i] = sum;
        }
    }
    return rows;
}

// Adds Gaussian-like noise of deviation `sigma` (a sum of twelve uniforms
// from splitmix64, `seed`) to every value.
inline void AddNoise(std::vector<double>& rows, double sigma, uint64_t seed)
{
    uint64_t state = seed;
    auto uniform = [&state] {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    };
    for (double& v : rows) {
        double s = -6.0;
        for (int k = 0; k < 12; ++k) {
            s += uniform();
        }
        v += sigma * s;
    }
}
