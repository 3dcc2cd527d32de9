// Offset-axis scans against full-field ones: the slice error of a stitched
// reconstruction, and the time of the stitching beside the reconstruction.
// Sinograms come from makescan one-row scans through sinobatch --format
// tiff; the truth is makescan's phantom at z = 0 (its row 0 of a one-row
// scan), of `radius` pixels.
//
//   offset_axis_bench turn SINO.tif RADIUS BASELINE [AXIS|found [OUT.f32]]
//       a full turn about an offset axis: the axis found, the halves
//       stitched about it (or about AXIS) and the slice reconstructed about
//       the stitched axis; BASELINE: "free" (the free end's, taken here) or
//       "kept" (the rows as they are)
//   offset_axis_bench plain SINO.tif RADIUS AXIS ARC SIZE [OUT.f32]
//       a full-field scan, reconstructed about the true axis into a
//       SIZE x SIZE slice
// OUT receives the slice as raw float32.
//
// Prints key=value pairs on one line: the axis found and used, its side
// and match, the stitching's time (the best of ten runs), the
// reconstruction's (one thread), and the RMS error of the slice against the
// phantom inside the slice's inscribed disc, beside the RMS of the phantom
// there, and the RMS of the error averaged over 7 x 7 pixel boxes (the
// systematic part; the noise mostly averages out).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/sinogram_reader.h"
#include "recon/offset_axis.h"
#include "recon/reconstruction.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// makescan's phantom of row z = 0: centre, half axes (units of the object
// radius), angle in degrees, attenuation per unit of radius.
struct Ellipse {
    double cx, cy, a, b, angle_deg, mu;
};
constexpr Ellipse kPhantom[] = {
    {0.05, -0.03, 0.85, 0.65, 15.0, 0.5},
    {0.35, 0.20, 0.20, 0.12, -30.0, 0.9},
    {-0.30, -0.15, 0.22, 0.22, 0.0, -0.3},
    {0.05, 0.40, 0.08, 0.05, 60.0, 1.6},
};

// Attenuation per pixel at slice pixel (ix, iy), at ix - N/2, iy - N/2
// pixels from the axis.
double Truth(int ix, int iy, int size, double radius)
{
    const double x = (ix - size / 2) / radius;
    const double y = (iy - size / 2) / radius;
    double v = 0.0;
    for (const Ellipse& e : kPhantom) {
        const double phi = e.angle_deg * kPi / 180.0;
        const double qx = std::cos(phi) * (x - e.cx) + std::sin(phi) * (y - e.cy);
        const double qy = -std::sin(phi) * (x - e.cx) + std::cos(phi) * (y - e.cy);
        if ((qx / e.a) * (qx / e.a) + (qy / e.b) * (qy / e.b) <= 1.0) {
            v += e.mu / radius;
        }
    }
    return v;
}

// Box average over 2 kBox + 1 pixels along rows, then along columns, in place.
constexpr int kBox = 3;
void BoxSmooth(std::vector<double>& image, int size)
{
    std::vector<double> line(static_cast<size_t>(size));
    for (int pass = 0; pass < 2; ++pass) {
        const size_t step = pass == 0 ? 1 : static_cast<size_t>(size);
        const size_t next = pass == 0 ? static_cast<size_t>(size) : 1;
        for (int j = 0; j < size; ++j) {
            double* first = image.data() + j * next;
            for (int i = 0; i < size; ++i) {
                double sum = 0.0;
                for (int k = std::max(0, i - kBox); k <= std::min(size - 1, i + kBox); ++k) {
                    sum += first[k * step];
                }
                line[static_cast<size_t>(i)] = sum / (2 * kBox + 1);
            }
            for (int i = 0; i < size; ++i) {
                first[i * step] = line[static_cast<size_t>(i)];
            }
        }
    }
}

// RMS of the slice's error and of the phantom inside the inscribed disc;
// and of the error averaged over boxes of 7 x 7 pixels, which leaves the
// systematic part (seams, a wrong axis) and a seventh of the noise.
void Errors(const std::vector<float>& slice, int size, double radius, double& error,
            double& phantom, double& smoothed)
{
    std::vector<double> difference(slice.size());
    double e2 = 0.0, p2 = 0.0;
    long long n = 0;
    const int r = size / 2 - 2;
    auto inside = [&](int ix, int iy, int within) {
        const int dx = ix - size / 2, dy = iy - size / 2;
        return dx * dx + dy * dy < (r - within) * (r - within);
    };
    for (int iy = 0; iy < size; ++iy) {
        for (int ix = 0; ix < size; ++ix) {
            const size_t at = static_cast<size_t>(iy) * size + ix;
            const double t = Truth(ix, iy, size, radius);
            difference[at] = slice[at] - t;
            if (inside(ix, iy, 0)) {
                e2 += difference[at] * difference[at];
                p2 += t * t;
                ++n;
            }
        }
    }
    error = std::sqrt(e2 / n);
    phantom = std::sqrt(p2 / n);
    BoxSmooth(difference, size);
    double s2 = 0.0;
    long long m = 0;
    for (int iy = 0; iy < size; ++iy) {
        for (int ix = 0; ix < size; ++ix) {
            if (inside(ix, iy, kBox + 1)) {
                const double d = difference[static_cast<size_t>(iy) * size + ix];
                s2 += d * d;
                ++m;
            }
        }
    }
    smoothed = std::sqrt(s2 / m);
}

// Writes the slice as raw float32 to `out`; false when it cannot.
bool WriteSlice(const std::vector<float>& slice, const char* out)
{
    FILE* f = std::fopen(out, "wb");
    const bool written =
        f != nullptr && std::fwrite(slice.data(), sizeof(float), slice.size(), f) == slice.size();
    if (f == nullptr || std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "offset_axis_bench: cannot write %s\n", out);
        return false;
    }
    return true;
}

