// sinobatch --resume: whether an earlier run left a layer's files, or a
// split part, complete as this run would make them. A layer is complete
// when its final files exist, its summary's width, shots and layer lines
// are this run's, and its sinogram has the size they give (and, for TIFF,
// says the same cleaning). With --format hdf5 the unit is a split part: a
// complete sinograms.I-of-N.h5 of this run's width, shots, layers, edition
// and cleaning, with every layer's summary, is kept whole.
#pragma once

#include <string>
#include <vector>

#include "imageio/sinogram_reader.h"

struct Hdf5RunInfo;

// The layer's summary s%04d.tmp under `directory` is this run's: its first
// three lines are `width`, `shots` and the layer, and it has its six lines.
bool SummaryIsThisRuns(const std::string& directory, int layer, int width, int shots);

// s%04d.sin and its summary: the sinogram's size is width x shots doubles.
bool RawLayerComplete(const std::string& directory, int layer, int width, int shots);

// s%04d.tif and its summary: width x shots, and its ImageDescription is
// `provenance`, what this run records of its cleaning ("" for none).
bool TiffLayerComplete(const std::string& directory, int layer, int width, int shots,
                       const std::string& provenance);

// The part `path` is complete, of `mine`'s width, shots, layers, edition,
// share and cleaning, and every one of `layers` has its summary of this run.
bool Hdf5PartComplete(const std::string& path, const Hdf5RunInfo& mine,
                      const std::string& directory, const std::vector<int>& layers);

// A kept layer's sinogram as the file `path` holds it (`read.layer` picks
// it from a file of many), and line 4 of its summary: for the centre table.
// False with `error` naming the file.
bool ReadKeptSinogram(const std::string& path, const SinogramReadOptions& read,
                      std::vector<double>& rows, double& part_centre, std::string& error);
