// sinoview centres: trial slices over a range of centres, their sharpness,
// float32 TIFFs and one contact sheet, so the centre can be judged by eye.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>

#include "imageio/cairo_handles.h"
#include "apps/sinoview/commands.h"
#include "imageio/contact_sheet.h"
#include "recon/reconstruction.h"
#include "recon/sharpness.h"
#include "apps/sinoview/view_input.h"
#include "apps/sinoview/view_output.h"
#include "apps/sinoview/view_recon.h"

namespace fs = std::filesystem;

namespace {

// The most trials CheckTrials allows, whether the range was given or derived from the centre.
constexpr int kMaxTrials = 401;
// Upper bound of --size, enforced by CLI11's range check.
constexpr int kMaxTrialSize = 8192;
constexpr int kDefaultMaxSize = 1024;  // the trials are for the eye

// from and to are plain doubles, so 0.0 cannot tell a missing option from a given one; the option
// pointers are kept to ask count() instead.
struct CentresOptions {
    InputOptions input;
    double from = 0.0;
    double to = 0.0;
    double step = 0.5;
    int size = 0;
    std::string dir;
    ViewReconOptions recon;
    CLI::Option* from_option = nullptr;
    CLI::Option* to_option = nullptr;
};

// The trial count for from..to in steps: a centre within a millionth of a
// step of `to` still counts, so 0.1-type steps do not lose the last trial.
// In double, so that no range or step (1e300, 1e-300) overflows a count.
double TrialCount(double from, double to, double step)
{
    // For example, from 0 to 0.3 in steps of 0.1, the quotient is 2.9999999999999996; without the
    // 1e-6 the count would be 3, and 0.3 would be lost; with it the count is 4.
    return std::floor((to - from) / step + 1e-6) + 1;
}

std::string TrialName(double centre)
{
    char name[64];
    // Zero-padded to seven characters, so 512.5 becomes centre_0512.50.tif and names sort by
    // centre for centres from 0 up to 9999.99.
    std::snprintf(name, sizeof name, "centre_%07.2f.tif", centre);
    return name;
}

bool IsTrialFile(const std::string& name)
{
    double centre = 0.0;
    char tail = 0;
    // The %c captures the final letter, so a name ending in "ti" gives a count of 1 and fails. A
    // name must also round-trip through TrialName: centre_512.5.tif and centre_0512.50.tiff both
    // parse, but neither equals TrialName's output, so neither counts as a trial.
    return name == "centres.png" ||
           (std::sscanf(name.c_str(), "centre_%lf.ti%c", &centre, &tail) == 2 && tail == 'f' &&
            TrialName(centre) == name);
}

// The option's value when given; 2 after the refusal when it is no number
// of pixels at all.
int CheckGiven(const CLI::Option* option, double value, const char* name)
{
    // Only options the user gave are checked; an ungiven one still holds its default of 0.0 and is
    // replaced later from the estimated centre.
    if (option->count() > 0 && !std::isfinite(value)) {
        return Fail(kViewBadOptions, std::string(name) + " takes a centre in pixels, not " +
                                         FormatNumber(value));
    }
    return kViewDone;
}

// The trials must be few enough, lie on the row, and have names of their
// own (two decimals): 0 or 2 after the refusal.
int CheckTrials(double from, double to, double step, int width, bool given)
{
    if (from > to) {
        return Fail(kViewBadOptions, "--from " + FormatNumber(from) + (given ? " lies past --to " :
                                                                        " lies past the last trial ") +
                                         FormatNumber(to));
    }
    const double count = TrialCount(from, to, step);
    // Written as !(count <= max) so that an infinite count is refused too, such as a tiny step
    // over a wide range.
    if (!(count <= kMaxTrials)) {
        if (given) {
            return Fail(kViewBadOptions, "--from, --to and --step make " + FormatNumber(count) +
                                             " trials; at most " + std::to_string(kMaxTrials));
        }
        return Fail(kViewBadOptions, "the trials from " + FormatNumber(from) + " to " +
                                         FormatNumber(to) + " in steps of " + FormatNumber(step) +
                                         " are more than " + std::to_string(kMaxTrials));
    }
    // A width of 0 skips this test; RunCentres passes 0 before the file is read. The last trial is
    // from + (count - 1) * step rather than to: from 10 to 11 in steps of 0.3 gives 4 trials, the
    // last at 10.9.
    if (width > 0 && (from < 0.0 || from + (count - 1) * step > width - 1)) {
        return Fail(kViewBadOptions, "the trials from " + FormatNumber(from) + " to " +
                                         FormatNumber(from + (count - 1) * step) +
                                         " lie off the row of " + std::to_string(width) +
                                         " pixels (0 to " + std::to_string(width - 1) +
                                         "); give --from and --to on the row");
    }
    // The centres increase, so comparing neighbours finds every clash. A step of 0.004 from 10
    // gives 10.00 and 10.004, which both name centre_0010.00.tif. count is at most kMaxTrials
    // here, so the int cast holds.
    for (int t = 1; t < static_cast<int>(count); ++t) {
        if (TrialName(from + t * step) == TrialName(from + (t - 1) * step)) {
            return Fail(kViewBadOptions, "--step " + FormatNumber(step) + " is finer than the "
                                         "trials' names (two decimals): " +
                                         TrialName(from + t * step) + " would hold two trials; "
                                         "give a step of 0.01 or more");
        }
    }
    return kViewDone;
}

// An earlier trial directory is replaced whole: it may hold nothing but
// trials, and nothing the run reads. 0, or 2 after the refusal.
int CheckEarlierTrials(const std::string& dir, const RunInputs& inputs)
{
    // The error_code overloads keep a missing or unreadable directory from throwing; if the path
    // is not a directory, there is nothing to replace.
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return kViewDone;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // Files the run reads are tested first, so such a file is refused by its role even when
        // its name looks like a trial.
        if (const std::string* role = inputs.Find(entry.path().string())) {
            return Fail(kViewBadOptions, "-o " + dir + " holds " + *role + ", which this run "
                                         "reads; the trials replace that directory whole: "
                                         "choose another");
        }
        // A subdirectory or other non-regular entry is refused even when its name is a trial's.
        if (!IsTrialFile(name) || !entry.is_regular_file(ec)) {
            return Fail(kViewBadOptions, "-o " + dir + " holds " + name + ", which is no trial "
                                         "of sinoview centres; the trials replace that directory "
                                         "whole: choose another, or empty it");
        }
    }
    return kViewDone;
}

