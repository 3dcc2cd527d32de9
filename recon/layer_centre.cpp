/*
 * Picks the rotation centre for one layer and checks it. ChooseLayerCentre takes a parsed number,
 * a refined estimate or the centre the file records, then CentreOnRow rejects any centre off the
 * row. RefineLayerCentre prepares the finder and then runs FindCentre, prefixing any message with
 * the file name.
 */
#include "recon/layer_centre.h"

#include <cstdio>

#include "core/real_number.h"

namespace {

// "%g" keeps six significant digits, so a centre of 1234.5678 reads 1234.57 in messages.
std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

CentreFault RefineLayerCentre(const LayerSinogram& input, const CentreRange& range,
                              CentreFinder& finder, CentreEstimate& estimate, std::string& error)
{
    // A finder that cannot be prepared means the geometry does not suit the estimate, which counts
    // as an option fault, not a data fault.
    if (!finder.Prepare(input.width, input.shots, input.arc_degrees, range, error)) {
        error = input.file + ": " + error;
        return CentreFault::kOption;
    }
    const CentreFault fault = FindCentre(finder, input.rows, estimate, error);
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
    // The ends are included: for width 100, centres 0 and 99 pass, while 99.5 and -0.5 fail.
    if (!(centre < 0.0 || centre > width - 1)) {
        return true;
    }
    error = "the centre " + Number(centre) + " (" + from + ") lies off the row of " +
            std::to_string(width) + " pixels (0 to " + std::to_string(width - 1) + ")";
    return false;
}

CentreFault ChooseLayerCentre(const std::string& given, const std::string& option,
                              const LayerSinogram& input, double& centre,
                              std::vector<std::string>& warnings, std::string& error)
{
    // "refined" is tested before parsing, so the word never reaches ParseRealNumber.
    if (given == "refined") {
        CentreFinder finder;
        CentreEstimate e;
        const CentreFault fault =
            RefineLayerCentre(input, DefaultCentreRange(input.width), finder, e, error);
        if (fault != CentreFault::kNone) {
            return fault;
        }
        warnings.insert(warnings.end(), e.warnings.begin(), e.warnings.end());
        centre = e.centre;
    } else if (!given.empty()) {
        if (!ParseRealNumber(given, centre)) {
            error = option + " takes a position in pixels, not '" + given + "'";
            return CentreFault::kOption;
        }
    } else if (input.has_centre) {
        centre = input.centre;
    } else {
        error = "no rotation centre for " + input.file + " (" +
                (input.source == "--width" ? std::string("no summary")
                                           : input.source + " has no line 4") +
                "); give it with " + option + " C";
        return CentreFault::kData;
    }
    // A centre from the file names its centre_source and is a data fault. A given centre,
    // "refined" included, names the option and is an option fault.
    if (!CentreOnRow(centre, input.width, given.empty() ? input.centre_source : option, error)) {
        error += given.empty() ? "; give it with " + option + " C" : "";
        return given.empty() ? CentreFault::kData : CentreFault::kOption;
    }
    return CentreFault::kNone;
}
