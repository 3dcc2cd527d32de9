// What a batch reads and what it writes, for the checks before anything is
// written (output_group.h, run_lock.h): no output may replace a file the run
// reads, no two outputs may be one file, and no other run may be writing the
// same files.
#pragma once

#include <string>
#include <vector>

#include "engine/batch_options.h"
#include "engine/batch_scan.h"
#include "engine/layer_output.h"
#include "safety/output_directory.h"
#include "safety/run_inputs.h"
#include "safety/run_lock.h"

// output.log, the dark image and every image the layers read, each with its
// role ("image q001.img of the scan").
RunInputs ScanInputs(const BatchScan& scan);

// Those and the run's other inputs (BatchOptions::other_inputs).
RunInputs BatchInputs(const BatchOptions& options, const BatchScan& scan);

// Whether an output such as the log is written where it is, as the run
// goes: a device or a pipe (/dev/null, a FIFO someone reads). Anything else,
// a file, a symbolic link to one or a name that leads nowhere yet, is
// written under a temporary name and renamed over that name.
bool WrittenInPlace(const std::string& path);

// Every output of the run: the log, the output's files of the whole run
// (the HDF5 file, the centre table) and each layer's files.
std::vector<OutputName> BatchOutputs(const BatchOptions& options, const BatchScan& scan,
                                     const RunOutput& output);

// The directories the run makes files in: --output-dir (or the current
// one) first, then those of the log and of the output's other files
// (BatchOptions::other_outputs) where they lie elsewhere. A log that is a device (/dev/null), or none at all, makes none.
std::vector<DirectoryUse> OutputDirectories(const BatchOptions& options);

// The options with the run's own files that the engine names (the log,
// other_outputs) under options.output_dir, as RunFiles names the layers'
// files: the one place --output-dir is applied to them. An output places
// the names of its own files under RunFiles::directory. The engine's entries
// (RunLayerBatch, LeastBatchMemory) take the names as given and apply it
// once; the other functions of the engine take the options it returns.
BatchOptions UnderOutputDir(const BatchOptions& options);

// Claims the run's layers in the current directory and its other files
// where they lie (run_lock.h); false with `error` naming the directory and
// the run that writes there.
bool ClaimBatchOutputs(const BatchOptions& options, const BatchScan& scan, const RunOutput& output,
                       RunLock& lock, std::string& error);
