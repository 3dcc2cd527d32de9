// sinoview slice: one reconstruction of the sinogram at a centre.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "apps/sinoview/commands.h"
#include "recon/reconstruction.h"
#include "recon/sinogram_bin.h"
#include "apps/sinoview/view_input.h"
#include "apps/sinoview/view_output.h"
#include "apps/sinoview/view_recon.h"

namespace {

constexpr int kMaxSliceSize = 8192;

struct SliceOptions {
    InputOptions input;
    std::string out;
    std::string tiff;
    int size = 0;  // 0: the width
    double pixel_size = 0;  // micrometres per detector pixel; 0: not given
    std::string bin;  // --bin as typed
    bool bin_given = false;
    ViewReconOptions recon;
};

// The --tiff file's description; the pixel size (of the slice's pixels, --bin
// detector pixels wide) is said only when given.
std::string TiffDescription(const SliceOptions& o, const SinogramInput& input, double centre,
                            int size, int bin)
{
    std::string text = SliceDescription(input, centre, o.recon, size, o.input.rings, bin);
    if (o.pixel_size > 0) {
        char line[64];
        std::snprintf(line, sizeof line, "pixel size: %g um\n", o.pixel_size * bin);
        text += line;
    }
    return text;
}

// --bin N: the sinogram's columns averaged in groups of N (the trailing
// partial group dropped), its centre converted; the one row it holds is its
// own layer. 0, or 2 after saying what is wrong with the value.
int ParseBin(const std::string& text, bool given, int& bin)
{
    bin = 1;
    if (!given) {
        return kViewDone;
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || !ValidBin(static_cast<int>(value)) || value != static_cast<int>(value)) {
        return Fail(kViewBadOptions, "--bin takes 2 or 4, not '" + text + "'");
    }
    bin = static_cast<int>(value);
    return kViewDone;
}

// The binned sinogram of `input`, and its geometry's width.
void BinInput(SinogramInput& input, int bin)
{
    SinogramGeometry& g = input.geometry;
    std::vector<double> binned(static_cast<size_t>(BinnedWidth(g.width, bin)) *
                                   static_cast<size_t>(g.shots),
                               0.0);
    AddBinnedColumns(input.rows.data(), g.shots, g.width, bin, binned.data());
    input.rows = std::move(binned);
    g.width = BinnedWidth(g.width, bin);
}

int RunSlice(const SliceOptions& o, TemporaryFiles& temporaries)
{
    GreyRange range;
    if (const int status = CheckInputOptions(o.input, &range); status != kViewDone) {
        return status;
    }
    ReconSettings settings;
    if (const int status = CheckReconOptions(o.recon, settings); status != kViewDone) {
        return status;
    }
    int bin = 1;
    if (const int status = ParseBin(o.bin, o.bin_given, bin); status != kViewDone) {
        return status;
    }
    std::vector<ViewOutput> outputs = {
        {o.out.empty() ? DefaultOutput(o.input,
                                     o.input.rings.enabled ? "_slice_rings.png" : "_slice.png")
                       : o.out,
         "-o"}};
    if (!o.tiff.empty()) {
        outputs.push_back({o.tiff, "--tiff"});
    }
    if (const int status = ViewOutputs::CheckPlaces(outputs); status != kViewDone) {
        return status;
    }
    SinogramInput input;
    if (const int status = LoadInput(o.input, input); status != kViewDone) {
        return status;
    }
    if (const int status = CleanRings(o.input, input); status != kViewDone) {
        return status;
    }
    double centre = 0.0;
    if (const int status = ChooseCentre(o.input, input, centre); status != kViewDone) {
        return status;
    }
    ZeroNonFinite(input);
    // The centre is chosen on the full row, in its columns, as without --bin.
    const double full_centre = centre;
    if (bin > 1) {
        if (input.geometry.width < bin) {
            return Fail(kViewBadOptions, input.file + ": rows of " +
                                             std::to_string(input.geometry.width) +
                                             " pixels hold no group of --bin " + std::to_string(bin));
        }
        BinInput(input, bin);
        centre = BinnedCentre(centre, bin);
    }
    const SinogramGeometry& g = input.geometry;
    const int size = o.size > 0 ? o.size : g.width;
    if (size > kMaxSliceSize) {
        return Fail(kViewBadOptions, "a slice of " + std::to_string(size) +
                                         " pixels is too large; give --size N up to " +
                                         std::to_string(kMaxSliceSize));
    }
    // A slice wider than the covered circle is mostly what no projection
    // fully saw: said, since a wrong --size or centre is the likely cause.
    const double across = 2.0 * CoveredRadius(g.width, centre) + 1.0;
    if (o.size > 0 && o.size > across) {
        Warn("--size " + std::to_string(o.size) + " is larger than the field of view, " +
             FormatNumber(across) + " pixels across (the circle every projection covers about "
             "the centre " + FormatNumber(centre) + "); " +
             (o.recon.outside == "keep" ? "only some projections reach the pixels outside it"
                                        : "the pixels outside it are 0"));
    }
    ViewOutputs written(temporaries, o.input.sync);
    std::vector<std::string> parts;
    if (const int status = written.Claim(outputs, input.inputs, parts); status != kViewDone) {
        return status;
    }
    settings.width = g.width;
    settings.shots = g.shots;
    settings.arc_degrees = input.arc_degrees;
    settings.size = size;
    std::vector<float> slice;
    std::string error;
    if (!ReconstructOnce(settings, input.rows.data(), centre, ReconJobs(o.recon), slice, error)) {
        return Fail(kViewFailed, input.file + ": " + error);
    }

    long long nonfinite = 0;  // none: the sinogram's were taken as 0
    range = PictureRange(o.input, range,
                         CoveredValues(slice, size, CoveredRadius(g.width, centre)), nonfinite);
    // Both files are put in place together, or neither: a failed --tiff
    // leaves the earlier picture too.
    if (!WritePicture(parts[0], size, size, ToGrey(slice, range), error) ||
        (!o.tiff.empty() && !WriteSliceTiff(parts[1], slice, size,
                                          TiffDescription(o, input, full_centre, size, bin),
                                          error, o.pixel_size * bin))) {
        return Fail(kViewFailed, error);
    }
    if (const int status = written.Commit(); status != kViewDone) {
        return status;
    }
    std::printf("%s: %d x %d slice at centre %.2f, black at %g, white at %g\n",
                outputs[0].path.c_str(), size, size, full_centre, range.low, range.high);
    return kViewDone;
}

}  // namespace

