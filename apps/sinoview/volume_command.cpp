// sinoview volume: the three orthogonal planes through a reconstructed
// volume (sinorecon's TIFF stack or HDF5 file) in one picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>

#include "imageio/cairo_handles.h"
#include "apps/sinoview/commands.h"
#include "imageio/labelled_panels.h"
#include "apps/sinoview/view_input.h"
#include "apps/sinoview/view_output.h"
#include "imageio/volume_picture.h"
#include "imageio/volume_planes.h"

namespace {

namespace fs = std::filesystem;

// Only the file, output_dir, range and sync fields of the shared options are bound by this
// command; the rest keep their defaults.
struct VolumeOptions {
    InputOptions input;  // file: the volume; output_dir, range, sync
    std::string at;      // --at Z,Y,X; empty: the middle
    std::string out;
};

// --at as three whole numbers; false for anything else.
bool ParsePoint(const std::string& text, VolumePoint& point)
{
    // At most nine digits each keeps std::stoi within int, since 999999999 is below 2^31 - 1;
    // signs and spaces are refused, while leading zeros are read ("007" is 7).
    const std::regex three(R"((\d{1,9}),(\d{1,9}),(\d{1,9}))");
    std::smatch m;
    if (!std::regex_match(text, m, three)) {
        return false;
    }
    // Stored in the order z, y, x, as --at gives them.
    point = {std::stoi(m[1].str()), std::stoi(m[2].str()), std::stoi(m[3].str())};
    return true;
}

// The picture's default name: the HDF5 file's name less its extension, or
// the stack directory's name, then _planes.png, beside it or in
// --output-dir. No other command's default name ends in _planes.png.
std::string DefaultName(const VolumeOptions& o, const VolumeSource& source)
{
    // lexically_normal turns "rec/./" into "rec/", whose empty filename makes the parent be taken.
    fs::path p = fs::path(source.path).lexically_normal();
    if (!p.has_filename()) {
        p = p.parent_path();  // "rec/" is "rec"
    }
    // A source of "." or ".." has no useful name, so it is made absolute: in /data/scan, "."
    // becomes "/data/scan", giving "scan_planes.png" in /data.
    if (p.filename() == "." || p.filename() == "..") {
        p = fs::absolute(p).lexically_normal();
        p = p.has_filename() ? p : p.parent_path();
    }
    const std::string extension = p.extension().string();
    // Only an HDF5 source loses its extension, so "volume.h5" gives "volume_planes.png", while a
    // stack directory keeps its whole name.
    if (source.hdf5 && (extension == ".h5" || extension == ".hdf5")) {
        p.replace_extension();
    }
    // A relative "volume.h5" has an empty parent, so the picture is named relative to the working
    // directory.
    const fs::path folder = o.input.output_dir.empty() ? p.parent_path() : fs::path(o.input.output_dir);
    return (folder / (p.filename().string() + "_planes.png")).string();
}

// The middle without --at; 2 after printing why for an --at (already in
// `at`) outside the volume.
int ChoosePoint(const VolumeOptions& o, const VolumeSource& source, VolumePoint& at)
{
    // An --at was already parsed by RunVolume into `at`, so only its bounds are left to check.
    if (o.at.empty()) {
        at = VolumeMiddle(source);
        return kViewDone;
    }
    // Each slice is source.size by source.size pixels, so y and x share one bound, while z runs
    // over the Depth() slices.
    if (!WithinVolume(source, at)) {
        return Fail(kViewBadOptions,
                    "--at " + o.at + " lies outside the volume: z is 0 to " +
                        std::to_string(source.Depth() - 1) + ", y and x 0 to " +
                        std::to_string(source.size - 1));
    }
    return kViewDone;
}

// The planes and their contrast: --range, else the percentiles of the
// pixels inside the inscribed circle; non-finite values are said.
GreyRange PlanesRange(const VolumeOptions& o, const GreyRange& given, const VolumePlanes& planes)
{
    long long nonfinite = 0;
    // The contrast comes from the pixels inside the circle, but the warning below counts the
    // non-finite values in every pixel of the three planes, since all of them are drawn.
    const GreyRange range = PictureRange(o.input, given, InsideCircle(planes), nonfinite);
    long long drawn_black = 0;
    for (const std::vector<float>* plane : {&planes.axial, &planes.across_y, &planes.across_x}) {
        drawn_black += std::count_if(plane->begin(), plane->end(),
                                     [](float v) { return !std::isfinite(v); });
    }
    if (drawn_black > 0) {
        Warn(o.input.file + ": " + std::to_string(drawn_black) + " non-finite values drawn black");
    }
    return range;
}

// Reads the planes through `at`, draws them to `path`; 0, or 1 after printing why.
int DrawPlanes(const VolumeOptions& o, const VolumeSource& source, const VolumePoint& at,
               GreyRange& range, const std::string& path)
{
    VolumePlanes planes;
    std::string error;
    if (!ReadVolumePlanes(source, at, planes, error)) {
        return Fail(kViewFailed, error);
    }
    // `range` is replaced by the one used, so RunVolume's closing message prints the real black
    // and white levels.
    range = PlanesRange(o, range, planes);
    const bool drawn = WriteLabelledPanels(path, VolumePanels(planes, source.layers, range), error,
                                           VolumeArrangement(planes));
    // The caches are released whether or not the drawing succeeded, before the status is decided.
    ReleaseDrawingCaches();  // the only picture of the run
    return drawn ? kViewDone : Fail(kViewFailed, error);
}

int RunVolume(const VolumeOptions& o, TemporaryFiles& temporaries)
{
    GreyRange range;
    VolumePoint at;
    // --at is parsed first, so a malformed value is refused before CheckInputOptions can make
    // --output-dir.
    if (!o.at.empty() && !ParsePoint(o.at, at)) {
        return Fail(kViewBadOptions, "--at takes Z,Y,X, three whole numbers (the slice, the row "
                                     "and the column), not '" + o.at + "'");
    }
    if (const int status = CheckInputOptions(o.input, &range); status != kViewDone) {
        return status;
    }
    VolumeSource source;
    RunInputs inputs;
    // Opening the volume records the files it reads in `inputs`, which Claim then checks the
    // outputs against.
    if (std::string error; !OpenVolume(o.input.file, source, &inputs, error)) {
        return Fail(kViewFailed, error);
    }
    if (const int status = ChoosePoint(o, source, at); status != kViewDone) {
        return status;
    }
    // One output, named "-o" in messages and not a directory; without -o its name comes from the
    // volume just opened.
    const std::vector<ViewOutput> outputs = {{o.out.empty() ? DefaultName(o, source) : o.out, "-o"}};
    if (const int status = ViewOutputs::CheckPlaces(outputs); status != kViewDone) {
        return status;
    }
    ViewOutputs written(temporaries, o.input.sync);
    std::vector<std::string> parts;
    if (const int status = written.Claim(outputs, inputs, parts); status != kViewDone) {
        return status;
    }
    // The picture is written under its temporary name, parts[0]; an early return here skips
    // Commit, so the output is not put in place.
    if (const int status = DrawPlanes(o, source, at, range, parts[0]); status != kViewDone) {
        return status;
    }
    if (const int status = written.Commit(); status != kViewDone) {
        return status;
    }
    // source.layers maps the slice index z to its layer number; the line is printed only after the
    // picture is in place.
    std::printf("%s: planes z = %d (layer %d), y = %d, x = %d of %d slices of %d x %d, black at "
                "%g, white at %g\n",
                outputs[0].path.c_str(), at.z, source.layers[static_cast<size_t>(at.z)], at.y, at.x,
                source.Depth(), source.size, source.size, range.low, range.high);
    return kViewDone;
}

}  // namespace

