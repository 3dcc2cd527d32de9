#include "recon/phase_retrieval.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "recon/fftwf_planner.h"
#include "recon/ramp_filter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The kernel's smooth part is kept down to this share.
constexpr double kSmoothTail = 1e-6;
// The vertical period the kernel is computed on: long enough that the
// wrapped ripple, about C / period^2 per row, stays below 1e-9 of the sum.
constexpr int kMinKernelPeriod = 8192;

std::string Sentence(const char* format, double value)
{
    char text[200];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

bool Positive(double v)
{
    return std::isfinite(v) && v > 0.0;
}

// h_fx(y) / fft_width for y = 0..M and every fx: 1/(1 + a (fx^2 + fy^2))
// at fy = m / period, m = 0..period/2, is even in fy, so its inverse DFT
// is a DCT-I of period/2 + 1 values, divided by the period.
bool FillKernel(double strength, PhasePlan& plan, std::string& error)
{
    int period = kMinKernelPeriod;
    while (period < 16 * plan.margin) {
        period *= 2;
    }
    const int half = period / 2;
    FftwArray<double> g = AllocateFftw<double>(static_cast<size_t>(half) + 1);
    FftwArray<double> h = AllocateFftw<double>(static_cast<size_t>(half) + 1);
    const size_t rows = static_cast<size_t>(plan.margin) + 1;
    const size_t columns = static_cast<size_t>(plan.spectrum);
    if (!g || !h) {
        error = "out of memory for the phase filter's kernel";
        return false;
    }
    plan.kernel.assign(rows * columns, 0.0);
    FftwPlan dct;
    {
        std::lock_guard<std::mutex> hold(FftwPlannerLock());
        dct.reset(fftw_plan_r2r_1d(half + 1, g.get(), h.get(), FFTW_REDFT00, FFTW_ESTIMATE));
    }
    if (!dct) {
        error = "no FFT plan for the phase filter's kernel";
        return false;
    }
    const double scale = 1.0 / (static_cast<double>(period) * plan.fft_width);
    for (size_t fx = 0; fx < columns; ++fx) {
        const double f = static_cast<double>(fx) / plan.fft_width;
        const double across = 1.0 + strength * f * f;
        for (int m = 0; m <= half; ++m) {
            const double fy = static_cast<double>(m) / period;
            g[static_cast<size_t>(m)] = 1.0 / (across + strength * fy * fy);
        }
        fftw_execute(dct.get());
        // What the rows beyond M would have added to a column constant down
        // the rows goes to the layer's own row: such images are filtered
        // exactly (an open beam stays 1), and the truncation costs only
        // where rows differ from the layer's.
        double kept = h[0];
        for (size_t y = 1; y < rows; ++y) {
            kept += 2.0 * h[y];
        }
        h[0] += static_cast<double>(period) / across - kept;
        for (size_t y = 0; y < rows; ++y) {
            plan.kernel[y * columns + fx] = h[y] * scale;
        }
    }
    std::lock_guard<std::mutex> hold(FftwPlannerLock());
    dct.reset();
    return true;
}

}  // namespace

std::string CheckPhaseParameters(const PhaseParameters& p)
{
    if (!Positive(p.delta_beta)) {
        return Sentence("delta/beta must be a finite number above 0, not %g", p.delta_beta);
    }
    if (!Positive(p.energy_kev)) {
        return Sentence("the energy must be a finite number of keV above 0, not %g", p.energy_kev);
    }
    if (!Positive(p.distance_m)) {
        return Sentence("the distance must be a finite number of metres above 0, not %g",
                        p.distance_m);
    }
    if (!Positive(p.pixel_size_um)) {
        return Sentence("the pixel size must be a finite number of micrometres above 0, not %g",
                        p.pixel_size_um);
    }
    const double a = PhaseFilterStrength(p);
    const double reach = std::sqrt(a) * std::log(1.0 / kSmoothTail) / (2.0 * kPi);
    if (!std::isfinite(reach) || reach > kMaxPhaseMargin) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "the phase filter pi lambda z (delta/beta) / p^2 = %g square pixels would "
                      "read %.0f rows above and below each layer, more than %d: a smaller "
                      "delta/beta or distance, a higher energy or a larger pixel size",
                      a, reach, kMaxPhaseMargin);
        return text;
    }
    return "";
}

double PhaseFilterStrength(const PhaseParameters& p)
{
    const double lambda_m = 12.398e-10 / p.energy_kev;
    const double pixel_m = p.pixel_size_um * 1e-6;
    return kPi * lambda_m * p.distance_m * p.delta_beta / (pixel_m * pixel_m);
}

int PhaseMarginRows(double strength)
{
    const double reach = std::sqrt(strength) * std::log(1.0 / kSmoothTail) / (2.0 * kPi);
    return std::max(1, static_cast<int>(std::ceil(reach)));
}

