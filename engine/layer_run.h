// One layer of a batch, on a worker thread: the per-layer run's steps after
// the scan log, with every row taken from the block's store, the sinogram
// going to the run's output and the summary to s%04d.tmp, both under
// temporary names until the layer is complete and then put in place
// together.
#pragma once

#include <string>
#include <vector>

#include "engine/layer_output.h"
#include "engine/run_stages.h"
#include "core/run_state.h"
#include "core/sinogram_storage.h"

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
    int bin = 1;  // detector rows per layer, their sinograms binned
    // The chain's stages between the sinogram and the output; null or
    // without sinogram stages: the rows stream to the output as made.
    const RunStages* stages = nullptr;
};

// A worker's own records, kept from layer to layer: the working record, and
// the sinogram's storage, whose pages every layer of the worker reuses.
struct WorkerState {
    RunState run;
    SinogramStorage storage;
    std::vector<double> binned;  // --bin: the sum of the layer's rows' binned sinograms
    std::vector<double> staged;  // the layer's rows gathered whole for the stages
    StagesWork stage_work;
};

// What a job holds for the stages of a layer of `width` x `shots` values:
// the gathered rows and the stages' scratch; 0 without sinogram stages.
long long StagedLayerBytes(const RunStages& stages, int width, int shots);

void RunLayer(const LayerJob& job, WorkerState& worker, int layer, LayerOutcome& outcome);

// Removes the temporary files of the layers from `first` to `last` that a
// run killed outright left behind; returns their names.
std::vector<std::string> RemoveStaleParts(const RunOutput& output, int first, int last);
