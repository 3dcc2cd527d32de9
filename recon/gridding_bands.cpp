// Which samples each band of grid rows receives, found once per geometry so
// that a band's thread visits only its own samples, in the order shot by
// shot, bin by bin, that every cell sums them in.
#include <cmath>

#include "recon/gridding.h"

namespace {

// A cell index taken round the grid; cells lie within one grid of it
// (samples within M/2 cells of the origin, taps within kTaps of a sample).
int Wrap(int cell, int cells)
{
    return cell < 0 ? cell + cells : (cell >= cells ? cell - cells : cell);
}

// Adds bin m of `shot` to the band's runs once, extending its last run when
// it holds the bin before.
void AddToBand(std::vector<SampleRun>& runs, int shot, int m)
{
    if (!runs.empty() && runs.back().shot == shot && runs.back().end_bin == m + 1) {
        return;
    }
    if (!runs.empty() && runs.back().shot == shot && runs.back().end_bin == m) {
        runs.back().end_bin = m + 1;
    } else {
        runs.push_back({shot, m, m + 1});
    }
}

}  // namespace

std::vector<std::vector<SampleRun>> SampleRunsPerBand(const GriddingPlan& plan)
{
    const int cells = plan.grid;
    const int half = cells / 2;
    const int band_count = (cells + kBandRows - 1) / kBandRows;
    std::vector<std::vector<SampleRun>> bands(static_cast<size_t>(band_count));
    for (int k = 0; k < plan.shots; ++k) {
        for (int m = 0; m < plan.bins; ++m) {
            // The same positions as the spreading computes.
            const double u = m * plan.step_u[static_cast<size_t>(k)];
            const double v = m * plan.step_v[static_cast<size_t>(k)];
            const int x0 = static_cast<int>(std::floor(u)) - (kTaps / 2 - 1);
            const int y0 = static_cast<int>(std::floor(v)) - (kTaps / 2 - 1);
            const bool reflected = x0 <= 0 || x0 + kTaps - 1 >= half;
            // The rows y0 .. y0 + kTaps - 1 (and their reflections
            // -y0 - kTaps + 1 .. -y0), taken round the grid, are no longer
            // than a band: their ends' bands are every band they touch.
            const int ends[4] = {y0, y0 + kTaps - 1, -y0 - kTaps + 1, -y0};
            for (int e = 0; e < (reflected ? 4 : 2); ++e) {
                AddToBand(bands[static_cast<size_t>(Wrap(ends[e], cells) / kBandRows)], k, m);
            }
        }
    }
    return bands;
}
