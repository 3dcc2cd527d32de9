// How sinoview's slice and centres reconstruct: the method, what becomes of
// the pixels outside the covered circle, the filter's window and the
// threads (recon/reconstruction.h), and the contrast of a slice's picture.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "imageio/grey_image.h"
#include "recon/reconstruction.h"
#include "recon/rings/ring_options.h"
#include "imageio/sinogram_input.h"

struct ViewReconOptions {
    std::string method = "fast";
    std::string outside = "zero";
    std::string filter = "ramp";
    int jobs = 0;  // 0: every core
};

// Adds --method, --outside, --filter and --jobs.
void AddReconOptions(CLI::App* command, ViewReconOptions& options);

// Fills the method, window and outside of `settings`; 0, or 2 after
// printing which option is at fault.
int CheckReconOptions(const ViewReconOptions& options, ReconSettings& settings);

// --jobs, or every core.
int ReconJobs(const ViewReconOptions& options);

// The values of an N x N slice inside the covered circle of `radius`
// (reconstruction.h): what a picture's contrast is taken from, since the
// pixels outside are 0 or values only some projections made.
std::vector<float> CoveredValues(const std::vector<float>& slice, int size, double radius);

// What a slice's TIFF says of itself (its ImageDescription), one "name:
// value" a line: the command, layer, centre, method, filter, size, arc,
// what lies outside the circle, how the sinogram was cleaned (DescribeRings)
// and the program's version.
// With `bin` > 1 (--bin), a line says so; the centre is in full-row columns.
std::string SliceDescription(const SinogramInput& input, double centre,
                             const ViewReconOptions& options, int size, const RingOptions& rings,
                             int bin = 1);
