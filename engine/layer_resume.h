// --resume: the layers an earlier run over the same range left complete are
// kept as they are, and only the others are made. The run's output judges
// its own files (RunOutput::EarlierLayerComplete); an output of one file
// for every layer is kept whole or not at all (RunOutput::WholeFile,
// EarlierRunComplete).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/batch_scan.h"
#include "engine/layer_output.h"

struct ResumeState {
    std::vector<char> kept;            // by index of the range: 1 for a kept layer
    std::map<int, std::string> texts;  // a kept layer's warnings, from the earlier log
    bool whole_file = false;           // the output's one file is kept whole
    bool Kept(int index) const { return !kept.empty() && kept[static_cast<size_t>(index)] != 0; }
    std::vector<int> KeptLayers(const BatchScan& scan) const;
};

// Which layers of the range are complete, as `output` judges them; for an
// output of one file, all or none.
ResumeState FindCompleteLayers(const BatchScan& scan, RunOutput& output);

// The warnings each layer logged in the earlier log `log_name` (a regular
// file; a pipe or a device gives none), without the "s%04d: " prefix, for
// the layers `state` keeps: the new log gives them again.
void ReadEarlierWarnings(const std::string& log_name, ResumeState& state);
