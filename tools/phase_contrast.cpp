#include "tools/phase_contrast.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>

#include <fftw3.h>

#include "core/real_number.h"

namespace phasecontrast {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The largest grid of the propagation, in points: 256 MiB of complex values.
constexpr double kMaxPoints = 16.0 * 1024 * 1024;

// Pixels of room beyond the detector on every side: the wave's spread over
// the distance (the highest frequency's lateral shift, lambda z f) and a
// fixed margin beyond it, so the transform's period does not fold the
// sides onto each other.
int Room(const Optics& o)
{
    const double lambda = 12.398e-10 / o.energy_kev;
    const double p = o.pixel_size_um * 1e-6;
    const double shift = lambda * o.distance_m * kSubpixels / (2.0 * p * p);
    return 64 + static_cast<int>(std::ceil(std::fmin(shift, 1e6)));
}

// The smallest length from n whose only factors are 2, 3 and 5.
long long Smooth(long long n)
{
    for (long long m = std::max(n, 1LL);; ++m) {
        long long r = m;
        for (int p : {2, 3, 5}) {
            while (r % p == 0) {
                r /= p;
            }
        }
        if (r == 1) {
            return m;
        }
    }
}

struct Grid {
    long long nx = 0;
    long long ny = 0;
};

Grid GridOf(const Optics& o, int width, int rows)
{
    const int room = Room(o);
    return {Smooth(static_cast<long long>(width + 2 * room) * kSubpixels),
            Smooth(static_cast<long long>(rows) + 2 * room)};
}

// Signed frequency of DFT index k of n points, in cycles per point.
double Frequency(long long k, long long n)
{
    return static_cast<double>(k <= n / 2 ? k : k - n) / static_cast<double>(n);
}

struct PlanDeleter {
    void operator()(fftw_plan_s* plan) const { fftw_destroy_plan(plan); }
};
struct FreeDeleter {
    void operator()(void* p) const { fftw_free(p); }
};

}  // namespace

const std::vector<std::string>& OptionNames()
{
    static const std::vector<std::string> names = {"--delta-beta", "--energy", "--distance",
                                                   "--pixel-size"};
    return names;
}

std::string ParseOption(const std::string& name, const std::string& value, Optics& optics)
{
    double v = 0;
    const bool number = ParseRealNumber(value, v);
    const char* unit = name == "--energy"     ? " (keV)"
                       : name == "--distance" ? " (metres)"
                       : name == "--pixel-size" ? " (micrometres)"
                                                : "";
    if (!number || v <= 0.0) {
        return name + " takes a number above 0" + unit + ", not '" + value + "'";
    }
    if (name == "--delta-beta") {
        optics.delta_beta = v;
    } else if (name == "--energy") {
        optics.energy_kev = v;
    } else if (name == "--distance") {
        optics.distance_m = v;
    } else {
        optics.pixel_size_um = v;
    }
    optics.given = true;
    return "";
}

std::string CheckOptics(const Optics& optics, int width, int rows)
{
    if (!optics.on) {
        return optics.given ? "--delta-beta, --energy, --distance and --pixel-size describe "
                              "phase-contrast images: add --phase"
                            : "";
    }
    const Grid g = GridOf(optics, width, rows);
    if (static_cast<double>(g.nx) * static_cast<double>(g.ny) > kMaxPoints) {
        return "--phase at width " + std::to_string(width) + " with " + std::to_string(rows) +
               " rows and these optics needs a grid of " + std::to_string(g.nx) + " x " +
               std::to_string(g.ny) + " points, more than " +
               std::to_string(static_cast<long long>(kMaxPoints)) +
               ": fewer rows, a narrower row or a shorter distance";
    }
    return "";
}

std::vector<double> Intensity(const Optics& optics, const std::vector<double>& attenuation,
                              int width, int rows)
{
    const Grid g = GridOf(optics, width, rows);
    const long long room = Room(optics);
    const long long fine = static_cast<long long>(width) * kSubpixels;
    const size_t points = static_cast<size_t>(g.nx * g.ny);
    std::unique_ptr<fftw_complex[], FreeDeleter> wave(
        static_cast<fftw_complex*>(fftw_malloc(points * sizeof(fftw_complex))));
    if (!wave) {
        return {};
    }
    // The exit wave, exp(-(1 + i delta/beta) mu t / 2): the detector's rows
    // from grid row `room`, the first row's pixel from point room * kSubpixels.
    for (long long y = 0; y < g.ny; ++y) {
        const long long r = std::clamp(y - room, 0LL, static_cast<long long>(rows) - 1);
        for (long long x = 0; x < g.nx; ++x) {
            const long long c = x - room * kSubpixels;
            const double mut =
                c >= 0 && c < fine ? attenuation[static_cast<size_t>(r * fine + c)] : 0.0;
            const std::complex<double> u =
                std::exp(std::complex<double>(-0.5 * mut, -0.5 * optics.delta_beta * mut));
            wave[static_cast<size_t>(y * g.nx + x)][0] = u.real();
            wave[static_cast<size_t>(y * g.nx + x)][1] = u.imag();
        }
    }
    std::unique_ptr<fftw_plan_s, PlanDeleter> forward(
        fftw_plan_dft_2d(static_cast<int>(g.ny), static_cast<int>(g.nx), wave.get(), wave.get(),
                         FFTW_FORWARD, FFTW_ESTIMATE));
    std::unique_ptr<fftw_plan_s, PlanDeleter> backward(
        fftw_plan_dft_2d(static_cast<int>(g.ny), static_cast<int>(g.nx), wave.get(), wave.get(),
                         FFTW_BACKWARD, FFTW_ESTIMATE));
    fftw_execute(forward.get());
    // exp(-i pi lambda z |f|^2), f in cycles per metre; the grid's points
    // lie p / kSubpixels apart along a row and p apart down the rows.
    const double lambda = 12.398e-10 / optics.energy_kev;
    const double p = optics.pixel_size_um * 1e-6;
    const double along = kSubpixels / p;
    const double down = 1.0 / p;
    const double scale = 1.0 / static_cast<double>(points);
    for (long long y = 0; y < g.ny; ++y) {
        const double fy = Frequency(y, g.ny) * down;
        for (long long x = 0; x < g.nx; ++x) {
            const double fx = Frequency(x, g.nx) * along;
            const double turn = -kPi * lambda * optics.distance_m * (fx * fx + fy * fy);
            const std::complex<double> k = std::polar(scale, turn);
            fftw_complex& w = wave[static_cast<size_t>(y * g.nx + x)];
            const std::complex<double> v = std::complex<double>(w[0], w[1]) * k;
            w[0] = v.real();
            w[1] = v.imag();
        }
    }
    fftw_execute(backward.get());
    std::vector<double> out(static_cast<size_t>(rows) * width, 0.0);
    for (int r = 0; r < rows; ++r) {
        const fftw_complex* line = wave.get() + (r + room) * g.nx + room * kSubpixels;
        for (int i = 0; i < width; ++i) {
            double sum = 0.0;
            for (int s = 0; s < kSubpixels; ++s) {
                const fftw_complex& w = line[i * kSubpixels + s];
                sum += w[0] * w[0] + w[1] * w[1];
            }
            out[static_cast<size_t>(r) * width + i] = sum / kSubpixels;
        }
    }
    return out;
}

}  // namespace phasecontrast