ViewCommand AddVolumeCommand(CLI::App& app, TemporaryFiles& temporaries)
{
    // The options live in a shared_ptr that the runner captures, so the fields CLI11 writes during
    // parsing outlive this function.
    auto o = std::make_shared<VolumeOptions>();
    CLI::App* c = app.add_subcommand(
        "volume", "Draw the three orthogonal planes through a volume of sinorecon in one "
                  "picture: the slice z, and the plane of row y and the plane of column x across "
                  "the slices (stacked right of the slice, stretched to fill its height, when the "
                  "volume has few slices; else side by side), with one contrast taken inside the slices' inscribed "
                  "circle.");
    c->add_option("VOLUME", o->input.file,
                  "sinorecon's HDF5 file (volume.h5, a merged file or a part), or the directory "
                  "of its slices recon_NNNN.tif (rec/, or a directory holding rec/)")
        ->required();
    c->add_option("--at", o->at,
                  "Z,Y,X: the slice (its index in the volume, from 0), row and column the "
                  "planes go through (default: the middle slice and the centre pixel N/2, N/2)");
    c->add_option("-o,--output", o->out,
                  "PNG file to write (default: the HDF5 file's name without .h5, or the "
                  "directory's name, plus _planes.png, beside it)");
    c->add_option("--range", o->input.range,
                  "LO:HI values drawn black and white (default: the 0.5 and 99.5 percentiles of "
                  "the pixels inside the inscribed circle)");
    AddSyncOption(c, o->input);
    AddOutputDirOption(c, o->input);
    // `temporaries` is captured by reference and must outlive the returned runner.
    return {c, [o, &temporaries] { return RunVolume(*o, temporaries); }};
}