int RunCentres(const CentresOptions& o, TemporaryFiles& temporaries)
{
    if (const int status = CheckInputOptions(o.input, nullptr); status != kViewDone) {
        return status;
    }
    ReconSettings settings;
    if (const int status = CheckReconOptions(o.recon, settings); status != kViewDone) {
        return status;
    }
    // If either end is missing, the centre is estimated and the missing end is set 10 px from it.
    const bool need_centre = o.from_option->count() == 0 || o.to_option->count() == 0;
    // Written as !(step > 0) so that NaN is refused along with zero and negative steps.
    if (!(o.step > 0.0) || !std::isfinite(o.step)) {
        return Fail(kViewBadOptions, "--step takes a positive number of pixels, not " +
                                         FormatNumber(o.step));
    }
    for (const int status : {CheckGiven(o.from_option, o.from, "--from"),
                             CheckGiven(o.to_option, o.to, "--to")}) {
        if (status != kViewDone) {
            return status;
        }
    }
    // With both ends given, the count and the names are checked before the file is read; the row
    // test waits for the width.
    if (!need_centre) {
        if (const int status = CheckTrials(o.from, o.to, o.step, 0, true); status != kViewDone) {
            return status;
        }
    }
    // With --rings, the default directory takes its own suffix, so cleaned trials never replace
    // the plain ones.
    const std::vector<ViewOutput> outputs = {
        {o.dir.empty() ? DefaultOutput(o.input,
                                     o.input.rings.enabled ? "_centres_rings" : "_centres")
                       : o.dir,
         "-o", true}};
    const std::string& dir = outputs[0].path;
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
    double from = o.from;
    double to = o.to;
    if (need_centre) {
        double centre = 0.0;
        if (const int status = ChooseCentre(o.input, input, centre); status != kViewDone) {
            return status;
        }
        // For example, an estimated centre of 512.3 with only --from 505 given runs the trials
        // from 505 to 522.3.
        from = o.from_option->count() > 0 ? o.from : centre - 10.0;
        to = o.to_option->count() > 0 ? o.to : centre + 10.0;
    }
    const SinogramGeometry& g = input.geometry;
    // given is false when an end came from the estimate, so the refusals name --to only when the
    // user typed it.
    if (const int status = CheckTrials(from, to, o.step, g.width, !need_centre);
        status != kViewDone) {
        return status;
    }
    const int trials = static_cast<int>(TrialCount(from, to, o.step));
    const int size = o.size > 0 ? o.size : std::min(g.width, kDefaultMaxSize);
    // Run after loading, since input.inputs, the files this run reads, is known only then.
    if (const int status = CheckEarlierTrials(dir, input.inputs); status != kViewDone) {
        return status;
    }
    ViewOutputs written(temporaries, o.input.sync);
    std::vector<std::string> parts;
    // The trials are written under parts[0], and Commit puts that directory in place of the
    // earlier one.
    if (const int status = written.Claim(outputs, input.inputs, parts); status != kViewDone) {
        return status;
    }
    const fs::path folder(parts[0]);
    ZeroNonFinite(input);

    // One plan for every trial: the centre enters only the reconstruction.
    // The trials are reconstructed whole and judged so, the same pixels for
    // every centre; --outside zero clears them after (the covered circle
    // moves with the centre, and its edge would add sharpness of its own).
    settings.width = g.width;
    settings.shots = g.shots;
    settings.arc_degrees = input.arc_degrees;
    settings.size = size;
    // Keeps the user's --outside choice, because the plan itself is always made with the outside
    // kept.
    const bool zero_outside = !settings.keep_outside;
    settings.keep_outside = true;
    std::unique_ptr<ReconPlan> plan;
    std::string error;
    if (!MakeReconPlan(settings, plan, error)) {
        return Fail(kViewFailed, input.file + ": " + error);
    }
    const int jobs = ReconJobs(o.recon);
    const std::unique_ptr<ReconWorkspace> work = MakeReconWorkspace(*plan, jobs);
    // A missing workspace is raised as bad_alloc, so main's handler removes the temporaries and
    // reports the shortage.
    if (!work) {
        throw std::bad_alloc();
    }
    // The layout depends only on the trial count and the size; each tile is shrunk to layout.tile.
    const SheetLayout layout = LayOutSheet(trials, size);

    std::vector<SheetTile> tiles;
    std::vector<double> centres;
    std::vector<double> metric;
    std::vector<float> slice(static_cast<size_t>(size) * size);
    std::vector<float> sharpest_values;  // inside its covered circle, for the sheet's contrast
    int sharpest = 0;
    for (int t = 0; t < trials; ++t) {
        const double centre = from + t * o.step;
        if (!ReconstructSlice(*plan, *work, input.rows.data(), centre, slice.data(), error)) {
            return Fail(kViewFailed, input.file + ": " + error);
        }
        centres.push_back(centre);
        metric.push_back(Sharpness(slice, size));
        const double radius = CoveredRadius(g.width, centre);
        if (zero_outside) {
            MaskOutsideCircle(slice.data(), size, radius, jobs);
        }
        if (!WriteSliceTiff((folder / TrialName(centre)).string(), slice, size,
                            SliceDescription(input, centre, o.recon, size, o.input.rings),
                            error)) {
            return Fail(kViewFailed, error);
        }
        // A lower metric is sharper. The strict < keeps the earliest of equal trials, and the
        // contrast values are taken from the masked slice inside its covered circle.
        if (t == 0 || metric.back() < metric[static_cast<size_t>(sharpest)]) {
            sharpest = t;
            sharpest_values = CoveredValues(slice, size, radius);
        }
        char label[32];
        std::snprintf(label, sizeof label, "%.2f", centre);
        // Labels use two decimals, the same as the file names.
        tiles.push_back({ShrinkToTile(slice, size, layout.tile), label});
    }

    // Every tile drawn with the sharpest trial's contrast, so they compare.
    long long nonfinite = 0;
    const GreyRange range = PercentileRange(sharpest_values, nonfinite);
    const bool drawn = WriteContactSheet((folder / "centres.png").string(), layout, tiles, range,
                                         sharpest, error);
    ReleaseDrawingCaches();  // the only sheet of the run
    // The caches are released before the result is tested, so a failed sheet releases them too.
    if (!drawn) {
        return Fail(kViewFailed, error);
    }
    // The trials and the sheet replace the earlier directory whole.
    if (const int status = written.Commit(); status != kViewDone) {
        return status;
    }

    // The table is printed only after Commit, so it describes files already in place.
    std::printf("centre  sharpness\n");
    for (int t = 0; t < trials; ++t) {
        std::printf("%.2f  %.6e%s\n", centres[static_cast<size_t>(t)],
                    metric[static_cast<size_t>(t)], t == sharpest ? "  sharpest" : "");
    }
    std::printf("sharpest: %.2f (%d trials of %d x %d in %s)\n",
                centres[static_cast<size_t>(sharpest)], trials, size, size, dir.c_str());
    return kViewDone;
}

}  // namespace

