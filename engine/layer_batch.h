// A batch of layers: the sinograms of a range of detector rows, made in one
// pass over the image files per block of layers instead of one pass per layer.
// Each layer's outputs are the ones the per-layer program of the chosen
// edition writes for it; only the file names of the summary differ.
#pragma once

#include <functional>
#include <memory>

#include "engine/batch_options.h"
#include "engine/batch_scan.h"
#include "engine/block_plan.h"
#include "engine/layer_output.h"

// What the program makes of each finished sinogram (sinobatch's files,
// sinorecon's slices): its RunOutput for the scan; null after printing why
// it cannot be made (status 2).
// `stages` is the run's chain (run_stages.h), whose provenance the output records.
using MakeOutput = std::function<std::unique_ptr<RunOutput>(const BatchScan&, const RunStages&,
                                                            RunFiles&)>;

// Runs the batch in the current directory, its files under
// options.output_dir (UnderOutputDir); returns one of the statuses of
// batch_options.h.
int RunLayerBatch(const BatchOptions& options, const MakeOutput& make_output);

// The same with the chain given whole instead of made from options.stages
// (stages a test makes).
int RunLayerBatch(const BatchOptions& options, const RunStages& stages,
                  const MakeOutput& make_output);

// The same on `scan`, which the caller opened once (OpenBatchScan with
// options.quiet set, or ScanOfLayers for a pass over other layers of it)
// for all its passes: the run says the log's counts as an opening would.
int RunLayerBatch(const BatchOptions& options, const BatchScan& scan,
                  const MakeOutput& make_output);

// The least --memory the batch on `scan` takes, planned as RunLayerBatch
// plans it (with options.held_later, without options.least_memory),
// without running it: 0 when no layer falls to this task. A status other
// than kBatchDone after printing why the batch cannot be planned.
int LeastBatchMemory(const BatchOptions& options, const BatchScan& scan,
                     const MakeOutput& make_output, long long& least);
