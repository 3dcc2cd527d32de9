// One layer of an HDF5 sinogram file (sinograms.h5 of sinobatch, or any Data
// Exchange file); sinogram_reader.h documents what ReadSinogram takes from it.
#pragma once

#include <string>
#include <vector>

#include "imageio/sinogram_reader.h"

bool ReadHdf5Sinogram(const std::string& path, const SinogramReadOptions& options,
                      std::vector<double>& rows, SinogramGeometry& geometry, std::string& error);

// The layers of an HDF5 sinogram file, without reading a sinogram: the
// numbers sinobatch recorded, else (`numbers` empty) `count` layers numbered
// by position from 0. False with `error` as ReadHdf5Sinogram says it.
bool ReadHdf5SinogramLayers(const std::string& path, std::vector<int>& numbers, long long& count,
                            std::string& error);

// "PATH holds no layer L (its layers are A to B)", or "(it holds N layers
// from 0)" for a file that numbers them by position.
std::string Hdf5NoLayer(const std::string& path, const std::vector<int>& numbers, long long count,
                        int wanted);
