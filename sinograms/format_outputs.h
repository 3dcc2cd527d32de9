// The writers of sinobatch's three formats, each the authority on its own
// files: their names, what --resume keeps, what --check says and what a
// run replaces (sinogram_output.h puts them together with --centres).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/batch_options.h"
#include "engine/batch_scan.h"
#include "engine/layer_output.h"
#include "imageio/hdf5_sinograms.h"
#include "sinograms/sinogram_options.h"

// What a writer judges an earlier run's files by.
struct SinogramShape {
    int width = 0;
    int shots = 0;
    std::vector<int> layers;  // the run's, in order
    // What the run records of the chain of stages (RunStages::Provenance),
    // "" when no stage changes the rows.
    std::string provenance;
};

// The per-layer programs' own file: s%04d.sin, raw little-endian doubles.
std::unique_ptr<RunOutput> MakeRawOutput(RunFiles& files, const SinogramShape& shape);

// s%04d.tif: float32 images of width x shots, the raw values rounded to
// nearest; their ImageDescription is the provenance (none when empty).
std::unique_ptr<RunOutput> MakeTiffOutput(RunFiles& files, const SinogramShape& shape);

// One HDF5 file, `path`, for the run's range (imageio/hdf5_sinograms.h),
// made by Start under its temporary name; --resume keeps it whole or not at
// all, and a failed run keeps none of its layers.
std::unique_ptr<RunOutput> MakeHdf5Output(const Hdf5RunInfo& info, const std::string& path,
                                          RunFiles& files, const SinogramShape& shape);

// What the HDF5 file of this run says of it.
Hdf5RunInfo BatchHdf5Info(const SinogramFormatOptions& format, const BatchOptions& options,
                          const BatchScan& scan, const std::string& provenance);
