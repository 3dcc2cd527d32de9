// sinobatch --resume: the layers an earlier run over the same range left
// complete are kept as they are, and only the others are made. A layer is
// complete when its final files exist, its summary's width, shots and
// layer lines are this run's, and its sinogram has the size they give
// (and, for TIFF, says the same cleaning). With --format hdf5 the unit is a
// split part: a complete sinograms.I-of-N.h5 of this run's width, shots,
// layers, edition and cleaning, with every layer's summary, is kept whole.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/batch_options.h"
#include "engine/batch_scan.h"
#include "engine/layer_output.h"

struct ResumeState {
    std::vector<char> kept;            // by index of the range: 1 for a kept layer
    std::map<int, std::string> texts;  // a kept layer's warnings, from the earlier log
    bool whole_file = false;           // hdf5: the part is kept whole
    bool Kept(int index) const { return !kept.empty() && kept[static_cast<size_t>(index)] != 0; }
    std::vector<int> KeptLayers(const BatchScan& scan) const;
};

// Which layers of the range are complete; for hdf5, all or none. A writer
// that judges its own files (RunOutput::EarlierRunComplete,
// EarlierLayerComplete) is asked instead of the format's checks.
ResumeState FindCompleteLayers(const BatchOptions& options, const BatchScan& scan,
                               const RunFiles& files, RunOutput& output);

// The warnings each layer logged in the earlier log `log_name` (a regular
// file; a pipe or a device gives none), without the "s%04d: " prefix, for
// the layers `state` keeps: the new log gives them again.
void ReadEarlierWarnings(const std::string& log_name, ResumeState& state);

// A kept layer's sinogram as its file holds it, and line 4 of its summary:
// for the centre table. False with `error` naming the file.
bool ReadKeptLayer(const BatchOptions& options, const RunFiles& files, int layer,
                   std::vector<double>& rows, double& part_centre, std::string& error);
