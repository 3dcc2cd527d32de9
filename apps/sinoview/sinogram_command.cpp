// sinoview sinogram: the sinogram as an 8-bit grey picture, one pixel row per
// projection.
#include <cstdio>
#include <memory>

#include "apps/sinoview/commands.h"
#include "apps/sinoview/view_input.h"
#include "apps/sinoview/view_output.h"

namespace {

struct SinogramOptions {
    InputOptions input;
    std::string out;
    bool rings_diff = false;  // draw what --rings removes
};

// The picture's default name: the cleaned sinogram and the part removed
// never take the plain picture's.
std::string DefaultName(const SinogramOptions& o)
{
    // --rings-diff takes precedence; it needs --rings, so both suffixes other than .png mean the
    // rings were cleaned.
    const char* suffix = o.rings_diff ? "_rings_diff.png" : o.input.rings.enabled ? "_rings.png"
                                                                                   : ".png";
    return DefaultOutput(o.input, suffix);
}

int RunSinogram(const SinogramOptions& o, TemporaryFiles& temporaries)
{
    GreyRange range;
    if (const int status = CheckInputOptions(o.input, &range); status != kViewDone) {
        return status;
    }
    // The output's place is checked before the sinogram is loaded, so a bad -o is refused without
    // reading the file.
    const std::vector<ViewOutput> outputs = {
        {o.out.empty() ? DefaultName(o) : o.out, "-o"}};
    if (const int status = ViewOutputs::CheckPlaces(outputs); status != kViewDone) {
        return status;
    }
    SinogramInput input;
    if (const int status = LoadInput(o.input, input); status != kViewDone) {
        return status;
    }
    if (o.rings_diff) {
        // The rows are copied before cleaning; each pixel then becomes original minus cleaned, so
        // 5.0 cleaned to 4.5 draws as 0.5.
        const std::vector<double> original = input.rows;
        if (const int status = CleanRings(o.input, input); status != kViewDone) {
            return status;
        }
        for (size_t i = 0; i < original.size(); ++i) {
            input.rows[i] = original[i] - input.rows[i];
        }
    } else {
        if (const int status = CleanRings(o.input, input); status != kViewDone) {
            return status;
        }
    }
    ViewOutputs written(temporaries, o.input.sync);
    std::vector<std::string> parts;
    // Claimed only after loading, since input.inputs, the files this run reads, is known only
    // then.
    if (const int status = written.Claim(outputs, input.inputs, parts); status != kViewDone) {
        return status;
    }
    long long nonfinite = 0;
    // The contrast is taken from the rows as drawn, so a --rings-diff picture gets the range of
    // the removed part, not that of the sinogram.
    range = PictureRange(o.input, range, input.rows, nonfinite);
    if (nonfinite > 0) {
        Warn(input.file + ": " + std::to_string(nonfinite) + " non-finite values drawn black");
    }
    const SinogramGeometry& g = input.geometry;
    std::string error;
    // The picture is the row width wide and one pixel row per shot tall.
    if (!WritePicture(parts[0], g.width, g.shots, ToGrey(input.rows, range), error)) {
        return Fail(kViewFailed, error);
    }
    // The summary line is printed only after Commit, when the picture is in place.
    if (const int status = written.Commit(); status != kViewDone) {
        return status;
    }
    std::printf("%s: %d x %d pixels, black at %g, white at %g\n", outputs[0].path.c_str(), g.width,
                g.shots, range.low, range.high);
    return kViewDone;
}

}  // namespace

ViewCommand AddSinogramCommand(CLI::App& app, TemporaryFiles& temporaries)
{
    auto o = std::make_shared<SinogramOptions>();
    CLI::App* c = app.add_subcommand(
        "sinogram", "Draw FILE as an 8-bit grey PNG, one pixel row per projection; non-finite "
                    "values are black. With --rings, the sinogram cleaned of stripes.");
    AddInputOptions(c, o->input, false, true);
    AddSyncOption(c, o->input);
    AddOutputDirOption(c, o->input);
    AddRingsOption(c, o->input);
    c->add_flag("--rings-diff", o->rings_diff,
                "draw what --rings removes (the sinogram less the cleaned one) rather than the "
                "cleaned sinogram")
        ->needs(c->get_option("--rings"));
    c->add_option("-o,--output", o->out,
                  "PNG file to write (default: FILE without .sin, plus .png; with --rings "
                  "_rings.png, with --rings-diff _rings_diff.png)");
    return {c, [o, &temporaries] { return RunSinogram(*o, temporaries); }};
}
