#include "volumes/recon_centres.h"

#include <algorithm>
#include <cstdio>

#include "engine/batch_text.h"

namespace {

// The first pass of --centre fit reads at least this many layers.
constexpr int kFitLayers = 16;

}  // namespace

// The layers the first pass of --centre fit reads: every layer of the
// whole range (not the task's share, so that every task fits the same
// line) when there are at most 16, else 16 or more evenly spread.
std::vector<int> FitLayers(int first, int last, int stride)
{
    const int count = (last - first) / stride + 1;
    const int step = stride * (count <= kFitLayers ? 1 : std::max(1, (count - 1) / (kFitLayers - 1)));
    std::vector<int> layers;
    for (int layer = first; layer <= last; layer += step) {
        layers.push_back(layer);
    }
    return layers;
}

// The line through the sample, printed before the run; without one, each
// layer takes its own refined centre.
void SettleLine(const CentreSample& sample, int first, int last, ReconRun& run,
                std::vector<CentreRow>& rows)
{
    for (const LayerCentre& c : sample.layers) {
        rows.push_back(RowOf(c.layer, 0.0, c.centre, c.confidence));
    }
    run.line = FitRows(rows);
    int fitted = 0;
    for (const bool used : run.line.used) {
        fitted += used ? 1 : 0;
    }
    if (!run.line.fitted || fitted < 2) {
        run.mode = CentreMode::kRefined;
        run.centre_text = "each layer's refined estimate (no line: fewer than two confident layers)";
        std::printf("centre: no line: fewer than two of the %zu layers sampled are confident; "
                    "each layer is reconstructed at its own refined centre\n",
                    sample.layers.size());
        return;
    }
    run.centre_text = Printf("the line %.6f + %.6f x layer, fitted through %d of %zu layers",
                             run.line.intercept, run.line.tilt, fitted, sample.layers.size());
    // --bin: layers are binned, the centres full-row columns.
    const std::string tilt = run.bin > 1 ? Printf("%.4f px per binned layer (%.4f per row)",
                                                  run.line.tilt, run.line.tilt / run.bin)
                                         : Printf("%.4f px per row", run.line.tilt);
    std::printf("centre: line through %d of %zu layers sampled: %.2f px at layer %d, %.2f px at "
                "layer %d, tilt %s\n",
                fitted, sample.layers.size(), run.line.At(first), first, run.line.At(last), last,
                tilt.c_str());
    std::fflush(stdout);
}

// After a complete run: the sampled layers the line left out.
void PrintLeftOut(const ReconRun& run, const std::vector<CentreRow>& rows)
{
    std::string left;
    for (size_t k = 0; k < rows.size() && k < run.line.used.size(); ++k) {
        if (!run.line.used[k]) {
            left += Printf("%s%d (%.3f)", left.empty() ? "" : ", ", rows[k].layer,
                           rows[k].confidence);
        }
    }
    if (!left.empty()) {
        std::printf("centre: left out of the line (low confidence or far off it), "
                    "reconstructed at the line: layers %s\n",
                    left.c_str());
    }
}

std::map<int, double> BinnedTable(const std::map<int, double>& rows, int bin)
{
    std::map<int, double> binned;
    for (const auto& [row, fit] : rows) {
        if (row < 0 || row % bin != 0) {
            continue;
        }
        double sum = fit;
        bool whole = true;
        for (int i = 1; i < bin && whole; ++i) {
            const auto next = rows.find(row + i);
            whole = next != rows.end();
            sum += whole ? next->second : 0.0;
        }
        if (whole) {
            binned[row / bin] = sum / bin;
        }
    }
    return binned;
}
