/*
 * The shared plumbing of every sinoview command lives here: options are registered on a CLI11
 * subcommand, checked before any file is read, and then used to load the sinogram, optionally
 * remove its rings or zero its non-finite values, choose a rotation centre and name or write
 * outputs. A command calls CheckInputOptions first, since it makes --output-dir, then LoadInput,
 * then the cleaning steps, then ChooseCentre, because LayerOf points into the rows those steps
 * change. Every failure goes through Fail, which prints "sinoview: " and returns kViewBadOptions
 * or kViewFailed, so callers only pass the status on.
 */
#include "apps/sinoview/view_input.h"

#include "cli/ring_command_line.h"
#include "core/real_number.h"
#include "safety/output_directory.h"
#include "imageio/png_writer.h"
#include "recon/rings/remove_rings.h"
#include "imageio/tiff_writer.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

// With %g, at most six significant digits are kept, so 360 prints as "360" and 0.1234567 as
// "0.123457"; 64 bytes hold any double in this form.
std::string FormatNumber(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The options are bound by reference, so `options` must outlive parsing; CLI11 writes into its
// fields when the command line is parsed.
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
    // The returned option pointer is kept so that LoadInput can tell a given --arc from the
    // default, which capture_default_str only shows in the help.
    options.arc_option = command->add_option("--arc", options.arc,
                        "degrees covered: projection k of n lies at k * arc / n")
        ->capture_default_str();
    if (with_centre) {
        command->add_option("--centre,--center", options.centre,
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

void AddRingsOption(CLI::App* command, InputOptions& options)
{
    AddRingOptions(*command, options.rings);
}

void AddOutputDirOption(CLI::App* command, InputOptions& options)
{
    command->add_option("--output-dir", options.output_dir,
                        "a directory for the outputs named by default (beside FILE otherwise), "
                        "made with its parents when missing; -o names a file exactly");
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
    // Written as a negated conjunction so that NaN fails too: 0 and 360.5 are refused, 360 passes.
    if (!(options.arc > 0.0 && options.arc <= 360.0)) {
        return Fail(kViewBadOptions, "--arc takes degrees above 0 and at most 360, not " +
                                         FormatNumber(options.arc));
    }
    // Made when missing, with its parents; said on standard output, where
    // the pictures are named.
    bool created = false;
    // The refusal decides the status: a bad option value gives 2, a failure of the file system
    // gives 1.
    if (DirectoryRefusal refusal; !MakeOutputDirectory(options.output_dir, created, refusal)) {
        return Fail(refusal.bad_option ? kViewBadOptions : kViewFailed, refusal.message);
    }
    if (created) {
        std::printf("created %s\n", options.output_dir.c_str());
    }
    // The directory is checked again after the attempt to make it; the ENOENT text is appended
    // only when nothing exists at the path, so a plain file there gets just "is not a directory";
    // `ec` keeps the filesystem calls from throwing.
    if (std::error_code ec; !options.output_dir.empty() && !fs::is_directory(options.output_dir, ec)) {
        return Fail(kViewBadOptions, "--output-dir " + options.output_dir + " is not a directory" +
                                         (fs::exists(options.output_dir, ec)
                                              ? std::string()
                                              : std::string(": ") + std::strerror(ENOENT)));
    }
    if (std::string message; !CheckRingOptions(options.rings, message)) {
        return Fail(kViewBadOptions, message);
    }
    // --range is parsed only when the caller asks for a range; "0.1:2" gives low 0.1 and high 2,
    // while "2:2" and "5" are refused, the first by low < high and the second for having no colon.
    if (range != nullptr && !options.range.empty()) {
        const size_t colon = options.range.find(':');
        double low = 0.0;
        double high = 0.0;
        if (colon == std::string::npos || !ParseRealNumber(options.range.substr(0, colon), low) ||
            !ParseRealNumber(options.range.substr(colon + 1), high) || !(low < high)) {
            return Fail(kViewBadOptions,
                        "--range takes LO:HI, two finite numbers with LO < HI, not '" +
                            options.range + "'");
        }
        *range = {low, high};
    }
    return kViewDone;
}

int LoadInput(const InputOptions& options, SinogramInput& input)
{
    SinogramInputOptions read;
    read.width = options.width;
    read.layer = options.layer;
    // An arc of 0 tells the loader that --arc was not given, so the default held in options.arc is
    // not forwarded and the file's own arc can apply.
    read.arc_degrees =
        options.arc_option != nullptr && options.arc_option->count() > 0 ? options.arc : 0.0;
    std::string error;
    // kNone maps to 0 and kOption to 2; kRead, and any value the switch does not list, falls
    // through to status 1.
    switch (LoadSinogramInput(options.file, read, input, error)) {
    case SinogramInputFault::kNone:
        return kViewDone;
    case SinogramInputFault::kOption:
        return Fail(kViewBadOptions, error);
    case SinogramInputFault::kRead:
        break;
    }
    return Fail(kViewFailed, error);
}

void CleanRings(const InputOptions& options, SinogramInput& input)
{
    // Without --rings the rows are left untouched, so no workspace is made.
    if (!options.rings.enabled) {
        return;
    }
    RingWorkspace workspace;
    const SinogramGeometry& g = input.geometry;
    // The rows are passed as g.shots rows of g.width values each and are changed in place; the
    // workspace is freed on return.
    const RingReport report =
        RemoveRings(input.rows.data(), g.shots, g.width, options.rings, workspace);
    if (report.nonfinite_columns > 0) {
        Warn(input.file + ": " + std::to_string(report.nonfinite_columns) +
             " columns with non-finite values filled from their neighbours");
    }
}

void ZeroNonFinite(SinogramInput& input)
{
    // This calls the overload that takes the rows, not this function, and warns only when at least
    // one value was replaced.
    if (const long long count = ZeroNonFinite(input.rows); count > 0) {
        Warn(input.file + ": " + std::to_string(count) + " non-finite values taken as 0");
    }
}

// Only the pointer to the rows is copied, not the values, so the returned layer is valid just
// while `input` is alive and its rows are not resized.
LayerSinogram LayerOf(const SinogramInput& input)
{
    const SinogramGeometry& g = input.geometry;
    LayerSinogram layer;
    layer.file = input.file;
    layer.rows = input.rows.data();
    layer.width = g.width;
    layer.shots = g.shots;
    layer.arc_degrees = input.arc_degrees;
    layer.has_centre = g.has_centre;
    layer.centre = g.centre;
    layer.centre_source = g.centre_source;
    layer.source = g.source;
    return layer;
}

int CentreStatus(CentreFault fault, const std::string& error)
{
    // kNone maps to 0 and kOption to 2; kData, and any unlisted value, falls through to 1, with
    // the message printed first.
    switch (fault) {
    case CentreFault::kNone:
        return kViewDone;
    case CentreFault::kOption:
        return Fail(kViewBadOptions, error);
    case CentreFault::kData:
        break;
    }
    return Fail(kViewFailed, error);
}

int ChooseCentre(const InputOptions& options, const SinogramInput& input, double& centre)
{
    std::vector<std::string> warnings;
    std::string error;
    const CentreFault fault =
        ChooseLayerCentre(options.centre, "--centre", LayerOf(input), centre, warnings, error);
    // The warnings are printed with the plain "sinoview: " prefix rather than Warn's, and before
    // the fault's own message.
    for (const std::string& w : warnings) {
        std::fprintf(stderr, "sinoview: %s\n", w.c_str());
    }
    return CentreStatus(fault, error);
}

// For example, "data/s0012.sin" with suffix "_slice.png" gives "data/s0012_slice.png", and
// "scan.h5" with --layer 7 gives "scan_0007_slice.png". Any other extension stays, so "a.dat"
// gives "a.dat_slice.png". A FILE with no folder has an empty parent, which leaves just the name,
// relative to the working directory.
std::string DefaultOutput(const InputOptions& options, const std::string& suffix)
{
    fs::path p(options.file);
    const std::string extension = p.extension().string();
    const bool layers = extension == ".h5" || extension == ".hdf5";
    if (layers || extension == ".sin" || extension == ".tif" || extension == ".tiff") {
        p.replace_extension();
    }
    std::string name = p.filename().string();
    if (layers && options.layer >= 0) {
        char layer[32];
        // %04d pads to at least four digits; layer 12345 gives "_12345". Only HDF5 names get the
        // layer, since only they hold layers.
        std::snprintf(layer, sizeof layer, "_%04d", options.layer);
        name += layer;
    }
    const fs::path folder = options.output_dir.empty() ? p.parent_path() : fs::path(options.output_dir);
    return (folder / (name + suffix)).string();
}

bool WritePicture(const std::string& path, int width, int height, const std::vector<uint8_t>& grey,
                  std::string& error)
{
    // The result and the error text come straight from the PNG writer.
    return WriteGreyPng(path, width, height, grey, error);
}

bool WriteSliceTiff(const std::string& path, const std::vector<float>& slice, int size,
                    const std::string& description, std::string& error, double pixel_size_um)
{
    FloatTiffWriter writer;
    // The steps are chained with &&, so the first step that fails leaves its message in `error`
    // and the later steps are skipped; `slice` must hold size x size values, written as `size`
    // rows.
    return writer.Open(path, size, size, error, description, pixel_size_um) && writer.WriteRows(slice.data(), size, error) &&
           writer.Close(error);
}
