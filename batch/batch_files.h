// What a batch reads and what it writes, checked before anything is
// written: no output may replace a file the run reads, no two outputs may
// be one file, and no other run may be writing the same files.
#pragma once

#include <string>
#include <vector>

#include "batch_options.h"
#include "batch_scan.h"
#include "layer_output.h"
#include "run_inputs.h"
#include "run_lock.h"

// output.log, the dark image and every image the layers read, each with its
// role ("image q001.img of the scan").
RunInputs ScanInputs(const BatchScan& scan);

// The outputs of the run that are not a layer's: the log, the HDF5 file,
// the centre table.
std::vector<OutputName> RunLevelOutputs(const BatchOptions& options, const RunOutput& output);

// Every output of the run: those above and each layer's files.
std::vector<OutputName> BatchOutputs(const BatchOptions& options, const BatchScan& scan,
                                     const RunOutput& output);

// Each output, final and temporary, against the inputs and against the
// others. False with `error` naming both roles of the file.
bool CheckOutputs(const std::vector<OutputName>& outputs, const RunInputs& inputs,
                  std::string& error);

// Claims `outputs` (not the layers' files) in the directories they lie in,
// and `layers` (the layers whose s%04d.* files the run writes) in the
// current one; false with
// `error` naming the directory and the run that writes there. Outputs that
// are not regular files (a log to /dev/null or a pipe) are not claimed.
bool LockOutputs(const std::string& program, const std::vector<OutputName>& outputs,
                 const RunClaim& layers, RunLock& lock, std::string& error);
