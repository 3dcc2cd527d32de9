// Phase retrieval of whole projections with recon/phase_retrieval, for the
// check against the formula and the phantom (bench/phase_check.py), and its
// time per layer per shot.
//
//   phase_bench retrieve IN OUT SHOTS ROWS WIDTH DELTA_BETA KEV METRES MICROMETRES
//       IN: transmissions, float64 (SHOTS, ROWS, WIDTH); OUT: the retrieved
//       attenuation, the same shape.
//   phase_bench time WIDTH ROWS SHOTS DELTA_BETA KEV METRES MICROMETRES
//       on made-up projections; prints the processor time of one thread per
//       row transformed and per layer retrieved, in microseconds.
#include <complex>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "recon/phase_retrieval.h"

namespace {

// Returns the processor time of the calling thread alone, so time spent waiting or used by other
// threads is not counted; the difference of two calls gives that thread's processor seconds.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Reads four arguments in order: delta/beta, keV, metres, micrometres. atof gives 0 for text that
// is not a number, and nothing here rejects such values; MakePhasePlan receives them as they are.
PhaseParameters ParametersFrom(char** argv)
{
    PhaseParameters p;
    p.delta_beta = std::atof(argv[0]);
    p.energy_kev = std::atof(argv[1]);
    p.distance_m = std::atof(argv[2]);
    p.pixel_size_um = std::atof(argv[3]);
    return p;
}

// Summed over every shot, with the row transforms and the layer retrievals kept apart so that each
// can be printed per row and per layer.
struct Timing {
    double transform_s = 0.0;
    double layers_s = 0.0;
};

// One projection (rows x width transmissions) into its attenuation.
void Retrieve(const PhasePlan& plan, const double* t, int rows, double* out, PhaseWork& work,
              std::vector<std::complex<double>>& spectra, Timing& timing)
{
    // Each layer needs the spectra of the 2m + 1 rows around it, so every row of the projection is
    // transformed before any layer is retrieved.
    const int m = plan.margin;
    const size_t s = static_cast<size_t>(plan.spectrum);
    // One spectrum of plan.spectrum complex values per row, row r starting at r * s. The buffer is
    // reused from shot to shot.
    spectra.resize(static_cast<size_t>(rows) * s);
    double start = ThreadSeconds();
    for (int r = 0; r < rows; ++r) {
        TransformPhaseRow(plan, t + static_cast<size_t>(r) * plan.width, spectra.data() + r * s,
                          work);
    }
    timing.transform_s += ThreadSeconds() - start;
    start = ThreadSeconds();
    // band[y + m] points at the spectrum used for offset y from the current layer; with m = 2 it
    // holds five pointers, for y = -2 to 2.
    std::vector<const std::complex<double>*> band(static_cast<size_t>(2 * m + 1));
    for (int k = 0; k < rows; ++k) {
        for (int y = -m; y <= m; ++y) {
            // PhaseBandRow(k, y, rows) chooses the row standing for offset y from layer k. The
            // band is rebuilt for each layer.
            band[static_cast<size_t>(y + m)] = spectra.data() + PhaseBandRow(k, y, rows) * s;
        }
        RetrievePhaseLayer(plan, band.data(), out + static_cast<size_t>(k) * plan.width, work);
    }
    timing.layers_s += ThreadSeconds() - start;
}

// Prints the reason and returns 1, so `return Fail(...)` ends main with status 1, the usage
// message included.
int Fail(const std::string& why)
{
    std::fprintf(stderr, "phase_bench: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // retrieve takes the mode and nine values (argc 11); time takes the mode and seven (argc 9).
    const bool retrieve = mode == "retrieve" && argc == 11;
    if (!retrieve && !(mode == "time" && argc == 9)) {
        return Fail("usage: phase_bench retrieve IN OUT SHOTS ROWS WIDTH DELTA_BETA KEV METRES "
                    "MICROMETRES | time WIDTH ROWS SHOTS DELTA_BETA KEV METRES MICROMETRES");
    }
    // SHOTS is argv[4] in both forms: after IN and OUT in retrieve, after WIDTH and ROWS in time.
    const int shots = std::atoi(argv[4]);
    const int rows = std::atoi(argv[retrieve ? 5 : 3]);
    const int width = std::atoi(argv[retrieve ? 6 : 2]);
    const PhaseParameters p = ParametersFrom(argv + (retrieve ? 7 : 5));
    // Checked after parsing, because atoi turns text that is not a number into 0.
    if (shots < 1 || rows < 1 || width < 1) {
        return Fail("shots, rows and width must be whole numbers above 0");
    }
    PhasePlan plan;
    std::string error;
    if (!MakePhasePlan(p, width, plan, error)) {
        return Fail(error);
    }
    PhaseWork work;
    if (!MakePhaseWork(plan, work)) {
        return Fail("out of memory");
    }
    const size_t image = static_cast<size_t>(rows) * width;
    std::vector<double> t(image);
    std::vector<double> out(image);
    std::vector<std::complex<double>> spectra;
    Timing timing;
    FILE* in = retrieve ? std::fopen(argv[2], "rb") : nullptr;
    FILE* put = retrieve ? std::fopen(argv[3], "wb") : nullptr;
    if (retrieve && (!in || !put)) {
        return Fail("cannot open the files");
    }
    for (int shot = 0; shot < shots; ++shot) {
        if (retrieve) {
            // The input must hold at least shots x rows x width doubles; anything beyond that is
            // ignored.
            if (std::fread(t.data(), sizeof(double), image, in) != image) {
                return Fail("short input");
            }
        } else {
            // Made-up transmissions stay within 0.6 ± 0.35, so from 0.25 to 0.95. The cosine
            // varies along each row at a rate that grows with the shot number.
            for (size_t k = 0; k < image; ++k) {
                t[k] = 0.6 + 0.3 * std::cos(0.01 * static_cast<double>(k % width) * (shot + 1)) +
                       0.05 * std::sin(0.37 * static_cast<double>(k));
            }
        }
        Retrieve(plan, t.data(), rows, out.data(), work, spectra, timing);
        if (retrieve && std::fwrite(out.data(), sizeof(double), image, put) != image) {
            return Fail("cannot write the output");
        }
    }
    if (retrieve) {
        std::fclose(in);
        // Buffered writes can fail only at close, so its result decides success.
        if (std::fclose(put) != 0) {
            return Fail("cannot write the output");
        }
    }
    // Each shot transforms `rows` rows and retrieves `rows` layers; with 2048 rows and 10 shots,
    // count is 20480.
    const double count = static_cast<double>(rows) * shots;
    std::printf("strength %.6g margin %d fft_width %d\n", PhaseFilterStrength(p), plan.margin,
                plan.fft_width);
    std::printf("row_transform_us %.2f layer_us %.2f per_layer_per_shot_us %.2f\n",
                1e6 * timing.transform_s / count, 1e6 * timing.layers_s / count,
                1e6 * (timing.transform_s + timing.layers_s) / count);
    return 0;
}
