#include "recon/centre_estimate.h"

#include <cmath>
#include <cstdio>

namespace {

// Half the distance within which another candidate counts as the same dip.
constexpr double kSameDip = 2.0;  // pixels
constexpr double kFineStep = 0.05;  // pixels
constexpr double kEdge = 1.0;       // pixels from an end of the range

std::string Printed(const char* format, double a, double b = 0.0)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Lowest value of another dip: the least value outside the best's basin
// (the run of rising values either side of it) and more than kSameDip
// pixels from it. A sharp, lone dip has the basin's rim or the range's far
// values as runner-up; an empty row's metric wanders, and a dip just as low
// lies nearby. Negative when no candidate lies outside.
double RunnerUp(const std::vector<double>& values, int q_first, size_t best)
{
    size_t left = best;
    while (left > 0 && values[left - 1] >= values[left]) {
        --left;
    }
    size_t right = best;
    while (right + 1 < values.size() && values[right + 1] >= values[right]) {
        ++right;
    }
    const double best_centre = 0.5 * (q_first + static_cast<double>(best));
    double runner_up = -1.0;
    for (size_t i = 0; i < values.size(); ++i) {
        const bool in_basin = i >= left && i <= right;
        const double centre = 0.5 * (q_first + static_cast<double>(i));
        if ((in_basin && i != left && i != right) || std::fabs(centre - best_centre) <= kSameDip) {
            continue;
        }
        if (runner_up < 0.0 || values[i] < runner_up) {
            runner_up = values[i];
        }
    }
    return runner_up;
}

}  // namespace

CentreRange DefaultCentreRange(int width)
{
    // Row and mirror overlap by width - |2 centre - (width - 1)| pixels.
    const double middle = (width - 1) * 0.5;
    return {middle - 0.375 * width, middle + 0.375 * width};
}

bool CheckCentreRange(const CentreRange& range, int width, std::string& error)
{
    if (!std::isfinite(range.from) || !std::isfinite(range.to) || range.from < 0.0 ||
        range.to > width - 1.0 || !(range.to - range.from >= 1.0)) {
        error = Printed("the centres searched, %g to %g, must lie on the row (0 to ", range.from,
                        range.to) +
                std::to_string(width - 1) + ") and span at least one pixel";
        return false;
    }
    return true;
}

bool CheckHalfTurn(double arc_degrees, std::string& error)
{
    if (!(std::fabs(arc_degrees - 180.0) <= 1e-9)) {
        error = Printed("the mirror metric needs shots over a half turn, not %g degrees",
                        arc_degrees);
        return false;
    }
    return true;
}

bool CentreFinder::Prepare(int width, int shots, double arc_degrees, const CentreRange& range,
                           std::string& error)
{
    if (!CheckHalfTurn(arc_degrees, error)) {
        return false;
    }
    if (!CheckCentreRange(range, width, error)) {
        return false;
    }
    range_ = range;
    return metric_.Prepare(width, shots, range.from, range.to, error);
}

CentreEstimate CentreFinder::Find(const double* rows)
{
    CentreEstimate e;
    e.range = range_;
    e.not_finite = metric_.Load(rows);
    e.wedge_radius = metric_.WedgeRadius();
    if (e.not_finite > 0) {
        e.warnings.push_back("warning: " + std::to_string(e.not_finite) +
                             " values of the sinogram are not finite numbers; taken as 0");
    }
    if (metric_.Energy() <= 0.0) {
        e.flat = true;
        e.centre = 0.5 * (range_.from + range_.to);
        e.metric = 0.5;
        e.runner_up = 0.5;
        e.warnings.push_back(
            "warning: flat sinogram: no structure to match, every centre fits alike; the "
            "middle of the range is no estimate");
        return e;
    }

    // Coarse: every half pixel of the range.
    const int q_first = static_cast<int>(std::ceil(2.0 * range_.from));
    const int q_last = static_cast<int>(std::floor(2.0 * range_.to));
    const std::vector<double> coarse = metric_.OnHalfPixels(q_first, q_last);
    size_t best = 0;
    for (size_t i = 1; i < coarse.size(); ++i) {
        if (coarse[i] < coarse[best]) {
            best = i;
        }
    }
    const double coarse_centre = 0.5 * (q_first + static_cast<double>(best));

    // Fine: sub-pixel steps over a pixel either side, within the range.
    const double low = std::fmax(range_.from, coarse_centre - 1.0);
    const double high = std::fmin(range_.to, coarse_centre + 1.0);
    const int steps = static_cast<int>(std::floor((high - low) / kFineStep + 1e-9));
    std::vector<double> fine;
    for (int s = 0; s <= steps; ++s) {
        fine.push_back(metric_.At(low + s * kFineStep));
    }
    size_t f = 0;
    for (size_t i = 1; i < fine.size(); ++i) {
        if (fine[i] < fine[f]) {
            f = i;
        }
    }
    // Fit: the vertex of the parabola through the lowest fine value and its
    // neighbours; the metric is smooth (a short trigonometric sum), so near
    // its minimum a parabola is all there is.
    double centre = low + f * kFineStep;
    e.metric = fine[f];
    if (f > 0 && f + 1 < fine.size()) {
        const double y0 = fine[f - 1];
        const double y1 = fine[f];
        const double y2 = fine[f + 1];
        const double curvature = y0 - 2.0 * y1 + y2;
        if (curvature > 0.0) {
            const double offset = 0.5 * kFineStep * (y0 - y2) / curvature;
            centre += std::fmax(-kFineStep, std::fmin(kFineStep, offset));
            e.metric = metric_.At(centre);
        }
    }
    e.centre = centre;

    const double runner_up = RunnerUp(coarse, q_first, best);
    if (runner_up >= 0.0) {
        e.runner_up = runner_up;
        e.confidence = runner_up > 0.0 ? std::fmax(0.0, 1.0 - e.metric / runner_up) : 0.0;
    }
    e.at_edge = centre - range_.from < kEdge || range_.to - centre < kEdge;
    if (e.at_edge) {
        e.warnings.push_back(Printed("warning: the best centre lies at the edge of the range "
                                     "searched (%.2f to %.2f); the axis may lie beyond it",
                                     range_.from, range_.to));
    }
    if (runner_up < 0.0) {
        e.warnings.push_back(
            "warning: no confidence measured: the range holds no candidate more than 2 px "
            "from the best");
    } else if (e.confidence < kLowConfidence) {
        e.warnings.push_back(Printed(
            "warning: low confidence (%.2f): a centre more than 2 px away fits almost as well; "
            "the row may hold no object",
            e.confidence));
    }
    return e;
}

bool EstimateCentre(const SinogramRows& sinogram, const CentreRange& range,
                    CentreEstimate& estimate, std::string& error)
{
    CentreFinder finder;
    if (!finder.Prepare(sinogram.width, sinogram.shots, sinogram.arc_degrees, range, error)) {
        return false;
    }
    estimate = finder.Find(sinogram.rows);
    return true;
}
