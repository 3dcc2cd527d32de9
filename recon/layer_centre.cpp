#include "layer_centre.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

bool ParsePixels(const std::string& text, double& value)
{
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) {
        return false;
    }
    value = v;
    return true;
}

std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

CentreFault RefineLayerCentre(const SinogramInput& input, const CentreRange& range,
                              CentreFinder& finder, CentreEstimate& estimate, std::string& error)
{
    const SinogramGeometry& g = input.geometry;
    if (!finder.Prepare(g.width, g.shots, input.arc_degrees, range, error)) {
        error = input.file + ": " + error;
        return CentreFault::kOption;
    }
    estimate = finder.Find(input.rows.data());
    if (estimate.flat) {
        error = input.file + ": flat sinogram: every centre fits alike, so there is no centre "
                             "to estimate";
        return CentreFault::kData;
    }
    return CentreFault::kNone;
}

CentreFault ChooseLayerCentre(const std::string& given, const std::string& option,
                              const SinogramInput& input, double& centre,
                              std::vector<std::string>& warnings, std::string& error)
{
    const SinogramGeometry& g = input.geometry;
    if (given == "refined") {
        CentreFinder finder;
        CentreEstimate e;
        const CentreFault fault =
            RefineLayerCentre(input, DefaultCentreRange(g.width), finder, e, error);
        if (fault != CentreFault::kNone) {
            return fault;
        }
        warnings.insert(warnings.end(), e.warnings.begin(), e.warnings.end());
        centre = e.centre;
    } else if (!given.empty()) {
        if (!ParsePixels(given, centre)) {
            error = option + " takes a position in pixels, not '" + given + "'";
            return CentreFault::kOption;
        }
    } else if (g.has_centre) {
        centre = g.centre;
    } else {
        error = "no rotation centre for " + input.file + " (" +
                (g.source == "--width" ? std::string("no summary")
                                       : g.source + " has no line 4") +
                "); give it with " + option + " C";
        return CentreFault::kData;
    }
    if (centre < 0.0 || centre > g.width - 1) {
        const std::string from = given.empty() ? g.centre_source : option;
        error = "the centre " + Number(centre) + " (" + from + ") lies off the row of " +
                std::to_string(g.width) + " pixels (0 to " + std::to_string(g.width - 1) + ")" +
                (given.empty() ? "; give it with " + option + " C" : "");
        return given.empty() ? CentreFault::kData : CentreFault::kOption;
    }
    return CentreFault::kNone;
}
