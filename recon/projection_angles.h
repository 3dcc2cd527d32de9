// Where each projection of a parallel-beam sinogram was taken.
#pragma once

#include <vector>

// Angles in radians: projection k of `shots` lies at k * arc_degrees / shots
// degrees, so a 180-degree scan never repeats its first view.
std::vector<double> ProjectionAngles(int shots, double arc_degrees);
