// Warnings about the range searched that the estimate cannot give of itself,
// read from the metric over the range: a curve still falling at an end of a
// range that could be widened, and an object that reaches past the row about
// the centre found. sinoview centre prints them; the Python module returns them.
#pragma once

#include <string>
#include <vector>

#include "recon/centre_estimate.h"

// One line per warning, in plain words, after the estimate's own warnings.
std::vector<std::string> CentreRangeWarnings(const CentreFinder& finder, const CentreEstimate& e,
                                             int width);
