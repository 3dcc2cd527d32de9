// The rotation centre a program reconstructs one layer at: a number given
// on the command line, "refined" (the mirror-metric estimate of the whole
// sinogram, centre_estimate.h), or else the centre its file records (line
// 4 of the summary, the centre of the layer in an HDF5 file). The centre
// must lie on the row: one off it (the -1 of a failed estimate) makes no
// slice.
#pragma once

#include <string>
#include <vector>

#include "recon/centre_estimate.h"

// What choosing a layer's centre needs of its sinogram, whatever file it was
// read from (a program fills it from what its reader gives).
struct LayerSinogram {
    std::string file;              // named in messages
    const double* rows = nullptr;  // shots x width, row k the shot at k * arc / shots
    int width = 0;
    int shots = 0;
    double arc_degrees = 180.0;
    bool has_centre = false;       // the file records a centre
    double centre = 0.0;
    // Where the centre came from, when has_centre: "line 4 of s0012.tmp".
    std::string centre_source;
    // Where width and shots came from: a summary's path, or "--width" when
    // no summary describes the file.
    std::string source;
};

// Why there is no centre: the data have none (status 1 of the programs), or
// the option's value is unusable (status 2).
enum class CentreFault { kNone, kData, kOption };

// The refined estimate over `range` with `finder`, which keeps the metric
// for a closer look. kOption when the geometry does not suit the estimate,
// kData for a flat sinogram; `error` names the file.
CentreFault RefineLayerCentre(const LayerSinogram& input, const CentreRange& range,
                              CentreFinder& finder, CentreEstimate& estimate, std::string& error);

// The estimate of `rows` with a prepared `finder`: kData for a flat
// sinogram, which has no centre, with `error` saying so.
CentreFault FindCentre(CentreFinder& finder, const double* rows, CentreEstimate& estimate,
                       std::string& error);

// Whether `centre` lies on a row of `width` pixels (0 to width - 1): a slice
// about a centre off it is empty. Else `error`: "the centre C (FROM) lies
// off the row of W pixels (0 to W-1)".
bool CentreOnRow(double centre, int width, const std::string& from, std::string& error);

// `given`: the option's text ("" when not given; "refined"; a number of
// pixels, fractions honoured), `option` how messages name it ("--centre").
// The refined estimate's warnings go to `warnings`, one line each.
CentreFault ChooseLayerCentre(const std::string& given, const std::string& option,
                              const LayerSinogram& input, double& centre,
                              std::vector<std::string>& warnings, std::string& error);