bool Reconstruct(const std::vector<double>& rows, int width, int shots, double arc, int size,
                 double centre, std::vector<float>& slice, double& seconds)
{
    ReconSettings settings;
    settings.width = width;
    settings.shots = shots;
    settings.arc_degrees = arc;
    settings.size = size;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    if (!ReconstructOnce(settings, rows.data(), centre, 1, slice, error)) {
        std::fprintf(stderr, "offset_axis_bench: %s\n", error.c_str());
        return false;
    }
    seconds = Since(start);
    return true;
}

int Turn(const std::vector<double>& read, const SinogramGeometry& g, double radius,
         const std::string& baseline, double given_axis, const char* out)
{
    std::vector<double> rows = read;
    std::string error;
    OffsetAxisEstimate e;
    auto start = std::chrono::steady_clock::now();
    OffsetAxisFinder finder;
    if (!finder.Prepare(g.width, g.shots, 360.0, error) || !finder.Find(rows.data(), e, error)) {
        std::fprintf(stderr, "offset_axis_bench: %s\n", error.c_str());
        return 1;
    }
    const double find_s = Since(start);
    if (baseline == "free") {
        for (int k = 0; k < g.shots; ++k) {
            CorrectFreeSideBaseline(rows.data() + static_cast<size_t>(k) * g.width, g.width,
                                    e.side);
        }
    }
    const double found = e.axis;
    if (std::isfinite(given_axis)) {
        e.axis = given_axis;
    }
    StitchedSinogram s;
    double stitch_s = 1e30;
    for (int run = 0; run < 10; ++run) {
        start = std::chrono::steady_clock::now();
        if (!StitchHalves({rows.data(), g.width, g.shots, 360.0}, e.axis, s, error)) {
            std::fprintf(stderr, "offset_axis_bench: %s\n", error.c_str());
            return 1;
        }
        stitch_s = std::fmin(stitch_s, Since(start));
    }
    std::vector<float> slice;
    double recon_s = 0.0;
    if (!Reconstruct(s.rows, s.width, s.shots, 180.0, s.width, s.axis, slice, recon_s)) {
        return 1;
    }
    double rms = 0.0, phantom = 0.0, smoothed = 0.0;
    Errors(slice, s.width, radius, rms, phantom, smoothed);
    if (out != nullptr && !WriteSlice(slice, out)) {
        return 1;
    }
    if (std::getenv("OFFSET_BENCH_CURVE") != nullptr) {
        const std::vector<double>& m = finder.Mismatch();
        const int q = static_cast<int>(std::lround(2.0 * found));
        for (int j = std::max(0, q - 6); j <= std::min<int>(m.size() - 1, q + 6); ++j) {
            std::fprintf(stderr, "curve %.1f %.8g\n", 0.5 * j, m[static_cast<size_t>(j)]);
        }
    }
    std::printf("found=%.3f axis=%.3f side=%s mismatch=%.3g confidence=%.3f find_s=%.3f "
                "stitched=%dx%d stitch_s=%.4f recon_s=%.3f stitch_share=%.4f rms=%.6e "
                "phantom_rms=%.6e relative=%.5f smoothed_rms=%.6e\n",
                found, e.axis, AxisSideName(e.side), e.metric, e.confidence, find_s, s.width,
                s.shots, stitch_s, recon_s, stitch_s / recon_s, rms, phantom, rms / phantom,
                smoothed);
    return 0;
}

int Plain(const std::vector<double>& rows, const SinogramGeometry& g, double radius, double axis,
          double arc, int size, const char* out)
{
    std::vector<float> slice;
    double recon_s = 0.0;
    if (!Reconstruct(rows, g.width, g.shots, arc, size, axis, slice, recon_s)) {
        return 1;
    }
    if (out != nullptr && !WriteSlice(slice, out)) {
        return 1;
    }
    double rms = 0.0, phantom = 0.0, smoothed = 0.0;
    Errors(slice, size, radius, rms, phantom, smoothed);
    std::printf("width=%d shots=%d arc=%g size=%d recon_s=%.3f rms=%.6e phantom_rms=%.6e "
                "relative=%.5f smoothed_rms=%.6e\n",
                g.width, g.shots, arc, size, recon_s, rms, phantom, rms / phantom, smoothed);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool turn = mode == "turn" && argc >= 5 && argc <= 7;
    const bool plain = mode == "plain" && (argc == 7 || argc == 8);
    if (!turn && !plain) {
        std::fprintf(stderr,
                     "usage: offset_axis_bench turn SINO.tif RADIUS free|kept [AXIS|found "
                     "[OUT.f32]]\n"
                     "       offset_axis_bench plain SINO.tif RADIUS AXIS ARC SIZE [OUT.f32]\n");
        return 2;
    }
    std::vector<double> rows;
    SinogramGeometry g;
    std::string error;
    if (!ReadSinogram(argv[2], {}, rows, g, error)) {
        std::fprintf(stderr, "offset_axis_bench: %s\n", error.c_str());
        return 1;
    }
    const double radius = std::atof(argv[3]);
    if (mode == "turn") {
        const bool given = argc > 5 && std::string(argv[5]) != "found";
        return Turn(rows, g, radius, argv[4], given ? std::atof(argv[5]) : std::nan(""),
                    argc > 6 ? argv[6] : nullptr);
    }
    return Plain(rows, g, radius, std::atof(argv[4]), std::atof(argv[5]), std::atoi(argv[6]),
                 argc > 7 ? argv[7] : nullptr);
}
