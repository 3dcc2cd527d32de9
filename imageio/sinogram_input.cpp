/*
 * Loads one sinogram for a program from its command-line options. It checks that --layer is used
 * only with an HDF5 file and reads through ReadSinogram, which records each file it uses in
 * input.inputs. It then settles the arc from --arc, the file or the default, in that order. A
 * failure is reported as a read fault or an option fault so the caller can choose its exit status.
 */
#include "imageio/sinogram_input.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

std::string Degrees(double value)
{
    char text[64];
    // %g gives the short form, e.g. "180" rather than "180.000000".
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

SinogramInputFault LoadSinogramInput(const std::string& file, const SinogramInputOptions& options,
                                     SinogramInput& input, std::string& error)
{
    const std::string extension = std::filesystem::path(file).extension().string();
    if (options.layer >= 0 && extension != ".h5" && extension != ".hdf5") {
        error = "--layer applies to HDF5 files only, not to " + file;
        return SinogramInputFault::kOption;
    }
    bool layer_refused = false;
    SinogramReadOptions read;
    read.width = options.width;
    read.layer = options.layer;
    read.layer_choice = options.layer_choice;
    read.inputs = &input.inputs;
    read.layer_refused = &layer_refused;
    input.file = file;
    if (!ReadSinogram(file, read, input.rows, input.geometry, error)) {
        // The reader sets layer_refused when a missing or unknown layer, not the file itself,
        // caused the failure.
        return layer_refused ? SinogramInputFault::kOption : SinogramInputFault::kRead;
    }
    const SinogramGeometry& g = input.geometry;
    // An --arc equal to the recorded arc is accepted; only a mismatch is refused.
    if (options.arc_degrees > 0.0 && g.has_arc && options.arc_degrees != g.arc_degrees) {
        error = "--arc " + Degrees(options.arc_degrees) + " disagrees with " + file +
                ", whose angles span " + Degrees(g.arc_degrees) + " degrees; leave --arc out";
        return SinogramInputFault::kOption;
    }
    // e.g. no --arc on a file recording 360 gives 360; on a file with no arc it gives 180.
    input.arc_degrees = options.arc_degrees > 0.0 ? options.arc_degrees
                        : g.has_arc               ? g.arc_degrees
                                                  : kDefaultArcDegrees;
    return SinogramInputFault::kNone;
}

long long ZeroNonFinite(std::vector<double>& rows)
{
    long long count = 0;
    for (double& v : rows) {
        // NaN and both infinities are replaced.
        if (!std::isfinite(v)) {
            v = 0.0;
            ++count;
        }
    }
    return count;
}
