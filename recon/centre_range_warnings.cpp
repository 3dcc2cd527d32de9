#include "recon/centre_range_warnings.h"

#include <cmath>
#include <cstdio>

namespace {

// Half-pixel steps over which the metric must keep falling towards an end
// of the range to be warned of.
constexpr int kFallingSamples = 3;

}  // namespace

std::vector<std::string> CentreRangeWarnings(const CentreFinder& finder, const CentreEstimate& e,
                                             int width)
{
    std::vector<std::string> warnings;
    const CentreRange widest = DefaultCentreRange(width);
    const int q_first = static_cast<int>(std::ceil(2.0 * e.range.from));
    const int q_last = static_cast<int>(std::floor(2.0 * e.range.to));
    const std::vector<double> curve = finder.Metric().OnHalfPixels(q_first, q_last);
    const size_t n = curve.size();
    char text[256];
    // Falling over the last samples (1.5 px), not one step of a flat top.
    const auto falls = [&](size_t end, int toward) {
        for (int k = 0; k < kFallingSamples; ++k) {
            const size_t a = end + static_cast<size_t>(-toward * k);
            const size_t b = end + static_cast<size_t>(-toward * (k + 1));
            if (!(curve[a] < curve[b])) {
                return false;
            }
        }
        return true;
    };
    const bool enough = n > kFallingSamples;
    const bool falls_low = enough && e.range.from > widest.from + 0.5 && falls(0, -1);
    const bool falls_high = enough && e.range.to < widest.to - 0.5 && falls(n - 1, 1);
    for (const bool low : {true, false}) {
        if (!e.at_edge && (low ? falls_low : falls_high)) {
            std::snprintf(text, sizeof text,
                          "warning: the metric still falls at the %s end of the range (%.2f px): "
                          "the axis may lie beyond it, and the centre found be another dip's; "
                          "widen %s",
                          low ? "low" : "high", low ? e.range.from : e.range.to,
                          low ? "--from" : "--to");
            warnings.push_back(text);
        }
    }
    // A row without an object (low confidence, warned of already) has the
    // half row as its radius: no reach of an object.
    const double reach = e.wedge_radius - 2.0;  // the metric's radius has 2 px of margin
    if (e.confidence >= kLowConfidence && (e.centre - reach < 0.0 || e.centre + reach > width - 1.0)) {
        std::snprintf(text, sizeof text,
                      "warning: the object reaches %.1f px from the centre found, past the row "
                      "of %d pixels: some projections are cut, and the estimate may be off",
                      reach, width);
        warnings.push_back(text);
    }
    return warnings;
}
