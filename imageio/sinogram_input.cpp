#include "sinogram_input.h"

#include <cmath>
#include <cstdio>

namespace {

std::string Degrees(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

SinogramInputFault LoadSinogramInput(const std::string& file, const SinogramInputOptions& options,
                                     SinogramInput& input, std::string& error)
{
    SinogramReadOptions read;
    read.width = options.width;
    read.layer = options.layer;
    read.inputs = &input.inputs;
    input.file = file;
    if (!ReadSinogram(file, read, input.rows, input.geometry, error)) {
        return SinogramInputFault::kRead;
    }
    const SinogramGeometry& g = input.geometry;
    if (options.arc_degrees > 0.0 && g.has_arc && options.arc_degrees != g.arc_degrees) {
        error = "--arc " + Degrees(options.arc_degrees) + " disagrees with " + file +
                ", whose angles span " + Degrees(g.arc_degrees) + " degrees; leave --arc out";
        return SinogramInputFault::kOption;
    }
    input.arc_degrees = options.arc_degrees > 0.0 ? options.arc_degrees
                        : g.has_arc               ? g.arc_degrees
                                                  : kDefaultArcDegrees;
    return SinogramInputFault::kNone;
}

long long ZeroNonFinite(std::vector<double>& rows)
{
    long long count = 0;
    for (double& v : rows) {
        if (!std::isfinite(v)) {
            v = 0.0;
            ++count;
        }
    }
    return count;
}
