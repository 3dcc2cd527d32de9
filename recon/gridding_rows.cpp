// The first stages of the fast method: each row's spectrum, filtered, with
// the centre applied as a phase and the angular weight, is a ray of samples.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "recon/gridding.h"
#include "recon/parallel_rows.h"

void ApplyCentreAsPhase(const GriddingPlan& plan, double centre, GriddingWorkspace& work)
{
    // Bin m of a row whose detector position s is measured from the centre,
    // s = i - centre, is the bin of the row times e^{2 pi i m centre / L},
    // which repeats every L pixels of the centre: any finite centre is taken
    // to [0, L) first, so that no product overflows.
    const double reduced = std::fmod(centre, static_cast<double>(plan.length));
    for (int m = 0; m < plan.bins; ++m) {
        double turns = m * reduced / plan.length;
        turns -= std::floor(turns);
        const double angle = 2.0 * std::numbers::pi * turns;
        // Bin 0 and the Nyquist bin are their own mirror images: the
        // reflection that stands for the negative bins counts them again.
        const bool own_mirror = m == 0 || 2 * m == plan.length;
        const double gain = plan.weight * plan.response[static_cast<size_t>(m)] *
                            (own_mirror ? 0.5 : 1.0);
        work.factors[static_cast<size_t>(m)] = Sample(static_cast<float>(gain * std::cos(angle)),
                                                      static_cast<float>(gain * std::sin(angle)));
    }
}

void FilterAndTransformRows(const GriddingPlan& plan, const double* rows, GriddingWorkspace& work,
                            int jobs)
{
    ParallelSlots(plan.shots, jobs, [&](int slot, int first, int last) {
        float* real = work.row[static_cast<size_t>(slot)].get();
        fftwf_complex* spectrum = work.spectrum[static_cast<size_t>(slot)].get();
        std::fill(real + plan.width, real + plan.length, 0.0f);
        for (int k = first; k < last; ++k) {
            const double* row = rows + static_cast<size_t>(k) * plan.width;
            for (int i = 0; i < plan.width; ++i) {
                // A NaN or infinity would spread through the whole slice.
                real[i] = std::isfinite(row[i]) ? static_cast<float>(row[i]) : 0.0f;
            }
            fftwf_execute_dft_r2c(plan.row_forward.get(), real, spectrum);
            Sample* out = work.samples.get() + static_cast<size_t>(k) * plan.bins;
            const float sign = plan.mirrored[static_cast<size_t>(k)] ? -1.0f : 1.0f;
            for (int m = 0; m < plan.bins; ++m) {
                const float a = spectrum[m][0];
                const float b = spectrum[m][1];
                const Sample f = work.factors[static_cast<size_t>(m)];
                out[m] = Sample(a * f.real() - b * f.imag(), sign * (a * f.imag() + b * f.real()));
            }
        }
    });
}
