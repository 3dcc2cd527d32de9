// sinorecon --resume: which files of an earlier run this run keeps instead
// of making them again. A slice is kept when rec/recon_%04d.tif is a
// complete float32 N x N TIFF whose description is, line for line, the one
// this run would write (its centre line aside where the centre comes from
// the sinogram itself, --centre refined); a volume part when it is marked
// complete and records this run's layers, size, options and, where they are
// known beforehand, centres. The batch keeps them (layer_resume.h).
#pragma once

#include <string>
#include <vector>

#include "imageio/hdf5_volume.h"

// The centre a slice's description records ("centre: C px"); false when it
// records none.
bool DescribedCentre(const std::string& description, double& centre);

// Whether `path` is a whole N x N float32 slice (N = `size`) described as
// `expected`; with `centre_known` false its centre line may differ.
// `centre` receives the centre it records.
bool SliceKept(const std::string& path, int size, const std::string& expected, bool centre_known,
               double& centre);

// Whether `path` is a complete volume file of `mine`'s run (all but the
// command line), and, unless `centres` is null, of these centres per slice.
bool VolumeKept(const std::string& path, const Hdf5VolumeInfo& mine,
                const std::vector<double>* centres);
