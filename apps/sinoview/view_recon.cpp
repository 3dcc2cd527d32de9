/*
 * The options of the commands that reconstruct (method, treatment of the outside pixels, filter
 * window and thread count) are registered and parsed here into ReconSettings. Also here are the
 * values a slice's contrast is taken from and the text its TIFF carries. The option strings stay
 * as given, and CheckReconOptions turns them into settings before reconstruction.
 */
#include "apps/sinoview/view_recon.h"

#include <cstdio>
#include <thread>

#include "core/sinotools_version.h"

#include "apps/sinoview/view_input.h"

void AddReconOptions(CLI::App* command, ViewReconOptions& options)
{
    command->add_option("--method", options.method,
                        "fast (gridding in Fourier space) or direct (the filtered rows "
                        "interpolated and summed, the reference)")
        ->capture_default_str();
    command->add_option("--outside", options.outside,
                        "zero: pixels outside the circle every projection covers are 0; keep: "
                        "the values the method left there")
        ->capture_default_str();
    command->add_option("--filter", options.filter,
                        "window of the ramp: ramp, shepp-logan, cosine or hann")
        ->capture_default_str();
    // The 1..1024 check applies only to a given value; the default of 0 stays and makes ReconJobs
    // use every core.
    command->add_option("--jobs", options.jobs, "threads (default: every core)")
        ->check(CLI::Range(1, 1024));
}

int CheckReconOptions(const ViewReconOptions& options, ReconSettings& settings)
{
    if (!ParseReconMethod(options.method, settings.method)) {
        return Fail(kViewBadOptions,
                    "--method takes fast or direct, not '" + options.method + "'");
    }
    if (options.outside != "zero" && options.outside != "keep") {
        return Fail(kViewBadOptions,
                    "--outside takes zero or keep, not '" + options.outside + "'");
    }
    // Reached only when --outside is "zero" or "keep", so any other value has already returned 2.
    settings.keep_outside = options.outside == "keep";
    if (!ParseFilterWindow(options.filter, settings.filter)) {
        return Fail(kViewBadOptions, "--filter takes ramp, shepp-logan, cosine or hann, not '" +
                                         options.filter + "'");
    }
    return kViewDone;
}

int ReconJobs(const ViewReconOptions& options)
{
    if (options.jobs > 0) {
        return options.jobs;
    }
    // hardware_concurrency returns 0 when the count is unknown, and one thread is used then.
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

std::vector<float> CoveredValues(const std::vector<float>& slice, int size, double radius)
{
    std::vector<float> inside;
    // Pixel (ix, iy) is measured from (size/2, size/2): for size 4 the offsets run from -2 to 1,
    // so radius 1 keeps the five pixels at offsets (0,0), (±1,0) and (0,±1), in row order.
    const int half = size / 2;
    for (int iy = 0; iy < size; ++iy) {
        const double y = iy - half;
        for (int ix = 0; ix < size; ++ix) {
            const double x = ix - half;
            if (x * x + y * y <= radius * radius) {
                inside.push_back(slice[static_cast<size_t>(iy) * size + ix]);
            }
        }
    }
    return inside;
}

std::string SliceDescription(const SinogramInput& input, double centre,
                             const ViewReconOptions& options, int size, const RingOptions& rings,
                             int bin)
{
    const SinogramGeometry& g = input.geometry;
    char text[512];
    // A negative layer, meaning none was given, prints "none"; the temporary from std::to_string
    // lives until snprintf returns.
    std::snprintf(text, sizeof text,
                  "sinoview slice\nlayer: %s\ncentre: %.6f px\nmethod: %s\nfilter: %s\nsize: "
                  "%d\narc: %g degrees\noutside the circle: %s\n",
                  g.layer >= 0 ? std::to_string(g.layer).c_str() : "none", centre,
                  options.method.c_str(), options.filter.c_str(), size, input.arc_degrees,
                  options.outside == "keep" ? "kept" : "0");
    // With bin 2, the line reads "bin: 2, columns averaged in groups of 2; centre in full-row
    // columns"; with bin 1 or less, nothing is added.
    const std::string binned =
        bin > 1 ? "bin: " + std::to_string(bin) + ", columns averaged in groups of " +
                      std::to_string(bin) + "; centre in full-row columns\n"
                : std::string();
    // SINOTOOLS_VERSION is pasted into the literal, so it must expand to a string literal.
    return text + binned + DescribeRings(rings, g.width) +
           "\nversion: sinoview " SINOTOOLS_VERSION "\n";
}