ViewCommand AddSliceCommand(CLI::App& app, TemporaryFiles& temporaries)
{
    auto o = std::make_shared<SliceOptions>();
    CLI::App* c = app.add_subcommand(
        "slice", "Reconstruct FILE by filtered back-projection onto an N x N slice whose centre "
                 "pixel lies on the rotation centre; values in attenuation per pixel. The "
                 "picture's contrast is taken inside the circle every projection covers.");
    AddInputOptions(c, o->input, true, true);
    AddSyncOption(c, o->input);
    AddOutputDirOption(c, o->input);
    AddRingsOption(c, o->input);
    c->add_option("-o,--output", o->out,
                  "PNG file to write (default: FILE without .sin, plus _slice.png)");
    c->add_option("--tiff", o->tiff, "also write the float32 values to this TIFF file");
    c->add_option("--pixel-size", o->pixel_size,
                  "micrometres per pixel: the --tiff file's resolution tags, for viewers' scale")
        ->check(CLI::PositiveNumber);
    c->add_option("--size", o->size, "N, pixels per side of the slice (default: the width)")
        ->check(CLI::Range(1, kMaxSliceSize));
    c->add_option("--bin", o->bin,
                  "2 or 4: a preview from the mean of N adjacent columns, N times smaller; "
                  "--size in binned pixels, --centre in full-row columns")
        ->each([o](const std::string&) { o->bin_given = true; });
    AddReconOptions(c, o->recon);
    return {c, [o, &temporaries] { return RunSlice(*o, temporaries); }};
}
