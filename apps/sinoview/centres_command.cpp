// sinoview centres: trial slices over a range of centres, their sharpness,
// float32 TIFFs and one contact sheet, so the centre can be judged by eye.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "backprojection.h"
#include "commands.h"
#include "contact_sheet.h"
#include "projection_angles.h"
#include "ramp_filter.h"
#include "sharpness.h"
#include "tiff_writer.h"
#include "view_input.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxTrials = 401;
constexpr int kMaxTrialSize = 8192;
constexpr int kDefaultMaxSize = 1024;  // the trials are for the eye

struct CentresOptions {
    InputOptions input;
    double from = 0.0;
    double to = 0.0;
    double step = 0.5;
    int size = 0;
    std::string dir;
    std::string filter = "ramp";
    int jobs = 0;
    CLI::Option* from_option = nullptr;
    CLI::Option* to_option = nullptr;
};

// The trial count for from..to in steps: a centre within a millionth of a
// step of `to` still counts, so 0.1-type steps do not lose the last trial.
long long TrialCount(double from, double to, double step)
{
    return static_cast<long long>(std::floor((to - from) / step + 1e-6)) + 1;
}

std::string TrialName(double centre)
{
    char name[64];
    std::snprintf(name, sizeof name, "centre_%07.2f.tif", centre);
    return name;
}

// Removes the files this run wrote when it cannot finish.
struct WrittenFiles {
    std::vector<std::string> paths;
    bool keep = false;
    ~WrittenFiles()
    {
        if (!keep) {
            for (const std::string& p : paths) {
                std::remove(p.c_str());
            }
        }
    }
};

