// The method `--rings` turns on: dead, unresponsive and fluctuating columns
// filled from their neighbours (stripe_dead.h), then large stripes
// corrected (stripe_large.h), then small and partial stripes removed by the
// median across sorted columns (stripe_sorting.h), each stage as the
// options allow. A sinogram in double precision, in place, on the calling
// thread; the same input and options give the same bytes.
//
// Working memory beside the sinogram: about 4 bytes per value (the order of
// every column), kept in the workspace;
// RingWorkspaceBound gives the most it grows to.
#pragma once

#include "recon/rings/ring_options.h"
#include "recon/rings/ring_workspace.h"

struct RingReport {
    int nonfinite_columns = 0;  // columns with a NaN or infinite value, filled
    int dead_columns = 0;       // further columns found dead or fluctuating, filled
    int large_columns = 0;      // columns replaced as large stripes (their neighbours included)
};

// Does nothing unless options.enabled. `rows`: shots x width, row k the
// projection at shot k. Non-finite values never survive an enabled run,
// whatever the stages: their columns are filled first.
RingReport RemoveRings(double* rows, int shots, int width, const RingOptions& options,
                       RingWorkspace& workspace);
