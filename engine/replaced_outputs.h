// What a run replaces that an earlier run of another range, edition or
// cleaning made: said in one line before it is replaced, so that a rerun
// into a directory of other outputs does not pass unnoticed.
#pragma once

#include <string>

#include "engine/batch_options.h"
#include "engine/batch_scan.h"
#include "engine/layer_output.h"

// "replacing sinograms.h5: layers 0:3 -> 4:7, edition block -> large", or
// empty when the run's files replace nothing of another kind. Compares the
// complete HDF5 file under --output (its layers, edition and cleaning) and,
// for tiff, the cleaning each layer's TIFF says.
std::string ReplacedText(const BatchOptions& options, const BatchScan& scan,
                         const RunFiles& files);
