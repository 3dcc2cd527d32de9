// sinoview slice: one filtered back-projection of the sinogram at a centre.
#include <cstdio>
#include <memory>
#include <thread>

#include "backprojection.h"
#include "commands.h"
#include "png_writer.h"
#include "projection_angles.h"
#include "ramp_filter.h"
#include "tiff_writer.h"
#include "view_input.h"

namespace {

constexpr int kMaxSliceSize = 8192;

struct SliceOptions {
    InputOptions input;
    std::string out;
    std::string tiff;
    int size = 0;  // 0: the width
    std::string filter = "ramp";
    int jobs = 0;  // 0: every core
};

int DefaultJobs()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

int RunSlice(const SliceOptions& o)
{
    GreyRange range;
    if (const int status = CheckInputOptions(o.input, &range); status != kViewDone) {
        return status;
    }
    FilterWindow window;
    if (!ParseFilterWindow(o.filter, window)) {
        return Fail(kViewBadOptions, "--filter takes ramp, shepp-logan, cosine or hann, not '" +
                                         o.filter + "'");
    }
    const std::string out = o.out.empty() ? BesideInput(o.input.file, "_slice.png") : o.out;
    std::string error;
    if (!CanCreate(out, error) || (!o.tiff.empty() && !CanCreate(o.tiff, error))) {
        return Fail(kViewFailed, error);
    }
    ViewInput input;
    if (!LoadInput(o.input, input)) {
        return kViewFailed;
    }
    double centre = 0.0;
    if (const int status = ChooseCentre(o.input, input, centre); status != kViewDone) {
        return status;
    }
    ZeroNonFinite(input);
    const SinogramGeometry& g = input.geometry;
    const int size = o.size > 0 ? o.size : g.width;
    if (size > kMaxSliceSize) {
        return Fail(kViewBadOptions, "a slice of " + std::to_string(size) +
                                         " pixels is too large; give --size N up to " +
                                         std::to_string(kMaxSliceSize));
    }
    const int jobs = o.jobs > 0 ? o.jobs : DefaultJobs();
    const RampFilter filter(g.width, window);
    const FilteredSinogram filtered = filter.Apply(input.rows, g.shots, jobs);
    const std::vector<float> slice =
        BackProject(filtered, ProjectionAngles(g.shots, o.input.arc), {size, centre, jobs});

    long long nonfinite = 0;
    const GreyRange found = PercentileRange(slice, nonfinite);
    if (o.input.range.empty()) {
        range = found;
    }
    const std::vector<uint8_t> grey = ToGrey(slice, range);
    if (!WriteReplacing(
            out,
            [&](const std::string& temporary, std::string& e) {
                return WriteGreyPng(temporary, size, size, grey, e);
            },
            error)) {
        return Fail(kViewFailed, error);
    }
    if (!o.tiff.empty()) {
        const bool written = WriteReplacing(
            o.tiff,
            [&](const std::string& temporary, std::string& e) {
                FloatTiffWriter writer;
                return writer.Open(temporary, size, size, e) &&
                       writer.WriteRows(slice.data(), size, e) && writer.Close(e);
            },
            error);
        if (!written) {
            std::remove(out.c_str());  // the run failed: leave no half of its outputs
            return Fail(kViewFailed, error);
        }
    }
    std::printf("%s: %d x %d slice at centre %.2f, black at %g, white at %g\n", out.c_str(), size,
                size, centre, range.low, range.high);
    return kViewDone;
}

}  // namespace

ViewCommand AddSliceCommand(CLI::App& app)
{
    auto o = std::make_shared<SliceOptions>();
    CLI::App* c = app.add_subcommand(
        "slice", "Reconstruct FILE by filtered back-projection onto an N x N slice whose centre "
                 "pixel lies on the rotation centre; values in attenuation per pixel.");
    AddInputOptions(c, o->input, true, true);
    c->add_option("-o,--output", o->out,
                  "PNG file to write (default: FILE without .sin, plus _slice.png)");
    c->add_option("--tiff", o->tiff, "also write the float32 values to this TIFF file");
    c->add_option("--size", o->size, "N, pixels per side of the slice (default: the width)")
        ->check(CLI::Range(1, kMaxSliceSize));
    c->add_option("--filter", o->filter, "window of the ramp: ramp, shepp-logan, cosine or hann")
        ->capture_default_str();
    c->add_option("--jobs", o->jobs, "threads (default: every core)")->check(CLI::Range(1, 1024));
    return {c, [o] { return RunSlice(*o); }};
}
