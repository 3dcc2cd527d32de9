// A straight line through the centres of many layers, as a tilted axis
// draws it: robust, so that layers without an object (low confidence) and
// layers far off the line do not pull it.
#pragma once

#include <vector>

struct LayerCentre {
    int layer;
    double centre;      // pixels
    double confidence;  // 0 to 1, of the refined estimate
};

struct CentreLine {
    bool fitted = false;     // at least two layers took part
    double intercept = 0.0;  // centre at layer 0, pixels
    double tilt = 0.0;       // pixels per layer
    double scale = 0.0;      // robust spread of the fitted layers about the line, pixels
    std::vector<bool> used;  // per input: took part in the final fit

    double At(int layer) const { return intercept + tilt * layer; }
};

// Layers below `least_confidence` never take part. The start is the median
// of the slopes between layers half the list apart and the median
// intercept; then least squares over the layers within max(0.5 px, 3 x the
// median absolute residual x 1.4826) of the line, repeated until the set
// stops changing. One confident layer gives a level line through it.
CentreLine FitCentreLine(const std::vector<LayerCentre>& layers, double least_confidence);
