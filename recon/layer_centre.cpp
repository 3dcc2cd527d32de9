#include "recon/layer_centre.h"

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
    const CentreFault fault = FindCentre(finder, input.rows.data(), estimate, error);
    if (fault != CentreFault::kNone) {
        error = input.file + ": " + error;
    }
    return fault;
}

CentreFault FindCentre(CentreFinder& finder, const double* rows, CentreEstimate& estimate,
                       std::string& error)
{
    estimate = finder.Find(rows);
    if (estimate.flat) {
        error = "flat sinogram: every centre fits alike, so there is no centre to estimate";
        return CentreFault::kData;
    }
    return CentreFault::kNone;
}

bool CentreOnRow(double centre, int width, const std::string& from, std::string& error)
{
    if (!(centre < 0.0 || centre > width - 1)) {
        return true;
    }
    error = "the centre " + Number(centre) + " (" + from + ") lies off the row of " +
            std::to_string(width) + " pixels (0 to " + std::to_string(width - 1) + ")";
    return false;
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
    if (!CentreOnRow(centre, g.width, given.empty() ? g.centre_source : option, error)) {
        error += given.empty() ? "; give it with " + option + " C" : "";
        return given.empty() ? CentreFault::kData : CentreFault::kOption;
    }
    return CentreFault::kNone;
}
