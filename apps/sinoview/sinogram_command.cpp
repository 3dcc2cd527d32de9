// sinoview sinogram: the sinogram as an 8-bit grey picture, one pixel row per
// projection.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "png_writer.h"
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
    if (!CanCreate(out, error)) {
        return Fail(kViewFailed, error);
    }
    ViewInput input;
    if (!LoadInput(o.input, input)) {
        return kViewFailed;
    }
    long long nonfinite = 0;
    const GreyRange found = PercentileRange(input.rows, nonfinite);
    if (o.input.range.empty()) {
        range = found;
    }
    if (nonfinite > 0) {
        Warn(input.file + ": " + std::to_string(nonfinite) + " non-finite values drawn black");
    }
    const SinogramGeometry& g = input.geometry;
    const std::vector<uint8_t> grey = ToGrey(input.rows, range);
    const bool written = WriteReplacing(
        out,
        [&](const std::string& temporary, std::string& e) {
            return WriteGreyPng(temporary, g.width, g.shots, grey, e);
        },
        error);
    if (!written) {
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
