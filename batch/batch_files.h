// What a batch reads and what it writes, for the checks before anything is
// written (output_group.h, run_lock.h): no output may replace a file the run
// reads, no two outputs may be one file, and no other run may be writing the
// same files.
#pragma once

#include <string>
#include <vector>

#include "batch_options.h"
#include "batch_scan.h"
#include "layer_output.h"
#include "run_inputs.h"

// output.log, the dark image and every image the layers read, each with its
// role ("image q001.img of the scan").
RunInputs ScanInputs(const BatchScan& scan);

// The outputs of the run that are not a layer's: the log, the HDF5 file,
// the centre table.
std::vector<OutputName> RunLevelOutputs(const BatchOptions& options, const RunOutput& output);

// Every output of the run: those above and each layer's files.
std::vector<OutputName> BatchOutputs(const BatchOptions& options, const BatchScan& scan,
                                     const RunOutput& output);
