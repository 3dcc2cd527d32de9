// sinoview slice: one filtered back-projection of the sinogram at a centre.
#include <cstdio>
#include <memory>
#include <thread>

#include "backprojection.h"
#include "commands.h"
#include "projection_angles.h"
#include "ramp_filter.h"
#include "view_input.h"
#include "view_output.h"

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

int RunSlice(const SliceOptions& o, TemporaryFiles& temporaries)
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
    std::vector<ViewOutput> outputs = {
        {o.out.empty() ? BesideInput(o.input.file, "_slice.png") : o.out, "-o"}};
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
    ViewOutputs written(temporaries, o.input.sync);
    std::vector<std::string> parts;
    if (const int status = written.Claim(outputs, input.inputs, parts); status != kViewDone) {
        return status;
    }
    const int jobs = o.jobs > 0 ? o.jobs : DefaultJobs();
    const RampFilter filter(g.width, window);
    const FilteredSinogram filtered = filter.Apply(input.rows, g.shots, jobs);
    const std::vector<float> slice =
        BackProject(filtered, ProjectionAngles(g.shots, input.arc_degrees), {size, centre, jobs});

    long long nonfinite = 0;  // none: the sinogram's were taken as 0
    range = PictureRange(o.input, range, slice, nonfinite);
    std::string error;
    // Both files are put in place together, or neither: a failed --tiff
    // leaves the earlier picture too.
    if (!WritePicture(parts[0], size, size, ToGrey(slice, range), error) ||
        (!o.tiff.empty() && !WriteSliceTiff(parts[1], slice, size, error))) {
        return Fail(kViewFailed, error);
    }
    if (const int status = written.Commit(); status != kViewDone) {
        return status;
    }
    std::printf("%s: %d x %d slice at centre %.2f, black at %g, white at %g\n",
                outputs[0].path.c_str(), size, size, centre, range.low, range.high);
    return kViewDone;
}

}  // namespace

ViewCommand AddSliceCommand(CLI::App& app, TemporaryFiles& temporaries)
{
    auto o = std::make_shared<SliceOptions>();
    CLI::App* c = app.add_subcommand(
        "slice", "Reconstruct FILE by filtered back-projection onto an N x N slice whose centre "
                 "pixel lies on the rotation centre; values in attenuation per pixel.");
    AddInputOptions(c, o->input, true, true);
    AddSyncOption(c, o->input);
    c->add_option("-o,--output", o->out,
                  "PNG file to write (default: FILE without .sin, plus _slice.png)");
    c->add_option("--tiff", o->tiff, "also write the float32 values to this TIFF file");
    c->add_option("--size", o->size, "N, pixels per side of the slice (default: the width)")
        ->check(CLI::Range(1, kMaxSliceSize));
    c->add_option("--filter", o->filter, "window of the ramp: ramp, shepp-logan, cosine or hann")
        ->capture_default_str();
    c->add_option("--jobs", o->jobs, "threads (default: every core)")->check(CLI::Range(1, 1024));
    return {c, [o, &temporaries] { return RunSlice(*o, temporaries); }};
}
