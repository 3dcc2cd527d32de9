// Stripe removal on one sinogram file: the time it takes on one core, by
// stage, and the cleaned sinogram as a raw file that `sinoview slice` can
// reconstruct (copy the summary s%04d.tmp beside it).
//
//   rings_clean IN OUT.sin [--repeat N] [--rings ...]
//
// Without --rings the sinogram is written back as it was read. Times are
// the processor time of the one thread, the median over N runs of the same
// input; the file written is that of the first run.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli/ring_command_line.h"
#include "recon/rings/column_fill.h"
#include "recon/rings/remove_rings.h"
#include "imageio/sinogram_reader.h"
#include "recon/rings/sorted_columns.h"
#include "recon/rings/stripe_dead.h"
#include "recon/rings/stripe_large.h"
#include "recon/rings/stripe_sorting.h"

namespace {

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double Fastest(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// The stages of RemoveRings one by one, each timed (seconds into `phases`:
// non-finite, dead, sort, large, smooth, put back).
void TimedStages(double* rows, int shots, int width, const RingOptions& o, RingWorkspace& w,
                 std::vector<std::vector<double>>& phases)
{
    double t = ThreadSeconds();
    auto lap = [&](size_t phase) {
        const double now = ThreadSeconds();
        phases[phase].push_back(now - t);
        t = now;
    };
    // The non-finite columns are found by the dead stage's first pass when
    // it runs: its time then holds theirs.
    if (o.dead) {
        lap(0);
        FillNonFiniteAndDeadColumns(rows, shots, width, o.threshold, LargeWindow(o, width), w);
    } else {
        FillNonFiniteColumns(rows, shots, width, w.marks, UseAvx2(w));
        lap(0);
    }
    lap(1);
    // As RemoveRings: no sort when neither stage that needs it runs.
    if (o.large) {
        LargeStripeRanks(shots, w.large.ranks);
    }
    if (o.sorting) {
        PlanSorting(shots, w);
    } else {
        w.sorting.samples.clear();
    }
    if (o.large || o.sorting) {
        SortColumns(rows, shots, width, w, {o.large ? &w.large : nullptr,
                                            o.sorting ? &w.sorting : nullptr},
                    o.sorting ? &w.rank_run : nullptr);
    }
    lap(2);
    const double* offsets = nullptr;
    if (o.large) {
        FindLargeStripesSorted(width, o.threshold, LargeWindow(o, width), w);
        offsets = w.offsets.data();
    }
    lap(3);
    if (o.sorting) {
        SmoothSortedColumns(width, SmallWindow(o, width), w);
    }
    lap(4);
    if (o.sorting) {
        CorrectSmoothed(shots, width, w, rows, offsets);
    } else if (offsets != nullptr) {
        OffsetColumns(rows, shots, width, offsets);
    }
    lap(5);
}

bool WriteRaw(const std::string& path, const std::vector<double>& rows)
{
    const std::string part = path + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(rows.data(), sizeof(double), rows.size(), f) == rows.size();
    return std::fclose(f) == 0 && ok && std::rename(part.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Stripe removal on one sinogram, timed on one core", "rings_clean"};
    std::string in;
    std::string out;
    int repeat = 5;
    RingOptions options;
    app.add_option("IN", in, "sinogram file with its summary")->required();
    app.add_option("OUT", out, "raw sinogram to write")->required();
    app.add_option("--repeat", repeat, "timed runs")->check(CLI::Range(1, 1000));
    AddRingOptions(app, options);
    CLI11_PARSE(app, argc, argv);
    std::string error;
    if (!CheckRingOptions(options, error)) {
        std::fprintf(stderr, "rings_clean: %s\n", error.c_str());
        return 2;
    }
    std::vector<double> input;
    SinogramGeometry g;
    if (!ReadSinogram(in, {}, input, g, error)) {
        std::fprintf(stderr, "rings_clean: %s\n", error.c_str());
        return 1;
    }
    std::vector<double> rows;
    RingWorkspace workspace;
    RingReport report;
    std::vector<double> whole;
    std::vector<std::vector<double>> phases(6);
    std::vector<double> first;
    for (int run = 0; run < repeat && options.enabled; ++run) {
        rows = input;
        const double start = ThreadSeconds();
        report = RemoveRings(rows.data(), g.shots, g.width, options, workspace);
        whole.push_back(ThreadSeconds() - start);
        if (run == 0) {
            first = rows;
        }
        rows = input;
        TimedStages(rows.data(), g.shots, g.width, options, workspace, phases);
    }
    if (!WriteRaw(out, options.enabled ? first : input)) {
        std::fprintf(stderr, "rings_clean: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %d x %d, %s\n", in.c_str(), g.width, g.shots,
                DescribeRings(options, g.width).c_str());
    if (options.enabled) {
        std::printf("columns: %d non-finite, %d dead, %d large\n", report.nonfinite_columns,
                    report.dead_columns, report.large_columns);
        // The fastest run is the one least disturbed by other work on a
        // shared machine.
        std::printf("processor ms, median of %d: whole %.1f (fastest %.1f); non-finite %.1f, "
                    "dead %.1f, sort %.1f, large %.1f, median %.1f, put back %.1f\n",
                    repeat, 1e3 * Median(whole), 1e3 * Fastest(whole), 1e3 * Median(phases[0]),
                    1e3 * Median(phases[1]),
                    1e3 * Median(phases[2]), 1e3 * Median(phases[3]), 1e3 * Median(phases[4]),
                    1e3 * Median(phases[5]));
    }
    return 0;
}
