// One layer of an HDF5 sinogram file (sinograms.h5 of sinobatch, or any Data
// Exchange file); sinogram_reader.h documents what ReadSinogram takes from it.
#pragma once

#include <string>
#include <vector>

#include "sinogram_reader.h"

bool ReadHdf5Sinogram(const std::string& path, const SinogramReadOptions& options,
                      std::vector<double>& rows, SinogramGeometry& geometry, std::string& error);