double PhaseTruncationBound(double strength, int margin)
{
    const double quarter = 1.0 + strength / 4.0;
    const double ripple = strength / (2.0 * kPi * kPi * quarter * quarter);
    return 1.1 * std::exp(-2.0 * kPi * margin / std::sqrt(strength)) + 2.5 * ripple / margin;
}

bool MakePhasePlan(const PhaseParameters& p, int width, PhasePlan& plan, std::string& error)
{
    error = CheckPhaseParameters(p);
    if (!error.empty()) {
        return false;
    }
    if (width < 1) {
        error = "no pixels in a row";
        return false;
    }
    const double a = PhaseFilterStrength(p);
    plan.width = width;
    plan.margin = PhaseMarginRows(a);
    plan.fft_width = FftFriendlyLength(width + 2 * plan.margin);
    plan.spectrum = plan.fft_width / 2 + 1;
    if (!FillKernel(a, plan, error)) {
        return false;
    }
    PhaseWork work;
    if (!MakePhaseWork(plan, work)) {
        error = "out of memory for the phase filter's rows";
        return false;
    }
    std::lock_guard<std::mutex> hold(FftwPlannerLock());
    plan.forward.reset(fftw_plan_dft_r2c_1d(plan.fft_width, work.row.get(), work.spectrum.get(),
                                            FFTW_ESTIMATE));
    plan.backward.reset(fftw_plan_dft_c2r_1d(plan.fft_width, work.spectrum.get(), work.row.get(),
                                             FFTW_ESTIMATE));
    if (!plan.forward || !plan.backward) {
        error = "no FFT plan for the phase filter's rows";
        return false;
    }
    return true;
}

bool MakePhaseWork(const PhasePlan& plan, PhaseWork& work)
{
    work.row = AllocateFftw<double>(static_cast<size_t>(plan.fft_width));
    work.spectrum = AllocateFftw<fftw_complex>(static_cast<size_t>(plan.spectrum));
    return work.row && work.spectrum;
}

int PhaseBandRow(int layer, int y, int rows)
{
    return std::clamp(layer + y, 0, rows - 1);
}

void TransformPhaseRow(const PhasePlan& plan, const double* transmission,
                       std::complex<double>* spectrum, PhaseWork& work)
{
    // The row, then its right edge value, then its left edge value, which
    // the transform's period puts just before pixel 0.
    double* row = work.row.get();
    const int pad = plan.fft_width - plan.width;
    const int right = plan.width + pad - pad / 2;
    std::copy(transmission, transmission + plan.width, row);
    std::fill(row + plan.width, row + right, transmission[plan.width - 1]);
    std::fill(row + right, row + plan.fft_width, transmission[0]);
    // FFTW's plans run on the work's own arrays, whose alignment they were
    // made for, so the same codelets run whatever array the caller holds.
    fftw_execute_dft_r2c(plan.forward.get(), row, work.spectrum.get());
    std::memcpy(static_cast<void*>(spectrum), work.spectrum.get(),
                sizeof(fftw_complex) * static_cast<size_t>(plan.spectrum));
}

void RetrievePhaseLayer(const PhasePlan& plan, const std::complex<double>* const* band,
                        double* attenuation, PhaseWork& work)
{
    const int columns = plan.spectrum;
    const int m = plan.margin;
    double* sum = &work.spectrum[0][0];
    // The kernel is even in y: rows k - y and k + y share a weight. The sums
    // run in one fixed order, so a layer's bytes depend on its rows only.
    const double* centre = reinterpret_cast<const double*>(band[m]);
    for (int fx = 0; fx < columns; ++fx) {
        const double w = plan.kernel[static_cast<size_t>(fx)];
        sum[2 * fx] = w * centre[2 * fx];
        sum[2 * fx + 1] = w * centre[2 * fx + 1];
    }
    for (int y = 1; y <= m; ++y) {
        const double* h = plan.kernel.data() + static_cast<size_t>(y) * columns;
        const double* up = reinterpret_cast<const double*>(band[m - y]);
        const double* down = reinterpret_cast<const double*>(band[m + y]);
        for (int fx = 0; fx < columns; ++fx) {
            const double w = h[fx];
            sum[2 * fx] += w * (up[2 * fx] + down[2 * fx]);
            sum[2 * fx + 1] += w * (up[2 * fx + 1] + down[2 * fx + 1]);
        }
    }
    fftw_execute_dft_c2r(plan.backward.get(), work.spectrum.get(), work.row.get());
    const double* row = work.row.get();
    for (int i = 0; i < plan.width; ++i) {
        attenuation[i] = -std::log(row[i]);
    }
}
