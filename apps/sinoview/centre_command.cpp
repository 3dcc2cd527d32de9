// sinoview centre: the rotation centre estimated from the whole sinogram, at
// sub-pixel precision, over the widest range the data allow.
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recon/centre_estimate.h"
#include "recon/centre_range_warnings.h"
#include "apps/sinoview/commands.h"
#include "apps/sinoview/view_input.h"

namespace {

struct CentreOptions {
    InputOptions input;
    std::optional<double> from;  // --from, pixels
    std::optional<double> to;    // --to, pixels
};

// The range asked for: each end given, or the default's. Status 0, 2 for
// ends off the row, 1 for a file too narrow for the default range.
int ChooseRange(const CentreOptions& o, const SinogramInput& input, CentreRange& range)
{
    const int width = input.geometry.width;
    range = DefaultCentreRange(width);
    // Each given end replaces only its own end of the default range, so --from alone keeps the
    // default's upper end.
    range.from = o.from.value_or(range.from);
    range.to = o.to.value_or(range.to);
    std::string error;
    if (CheckCentreRange(range, width, error)) {
        return kViewDone;
    }
    // With neither end given, a failed check can only be the default range itself, so the fault
    // lies in the file's width and the status is kViewFailed rather than a bad-options refusal.
    if (!o.from && !o.to) {
        return Fail(kViewFailed, input.file + ": rows of " + std::to_string(width) +
                                     " pixels are too narrow for a centre estimate");
    }
    return Fail(kViewBadOptions, "--from/--to: " + error);
}

// The options are checked before the file is read, and the rings are cleaned before the range is
// chosen, so the estimate and its range both work on the cleaned rows.
int RunCentre(const CentreOptions& o)
{
    if (const int status = CheckInputOptions(o.input, nullptr); status != kViewDone) {
        return status;
    }
    SinogramInput input;
    if (const int status = LoadInput(o.input, input); status != kViewDone) {
        return status;
    }
    CleanRings(o.input, input);
    const SinogramGeometry& g = input.geometry;
    CentreRange range;
    if (const int status = ChooseRange(o, input, range); status != kViewDone) {
        return status;
    }
    CentreFinder finder;
    CentreEstimate e;
    // A fault from the refinement becomes the exit status through CentreStatus, with its error
    // text; nothing is printed on that path.
    std::string error;
    if (const CentreFault fault = RefineLayerCentre(LayerOf(input), range, finder, e, error);
        fault != CentreFault::kNone) {
        return CentreStatus(fault, error);
    }
    // Uses the same test as ChooseRange, so the note about the default range appears only when
    // that range was actually searched.
    const bool default_range = !o.from && !o.to;
    // The first line, 'centre C' at two decimals, is the form the subcommand's help promises.
    std::printf("centre %.2f\n", e.centre);
    std::printf("method: mirror metric: the sinogram and its mirror about each candidate make a "
                "full turn, whose energy in the double wedge |k| > w r (r = %.1f px, the "
                "object's reach) is least at the true centre; every 0.5 px of the range, then "
                "every 0.05 px within 1 px of the best, then a parabola through the least\n",
                e.wedge_radius);
    std::printf("range: %.2f to %.2f px%s\n", range.from, range.to,
                default_range ? " (every centre where the row and its mirror overlap by a "
                                "quarter of the width)"
                              : "");
    std::printf("confidence: %.2f (1 - metric %.4f at the centre / %.4f, the least of another "
                "dip more than 2 px away)\n",
                e.confidence, e.metric, e.runner_up);
    // The geometry's own centre is printed only when the file's geometry carries one, beside the
    // estimate for comparison.
    if (g.has_centre) {
        std::printf("summary centre: %.2f (%s, from images 1, 2, total-1 and total)\n",
                    g.centre, g.centre_source.c_str());
    }
    for (const std::string& w : e.warnings) {
        std::printf("%s\n", w.c_str());
    }
    // The estimate's own warnings come first, then those about where the best centre lies in the
    // range against the row's width.
    for (const std::string& w : CentreRangeWarnings(finder, e, g.width)) {
        std::printf("%s\n", w.c_str());
    }
    return kViewDone;
}

}  // namespace

// The options live in a shared_ptr so that the storage CLI11 parses into and the run lambda are
// one object that outlives this function.
ViewCommand AddCentreCommand(CLI::App& app)
{
    auto o = std::make_shared<CentreOptions>();
    CLI::App* c = app.add_subcommand(
        "centre", "Estimate the rotation centre of FILE from all its projections, to a "
                  "fraction of a pixel. First line: 'centre C' (pixels, pixel i at i); then the "
                  "method, the range searched, the confidence (0 to 1) and warnings: the best "
                  "centre at the edge of the range, or low confidence (no object, a flat "
                  "sinogram).");
    c->alias("center");
    AddInputOptions(c, o->input, false, false);
    AddRingsOption(c, o->input);
    c->add_option("--from", o->from,
                  "lowest centre searched, pixels (default: where the row and its mirror "
                  "overlap by a quarter of the width, (width - 1) / 2 - 3/8 width)");
    c->add_option("--to", o->to, "highest centre searched (default: (width - 1) / 2 + 3/8 width)");
    return {c, [o] { return RunCentre(*o); }};
}
