// sinoview sinogram: the sinogram as an 8-bit grey picture, one pixel row per
// projection.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "view_input.h"

namespace {

struct SinogramOptions {
    InputOptions input;
    std::string out;
};

int RunSinogram(const SinogramOptions& o)
{
    GreyRange range;
    if (const int status = CheckInputOptions(o.input, &range); status != kViewDone) {
        return status;
    }
    const std::string out = o.out.empty() ? BesideInput(o.input.file, ".png") : o.out;
    std::string error;
    if (!CanCreate(out, o.input.file, error)) {
        return Fail(kViewFailed, error);
    }
    ViewInput input;
    if (!LoadInput(o.input, input)) {
        return kViewFailed;
    }
    long long nonfinite = 0;
    range = PictureRange(o.input, range, input.rows, nonfinite);
    if (nonfinite > 0) {
        Warn(input.file + ": " + std::to_string(nonfinite) + " non-finite values drawn black");
    }
    const SinogramGeometry& g = input.geometry;
    if (!WritePicture(out, g.width, g.shots, ToGrey(input.rows, range), error)) {
        return Fail(kViewFailed, error);
    }
    std::printf("%s: %d x %d pixels, black at %g, white at %g\n", out.c_str(), g.width, g.shots,
                range.low, range.high);
    return kViewDone;
}

}  // namespace

ViewCommand AddSinogramCommand(CLI::App& app)
{
    auto o = std::make_shared<SinogramOptions>();
    CLI::App* c = app.add_subcommand(
        "sinogram", "Draw FILE as an 8-bit grey PNG, one pixel row per projection; non-finite "
                    "values are black.");
    AddInputOptions(c, o->input, false, true);
    c->add_option("-o,--output", o->out, "PNG file to write (default: FILE without .sin, plus .png)");
    return {c, [o] { return RunSinogram(*o); }};
}