int RunCentres(const CentresOptions& o)
{
    if (const int status = CheckInputOptions(o.input, nullptr); status != kViewDone) {
        return status;
    }
    FilterWindow window;
    if (!ParseFilterWindow(o.filter, window)) {
        return Fail(kViewBadOptions, "--filter takes ramp, shepp-logan, cosine or hann, not '" +
                                         o.filter + "'");
    }
    const bool need_centre = o.from_option->count() == 0 || o.to_option->count() == 0;
    if (!(o.step > 0.0) || !std::isfinite(o.step)) {
        return Fail(kViewBadOptions, "--step takes a positive number of pixels, not " +
                                         std::to_string(o.step));
    }
    if (!need_centre) {
        if (o.from > o.to) {
            return Fail(kViewBadOptions, "--from " + std::to_string(o.from) + " lies past --to " +
                                             std::to_string(o.to));
        }
        if (TrialCount(o.from, o.to, o.step) > kMaxTrials) {
            return Fail(kViewBadOptions, "--from, --to and --step make " +
                                             std::to_string(TrialCount(o.from, o.to, o.step)) +
                                             " trials; at most " + std::to_string(kMaxTrials));
        }
    }
    const std::string dir = o.dir.empty() ? BesideInput(o.input.file, "_centres") : o.dir;

    ViewInput input;
    if (!LoadInput(o.input, input)) {
        return kViewFailed;
    }
    double from = o.from;
    double to = o.to;
    if (need_centre) {
        double centre = 0.0;
        if (const int status = ChooseCentre(o.input, input, centre); status != kViewDone) {
            return status;
        }
        from = o.from_option->count() > 0 ? o.from : centre - 10.0;
        to = o.to_option->count() > 0 ? o.to : centre + 10.0;
        if (from > to) {
            return Fail(kViewBadOptions, "--from " + std::to_string(from) +
                                             " lies past the last trial " + std::to_string(to));
        }
        if (TrialCount(from, to, o.step) > kMaxTrials) {
            return Fail(kViewBadOptions, "the trials from " + std::to_string(from) + " to " +
                                             std::to_string(to) + " in steps of " +
                                             std::to_string(o.step) + " are more than " +
                                             std::to_string(kMaxTrials));
        }
    }
    const int trials = static_cast<int>(TrialCount(from, to, o.step));
    const SinogramGeometry& g = input.geometry;
    const int size = o.size > 0 ? o.size : std::min(g.width, kDefaultMaxSize);

    // The directory: made if missing (one level), and writable, before any work.
    std::error_code ec;
    fs::create_directory(dir, ec);
    std::string error;
    if (!fs::is_directory(dir) || !CanCreate((fs::path(dir) / "centres.png").string(), error)) {
        return Fail(kViewFailed, error.empty() ? "cannot make the directory " + dir + ": " +
                                                     (ec ? ec.message() : "not a directory")
                                               : error);
    }
    ZeroNonFinite(input);

    const unsigned cores = std::thread::hardware_concurrency();
    const int jobs = o.jobs > 0 ? o.jobs : (cores == 0 ? 1 : static_cast<int>(cores));
    // One filtering for every trial: the centre enters only the back-projection.
    const RampFilter filter(g.width, window);
    const FilteredSinogram filtered = filter.Apply(input.rows, g.shots, jobs);
    const std::vector<double> angles = ProjectionAngles(g.shots, o.input.arc);
    const SheetLayout layout = LayOutSheet(trials, size);

    WrittenFiles written;
    std::vector<SheetTile> tiles;
    std::vector<double> centres;
    std::vector<double> metric;
    for (int t = 0; t < trials; ++t) {
        const double centre = from + t * o.step;
        const std::vector<float> slice = BackProject(filtered, angles, {size, centre, jobs});
        const std::string path = (fs::path(dir) / TrialName(centre)).string();
        const bool ok = WriteReplacing(
            path,
            [&](const std::string& temporary, std::string& e) {
                FloatTiffWriter writer;
                return writer.Open(temporary, size, size, e) &&
                       writer.WriteRows(slice.data(), size, e) && writer.Close(e);
            },
            error);
        if (!ok) {
            return Fail(kViewFailed, error);
        }
        written.paths.push_back(path);
        centres.push_back(centre);
        metric.push_back(Sharpness(slice, size));
        char label[32];
        std::snprintf(label, sizeof label, "%.2f", centre);
        tiles.push_back({ShrinkToTile(slice, size, layout.tile), label});
    }

    int sharpest = 0;
    for (int t = 1; t < trials; ++t) {
        if (metric[static_cast<size_t>(t)] < metric[static_cast<size_t>(sharpest)]) {
            sharpest = t;
        }
    }
    // Every tile drawn with the sharpest trial's contrast, so they compare.
    long long nonfinite = 0;
    const GreyRange range = PercentileRange(tiles[static_cast<size_t>(sharpest)].values, nonfinite);
    const std::string sheet = (fs::path(dir) / "centres.png").string();
    if (!WriteReplacing(
            sheet,
            [&](const std::string& temporary, std::string& e) {
                return WriteContactSheet(temporary, layout, tiles, range, sharpest, e);
            },
            error)) {
        return Fail(kViewFailed, error);
    }
    written.keep = true;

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

ViewCommand AddCentresCommand(CLI::App& app)
{
    auto o = std::make_shared<CentresOptions>();
    CLI::App* c = app.add_subcommand(
        "centres",
        "Reconstruct trial slices of FILE at centres FROM, FROM+STEP, ..., TO; write each as "
        "DIR/centre_NNNN.NN.tif, a contact sheet DIR/centres.png with the sharpest trial "
        "framed, and a table 'centre  sharpness' on standard output. Sharpness is the mean "
        "absolute difference of neighbouring pixels inside the slice's inscribed disc: lowest "
        "where edges are single and crisp.");
    AddInputOptions(c, o->input, true, false);
    o->from_option = c->add_option("--from", o->from, "first trial centre (default: centre - 10)");
    o->to_option = c->add_option("--to", o->to, "last trial centre (default: centre + 10)");
    c->add_option("--step", o->step, "pixels between trials")->capture_default_str();
    c->add_option("--size", o->size, "N, pixels per side of each trial (default: the width, "
                                     "at most 1024)")
        ->check(CLI::Range(1, kMaxTrialSize));
    c->add_option("-o,--output", o->dir,
                  "directory of the trials, made if missing (default: FILE without .sin, plus "
                  "_centres)");
    c->add_option("--filter", o->filter, "window of the ramp: ramp, shepp-logan, cosine or hann")
        ->capture_default_str();
    c->add_option("--jobs", o->jobs, "threads (default: every core)")->check(CLI::Range(1, 1024));
    return {c, [o] { return RunCentres(*o); }};
}
