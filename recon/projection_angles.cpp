/*
 * Spaces the shots evenly over the arc and converts each angle to radians; zero or negative shots
 * give an empty vector.
 */
#include "recon/projection_angles.h"

#include <cstddef>
#include <numbers>

std::vector<double> ProjectionAngles(int shots, double arc_degrees)
{
    std::vector<double> angles;
    angles.reserve(static_cast<size_t>(shots > 0 ? shots : 0));
    for (int k = 0; k < shots; ++k) {
        const double degrees = k * arc_degrees / shots;
        angles.push_back(degrees * std::numbers::pi / 180.0);
    }
    return angles;
}
