/*
 * Times the run with process time and, after the walk, turns the TA sums into a mean and a
 * standard deviation, prints them with the elapsed time, and writes the six-line summary file.
 * StartRunTimer must run before the walk so that the timing line covers it. WriteRunSummary reads
 * the SumTA and SumTA2 the walk accumulated and stores ta_mean, TASD and centre back in the run.
 */
#include "core/run_summary.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

#include "core/output_file.h"
#include "core/rotation_centre.h"
#include "core/resources.h"

double ReadRunTimer()
{
    return static_cast<double>(std::clock()) / static_cast<double>(CLOCKS_PER_SEC);
}

void StartRunTimer(RunState& run)
{
    run.timer_start = ReadRunTimer();
}

int WriteRunSummary(RunState& run, int dark_width)
{
    const double n = static_cast<double>(run.catalog.nshot);
    // Population deviation as the mean of squares minus the squared mean: TA values 1 and 3 give
    // mean 2 and TASD sqrt(5 - 4) = 1; an nshot of 0 makes both non-finite.
    run.ta_mean = run.SumTA / n;
    run.TASD = std::sqrt(run.SumTA2 / n - run.ta_mean * run.ta_mean);
    FILE* err = run.console_err;
    std::fprintf(err, " TA mean\t%lf\tTASD\t%lf\n", run.ta_mean, run.TASD);
    std::fprintf(err, " TASD/TA mean\t%lf\n", run.TASD / run.ta_mean);
    std::fprintf(err, " Store Sinogram \t%lf / sec\n", ReadRunTimer() - run.timer_start);

    const char* name = run.summary_name;
    OutputFile owned(run);
    FILE* file = owned.Open(name, "w");
    if (!file) {
        std::fprintf(run.console_out, "can not open %s for output\n", name);
        return 1;
    }
    std::fprintf(file, "%d\n", dark_width);
    std::fprintf(file, "%d\n", run.catalog.nshot);
    std::fprintf(file, "%04d\n", run.layer);
    // The estimate is made only now, with lines 1 to 3 written.
    double centre = 0.0;
    switch (run.edition->centre) {
    case CentreSource::kHalfWidth:
        centre = dark_width * 0.5;
        break;
    case CentreSource::kEstimateDouble:
        centre = EstimateRotationCentre(run);
        break;
    case CentreSource::kEstimateFloat:
        centre = static_cast<double>(static_cast<float>(EstimateRotationCentre(run)));
        break;
    }
    run.centre = centre;
    std::fprintf(file, "%f\n", centre);
    std::fprintf(file, "%lf\n", run.ta_mean);
    std::fprintf(file, "%lf\n", run.TASD);
    // The six lines fit the stream's buffer: a full disk shows at the close.
    const int write_error = std::ferror(file) != 0 ? EIO : 0;
    // A summary that did not reach the disk must not pass for a complete run.
    switch (owned.Finish(write_error)) {
    case OutputEnd::kDone:
        return 0;
    case OutputEnd::kWriteFailed:
        std::fprintf(err, " Error writing data to %s\n", name);
        return 1;
    case OutputEnd::kCannotPlace:
        break;
    }
    // Reached only when the finished file could not be put under its name, which is reported like
    // a failed open.
    std::fprintf(run.console_out, "can not open %s for output\n", name);
    return 1;
}
