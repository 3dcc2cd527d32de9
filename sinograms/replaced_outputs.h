// What a run replaces that an earlier run of another range, edition or
// cleaning made: said in one line before it is replaced, so that a rerun
// into a directory of other outputs does not pass unnoticed.
#pragma once

#include <string>
#include <vector>

struct Hdf5RunInfo;

// "replacing sinograms.h5: layers 0:3 -> 4:7, edition block -> large", or
// empty when `path` holds no complete HDF5 file of the run, or one of
// `mine`'s layers, edition and cleaning.
std::string Hdf5ReplacedText(const std::string& path, const Hdf5RunInfo& mine);

// "replacing s%04d.tif of layers 2:3: stripe removal: none -> ...", or
// empty when every TIFF of `layers` under `directory` that is there says
// `provenance`, this run's cleaning.
std::string TiffReplacedText(const std::string& directory, const std::vector<int>& layers,
                             const std::string& provenance);
