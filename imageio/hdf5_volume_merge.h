// The parts of a split reconstruction, volume.I-of-N.h5 (one per task),
// read for the merge and joined into one file that reads like a single
// run's: /exchange/data is a virtual dataset over the parts' slices
// (nothing is copied), the layers and centres concatenated, the run's
// attributes kept without the split's. Which parts belong together is the
// caller's to check (batch/recon_merge.h).
#pragma once

#include <string>
#include <vector>

#include "imageio/hdf5_volume.h"

// "volume.I-of-N.h5"
std::string VolumePartName(int index, int count);

// I and N of a name VolumePartName makes; false for any other name.
bool ParseVolumePartName(const std::string& name, int& index, int& count);

// What the merge takes of a part: its run's description (with the split's
// range) and its slices' layers and centres, or why it cannot serve.
struct VolumePart {
    std::string name;  // in the parts' directory
    Hdf5VolumeInfo info;
    std::vector<double> centres;
    std::string fault;  // empty when the part can serve
};

// Reads part `index` of `count` from `directory` into `part`; sets
// part.fault when the file is unreadable, incomplete, or not that share of
// a split sinorecon run.
void ReadVolumePart(const std::string& directory, int index, int count, VolumePart& part);

// Writes into `temporary`, the name under which the caller writes `output`
// until it puts it in place, the volume over `parts` (sound, in layer
// order, from `directory`), which it names as VirtualSourceNames says.
bool WriteMergedVolume(const std::string& directory, const std::string& output,
                       const std::string& temporary, const std::vector<const VolumePart*>& parts,
                       std::string& error);
