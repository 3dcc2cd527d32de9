// The rotation centre of a 180-degree sinogram, from all its shots: a coarse
// search at every half pixel of a range, a fine one at sub-pixel steps
// around the best, and a parabola through the lowest fine values. The
// measure is the mirror metric (centre_metric.h).
#pragma once

#include <string>
#include <vector>

#include "recon/centre_metric.h"

// A sinogram in memory: `shots` rows of `width` values, shot k at
// k * arc_degrees / shots degrees.
struct SinogramRows {
    const double* rows = nullptr;
    int width = 0;
    int shots = 0;
    double arc_degrees = 180.0;
};

// Centres searched, in pixels from the centre of pixel 0.
struct CentreRange {
    double from = 0.0;
    double to = 0.0;
};

// Below this confidence the estimate is reported as not to be trusted.
inline constexpr double kLowConfidence = 0.3;

struct CentreEstimate {
    double centre = 0.0;      // pixels from the centre of pixel 0
    double metric = 0.0;      // the mirror metric there (0 best, 0.5 no match)
    double runner_up = 0.0;   // lowest metric of another dip more than 2 px away
    double confidence = 0.0;  // 1 - metric / runner_up: 0 (none) to 1
    CentreRange range;        // what was searched
    double wedge_radius = 0;  // r of the wedge, pixels (the object's reach)
    bool at_edge = false;     // the best candidate lies at an end of the range
    bool flat = false;        // nothing but baselines: every centre fits alike
    long long not_finite = 0; // values taken as 0
    std::vector<std::string> warnings;  // plain words, one per line
};

// The default range: every centre where the row and its mirror overlap by at
// least a quarter of the width, (width - 1) / 2 +- 3/8 width.
CentreRange DefaultCentreRange(int width);

// Checks a range the user asked for against the row: both ends on the row
// (0 to width - 1) and from < to. False with a message naming the values.
bool CheckCentreRange(const CentreRange& range, int width, std::string& error);

// The estimate needs shots over a half turn; false with a message naming
// the arc.
bool CheckHalfTurn(double arc_degrees, std::string& error);

// Sizes and plans for one shape and range, reused from layer to layer.
class CentreFinder {
public:
    // False with a message when the shape or range is unusable, or the arc
    // is not a half turn.
    bool Prepare(int width, int shots, double arc_degrees, const CentreRange& range,
                 std::string& error);

    // The estimate for one sinogram of the prepared shape.
    CentreEstimate Find(const double* rows);

    const MirrorMetric& Metric() const { return metric_; }

private:
    MirrorMetric metric_;
    CentreRange range_;
};

// One-off estimate: Prepare and Find. False with a message as Prepare.
bool EstimateCentre(const SinogramRows& sinogram, const CentreRange& range,
                    CentreEstimate& estimate, std::string& error);