ViewCommand AddCentresCommand(CLI::App& app, TemporaryFiles& temporaries)
{
    auto o = std::make_shared<CentresOptions>();
    CLI::App* c = app.add_subcommand(
        "centres",
        "Reconstruct trial slices of FILE at centres FROM, FROM+STEP, ..., TO; write each as "
        "DIR/centre_NNNN.NN.tif, a contact sheet DIR/centres.png with the sharpest trial "
        "framed, and a table 'centre  sharpness' on standard output. Sharpness is the mean "
        "absolute difference of neighbouring pixels of the trial blurred by a Gaussian of 2 "
        "pixels, inside the slice's inscribed disc: lowest where edges are single and crisp.");
    c->alias("centers");
    AddInputOptions(c, o->input, true, false);
    AddSyncOption(c, o->input);
    AddOutputDirOption(c, o->input);
    AddRingsOption(c, o->input);
    o->from_option = c->add_option("--from", o->from, "first trial centre (default: centre - 10)");
    o->to_option = c->add_option("--to", o->to, "last trial centre (default: centre + 10)");
    // capture_default_str shows the default step of 0.5 in the help.
    c->add_option("--step", o->step, "pixels between trials")->capture_default_str();
    c->add_option("--size", o->size, "N, pixels per side of each trial (default: the width, "
                                     "at most 1024)")
        ->check(CLI::Range(1, kMaxTrialSize));
    // The default directory is FILE without .sin plus _centres, or _centres_rings with --rings.
    c->add_option("-o,--output", o->dir,
                  "directory of the trials, replaced whole by a rerun (default: FILE without "
                  ".sin, plus _centres)");
    AddReconOptions(c, o->recon);
    return {c, [o, &temporaries] { return RunCentres(*o, temporaries); }};
}
