// Where the time of a sinoview slice goes: reading, filtering,
// back-projection, the sharpness metric, the PNG and the TIFF, each timed
// alone on the same sinogram (wall-clock, steady clock).
//
//   view_phases SINOGRAM CENTRE SIZE JOBS OUTDIR
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recon/backprojection.h"
#include "imageio/grey_image.h"
#include "imageio/png_writer.h"
#include "recon/projection_angles.h"
#include "recon/ramp_filter.h"
#include "recon/sharpness.h"
#include "imageio/sinogram_reader.h"
#include "imageio/tiff_writer.h"

namespace {

// Milliseconds elapsed since `start` on the steady clock, which never goes backwards, so each
// phase's difference is non-negative.
double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main(int argc, char** argv)
{
    // The five arguments are not checked further: atof and atoi give 0 for text they cannot read.
    if (argc != 6) {
        std::fprintf(stderr, "usage: view_phases SINOGRAM CENTRE SIZE JOBS OUTDIR\n");
        return 2;
    }
    const std::string path = argv[1];
    const double centre = std::atof(argv[2]);
    const int size = std::atoi(argv[3]);
    const int jobs = std::atoi(argv[4]);
    const std::string out = argv[5];
    std::string error;

    // Each phase resets `t` just before it starts and reads Since(t) right after it ends, so each
    // time covers that phase alone.
    auto t = std::chrono::steady_clock::now();
    std::vector<double> rows;
    SinogramGeometry g;
    // Every later phase takes its detector width and shot count from g.
    if (!ReadSinogram(path, {}, rows, g, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double read_ms = Since(t);

    t = std::chrono::steady_clock::now();
    const RampFilter filter(g.width, FilterWindow::kRamp);
    const FilteredSinogram filtered = filter.Apply(rows, g.shots, jobs);
    const double filter_ms = Since(t);

    t = std::chrono::steady_clock::now();
    // The angle list is built inside the timed span, so building it counts as back-projection
    // time.
    const std::vector<float> slice =
        BackProject(filtered, ProjectionAngles(g.shots, 180.0), {size, centre, jobs});
    const double bp_ms = Since(t);

    t = std::chrono::steady_clock::now();
    const double metric = Sharpness(slice, size);
    const double sharp_ms = Since(t);

    t = std::chrono::steady_clock::now();
    long long nonfinite = 0;
    // The PNG time includes finding the percentile grey range and converting the slice to grey,
    // not only the encoding.
    const GreyRange range = PercentileRange(slice, nonfinite);
    if (!WriteGreyPng(out + "/phases.png", size, size, ToGrey(slice, range), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double png_ms = Since(t);

    t = std::chrono::steady_clock::now();
    FloatTiffWriter writer;
    // The short-circuit stops at the first failing step, and that step's message is left in
    // `error`.
    if (!writer.Open(out + "/phases.tif", size, size, error) ||
        !writer.WriteRows(slice.data(), size, error) || !writer.Close(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const double tiff_ms = Since(t);

    // Times are rounded to whole milliseconds; the sharpness value is printed with six decimals in
    // exponent form.
    std::printf("read %.0f ms, filter %.0f ms, back-projection %.0f ms, sharpness %.0f ms, "
                "png %.0f ms, tiff %.0f ms (%d px, %d shots, %d x %d slice, jobs %d, "
                "sharpness %.6e)\n",
                read_ms, filter_ms, bp_ms, sharp_ms, png_ms, tiff_ms, g.width, g.shots, size, size,
                jobs, metric);
    return 0;
}
