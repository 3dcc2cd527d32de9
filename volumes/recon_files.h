// sinorecon FILE...: slices of sinograms already made (s%04d.sin with their
// summaries, s%04d.tif, or layers of an HDF5 file), written as a run from
// the scan writes them (recon_output.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "volumes/recon_output.h"

struct FileRun {
    std::vector<std::string> files;
    // --layers of the HDF5 files, FIRST:LAST:STEP; not given: the file's one layer.
    bool all_layers = true;
    int first_layer = 0;
    int last_layer = 0;
    int layer_step = 1;
    int jobs = 0;             // 0: every core
    bool quiet = false;
    bool sync = false;
    double arc = 0;           // --arc; 0: the one the files record, else 180
    std::string output_dir;   // --output-dir, checked before anything is read
    // Other files the run reads (--centre-table), with their roles.
    std::vector<std::pair<std::string, std::string>> other_inputs;
};

// Reads, reconstructs and writes; returns the exit status (batch_options.h)
// after printing why a run failed. A stop (SIGINT, SIGTERM) removes what
// the run was writing and ends the process by the signal.
int ReconstructFiles(const FileRun& files, ReconRun& run);
