// The two kinds of volume behind volume_planes.h, one file each: the TIFF
// stack (volume_stack.cpp) and the HDF5 file (hdf5_volume_reader.cpp).
// OpenVolume and ReadVolumePlanes choose between them; nothing else calls
// these.
#pragma once

#include <string>

#include "imageio/volume_planes.h"

bool OpenVolumeStack(const std::string& directory, VolumeSource& source, RunInputs* inputs,
                     std::string& error);
bool ReadStackPlanes(const VolumeSource& source, VolumePlanes& planes, std::string& error);
bool OpenHdf5Volume(const std::string& path, VolumeSource& source, RunInputs* inputs,
                    std::string& error);
bool ReadHdf5Planes(const VolumeSource& source, VolumePlanes& planes, std::string& error);
