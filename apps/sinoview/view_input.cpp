#include "view_input.h"

#include "png_writer.h"
#include "tiff_writer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool ParseReal(const std::string& text, double& value)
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

}  // namespace

std::string FormatNumber(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

void AddInputOptions(CLI::App* command, InputOptions& options, bool with_centre, bool with_range)
{
    command->add_option("FILE", options.file,
                        "sinogram file: s%04d.sin, s%04d.tif, or an HDF5 file of sinobatch")
        ->required();
    command->add_option("--layer", options.layer,
                        "the layer to read from an HDF5 file (as in /process/sinobatch/layer)")
        ->check(CLI::NonNegativeNumber);
    command->add_option("--width", options.width,
                        "pixels per row, when no summary (s%04d.tmp, sino.tmp) describes FILE")
        ->check(CLI::Range(1, kMaxSinogramWidth));
    command->add_option("--arc", options.arc,
                        "degrees covered: projection k of n lies at k * arc / n")
        ->capture_default_str();
    if (with_centre) {
        command->add_option("--centre", options.centre,
                            "rotation centre in pixels, fractions honoured, or 'refined' for "
                            "the estimate of 'sinoview centre' (default: line 4 of the "
                            "summary); for centres, the middle of the default range");
    }
    if (with_range) {
        command->add_option("--range", options.range,
                            "LO:HI values drawn black and white (default: the 0.5 and 99.5 "
                            "percentiles of the finite values)");
    }
}

void AddSyncOption(CLI::App* command, InputOptions& options)
{
    command->add_flag("--sync", options.sync,
                      "flush every output to the disk before it takes its name, and its "
                      "directory after, so that a power cut leaves the earlier file or the new "
                      "one, whole");
}

int Fail(int status, const std::string& message)
{
    std::fprintf(stderr, "sinoview: %s\n", message.c_str());
    return status;
}

void Warn(const std::string& message)
{
    std::fprintf(stderr, "sinoview: warning: %s\n", message.c_str());
}

int CheckInputOptions(const InputOptions& options, GreyRange* range)
{
    if (!(options.arc > 0.0 && options.arc <= 360.0)) {
        return Fail(kViewBadOptions, "--arc takes degrees above 0 and at most 360, not " +
                                         FormatNumber(options.arc));
    }
    if (range != nullptr && !options.range.empty()) {
        const size_t colon = options.range.find(':');
        double low = 0.0;
        double high = 0.0;
        if (colon == std::string::npos || !ParseReal(options.range.substr(0, colon), low) ||
            !ParseReal(options.range.substr(colon + 1), high) || !(low < high)) {
            return Fail(kViewBadOptions,
                        "--range takes LO:HI, two finite numbers with LO < HI, not '" +
                            options.range + "'");
        }
        *range = {low, high};
    }
    return kViewDone;
}

bool LoadInput(const InputOptions& options, ViewInput& input)
{
    SinogramReadOptions read;
    read.width = options.width;
    read.layer = options.layer;
    read.inputs = &input.inputs;
    std::string error;
    input.file = options.file;
    if (!ReadSinogram(options.file, read, input.rows, input.geometry, error)) {
        Fail(kViewFailed, error);
        return false;
    }
    return true;
}

void ZeroNonFinite(ViewInput& input)
{
    long long count = 0;
    for (double& v : input.rows) {
        if (!std::isfinite(v)) {
            v = 0.0;
            ++count;
        }
    }
    if (count > 0) {
        Warn(input.file + ": " + std::to_string(count) + " non-finite values taken as 0");
    }
}

int ChooseCentre(const InputOptions& options, const ViewInput& input, double& centre)
{
    const SinogramGeometry& g = input.geometry;
    if (options.centre == "refined") {
        CentreFinder finder;
        CentreEstimate e;
        if (const int status = RefineCentre(input, options.arc, DefaultCentreRange(g.width), finder, e);
            status != kViewDone) {
            return status;
        }
        for (const std::string& w : e.warnings) {
            std::fprintf(stderr, "sinoview: %s\n", w.c_str());
        }
        centre = e.centre;
    } else if (!options.centre.empty()) {
        if (!ParseReal(options.centre, centre)) {
            return Fail(kViewBadOptions,
                        "--centre takes a position in pixels, not '" + options.centre + "'");
        }
    } else if (g.has_centre) {
        centre = g.centre;
    } else {
        return Fail(kViewFailed, "no rotation centre for " + input.file + " (" +
                                     (g.source == "--width" ? std::string("no summary")
                                                            : g.source + " has no line 4") +
                                     "); give it with --centre C");
    }
    // A centre off the row (such as the -1 of a failed estimate) makes no slice.
    if (centre < 0.0 || centre > g.width - 1) {
        const std::string from = options.centre.empty() ? g.centre_source : "--centre";
        return Fail(options.centre.empty() ? kViewFailed : kViewBadOptions,
                    "the centre " + FormatNumber(centre) + " (" + from + ") lies off the row of " +
                        std::to_string(g.width) + " pixels (0 to " + std::to_string(g.width - 1) +
                        ")" + (options.centre.empty() ? "; give it with --centre C" : ""));
    }
    return kViewDone;
}

std::string BesideInput(const std::string& input, const std::string& suffix)
{
    fs::path p(input);
    if (p.extension() == ".sin") {
        p.replace_extension();
    }
    return p.string() + suffix;
}

bool WritePicture(const std::string& path, int width, int height, const std::vector<uint8_t>& grey,
                  std::string& error)
{
    return WriteGreyPng(path, width, height, grey, error);
}

bool WriteSliceTiff(const std::string& path, const std::vector<float>& slice, int size,
                    std::string& error)
{
    FloatTiffWriter writer;
    return writer.Open(path, size, size, error) && writer.WriteRows(slice.data(), size, error) &&
           writer.Close(error);
}
