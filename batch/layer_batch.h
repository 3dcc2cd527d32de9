// A batch of layers: the sinograms of a range of detector rows, made in one
// pass over the image files per block of layers instead of one pass per layer.
// Each layer's outputs are the ones the per-layer program of the chosen
// edition writes for it; only the file names of the summary differ.
#pragma once

#include "batch_options.h"
#include "block_plan.h"

// Runs the batch in the current directory; returns one of the statuses of
// batch_options.h.
int RunLayerBatch(const BatchOptions& options);
