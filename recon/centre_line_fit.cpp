/*
 * Fits the line centre = intercept + tilt * layer through per-layer centre estimates, skipping
 * layers below the confidence bound or with non-finite centres. A median-based start, the median
 * of slopes between confident layers half the list apart and then the median offset, seeds rounds
 * that keep the layers within a reach of the current line and refit them by least squares. The
 * rounds stop once the kept set repeats, the refit fails, or 20 rounds pass.
 */
#include "recon/centre_line_fit.h"

#include <algorithm>
#include <cmath>

namespace {

// When the kept set still changes after this many rounds, the last accepted fit is returned.
constexpr int kMaxRounds = 20;
constexpr double kLeastReach = 0.5;  // pixels: noise of a good estimate stays within

// Takes a copy because nth_element reorders it. Even sizes average the upper middle with the
// largest of the lower half: {4,1,3,2} gives 3 and 2, so 2.5. Empty gives 0, so an empty slope
// list starts a level line.
double Median(std::vector<double> v)
{
    if (v.empty()) {
        return 0.0;
    }
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
    const double upper = v[mid];
    if (v.size() % 2 == 1) {
        return upper;
    }
    return 0.5 * (upper + *std::max_element(v.begin(), v.begin() + static_cast<long>(mid)));
}

// Least squares over the chosen layers; false when they span one layer only.
bool LeastSquares(const std::vector<LayerCentre>& layers, const std::vector<bool>& use,
                  double& intercept, double& tilt)
{
    double n = 0.0, sx = 0.0, sy = 0.0;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (use[i]) {
            n += 1.0;
            sx += layers[i].layer;
            sy += layers[i].centre;
        }
    }
    if (n < 2.0) {
        return false;
    }
    const double mx = sx / n;
    const double my = sy / n;
    double sxx = 0.0, sxy = 0.0;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (use[i]) {
            const double dx = layers[i].layer - mx;
            sxx += dx * dx;
            sxy += dx * (layers[i].centre - my);
        }
    }
    // Zero when every chosen layer has the same layer number, where no slope exists.
    if (sxx <= 0.0) {
        return false;
    }
    tilt = sxy / sxx;
    intercept = my - tilt * mx;
    return true;
}

}  // namespace

CentreLine FitCentreLine(const std::vector<LayerCentre>& layers, double least_confidence)
{
    CentreLine line;
    line.used.assign(layers.size(), false);
    std::vector<size_t> confident;
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i].confidence >= least_confidence && std::isfinite(layers[i].centre)) {
            confident.push_back(i);
        }
    }
    // One confident layer gives a level line through it, with fitted left false.
    if (confident.size() == 1) {
        line.intercept = layers[confident[0]].centre;
        line.used[confident[0]] = true;
        return line;
    }
    // No confident layer: the default line, fitted false, no layer used.
    if (confident.empty()) {
        return line;
    }
    // Start: slopes between layers half the list apart, a robust guess that
    // a minority of wild layers cannot move.
    std::vector<double> slopes;
    // Five confident layers give half = 3, pairing 0 with 3 and 1 with 4. Pairs at equal layer
    // numbers are skipped.
    const size_t half = (confident.size() + 1) / 2;
    for (size_t k = 0; k + half < confident.size(); ++k) {
        const LayerCentre& a = layers[confident[k]];
        const LayerCentre& b = layers[confident[k + half]];
        if (b.layer != a.layer) {
            slopes.push_back((b.centre - a.centre) / (b.layer - a.layer));
        }
    }
    double tilt = Median(slopes);
    std::vector<double> offsets;
    for (size_t i : confident) {
        offsets.push_back(layers[i].centre - tilt * layers[i].layer);
    }
    double intercept = Median(offsets);

    std::vector<bool> use(layers.size(), false);
    for (int round = 0; round < kMaxRounds; ++round) {
        std::vector<double> residuals;
        for (size_t i : confident) {
            residuals.push_back(std::fabs(layers[i].centre - (intercept + tilt * layers[i].layer)));
        }
        // A median residual of 0.2 px gives a scale of 0.297 and a reach of 0.89 px. Any median
        // below about 0.11 px falls to the 0.5 px floor.
        const double scale = 1.4826 * Median(residuals);
        const double reach = std::fmax(kLeastReach, 3.0 * scale);
        std::vector<bool> next(layers.size(), false);
        for (size_t i : confident) {
            next[i] = std::fabs(layers[i].centre - (intercept + tilt * layers[i].layer)) <= reach;
        }
        double fit_intercept = intercept;
        double fit_tilt = tilt;
        // With fewer than two distinct layers in reach, the previous set and line stay. In the
        // first round that leaves no layer used and the median start as the line.
        if (!LeastSquares(layers, next, fit_intercept, fit_tilt)) {
            break;
        }
        // The scale kept is that of the residuals about the line before this refit.
        const bool settled = next == use;
        use = next;
        intercept = fit_intercept;
        tilt = fit_tilt;
        line.scale = scale;
        if (settled) {
            break;
        }
    }
    line.fitted = std::count(use.begin(), use.end(), true) >= 2;
    line.intercept = intercept;
    line.tilt = tilt;
    line.used = use;
    return line;
}
