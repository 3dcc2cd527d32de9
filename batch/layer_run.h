// One layer of a batch, on a worker thread: the per-layer run's steps after
// the scan log, with every row taken from the block's store, the sinogram
// going to the run's output and the summary to s%04d.tmp, both under
// temporary names until the layer is complete.
#pragma once

#include <string>

#include "layer_output.h"
#include "run_state.h"

struct LayerOutcome {
    bool done = false;
    std::string text;     // everything the run printed, in order
    std::string problem;  // why the layer is not done, when it ran
    int black_rows = 0;
};

// What every layer of a block shares.
struct LayerJob {
    const RunState& scan;  // the catalog and names, copied into each run
    const RowStore& store;
    int dark_width;
    RunOutput& output;
};

// `run` is the worker's own working record.
void RunLayer(const LayerJob& job, RunState& run, int layer, LayerOutcome& outcome);
