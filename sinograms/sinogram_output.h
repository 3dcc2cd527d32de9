// sinobatch's output: the sinograms of --format and, with --centres, the
// table of every layer's centre, as the RunOutput the engine's batch takes
// (engine/layer_batch.h), which answers for its own files: their names,
// what --resume keeps, what --check says and what a run replaces.
#pragma once

#include "engine/batch_options.h"
#include "engine/layer_batch.h"
#include "sinograms/sinogram_options.h"

// The writer of `format` for RunLayerBatch; `format` and `options` outlive
// the run. Its file names (--output, the centre table) are taken as typed
// and placed under the run's directory (RunFiles::directory). Null, after
// saying why on standard error, when the shape does not suit the centre
// estimate of --centres.
MakeOutput MakeSinogramOutput(const SinogramFormatOptions& format, const BatchOptions& options);
