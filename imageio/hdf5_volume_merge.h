// The parts of a split reconstruction, volume.I-of-N.h5 (one per task),
// joined into one file that reads like a single run's: /exchange/data is a
// virtual dataset over the parts' slices (nothing is copied), the layers
// and centres concatenated, the run's attributes kept without the split's.
#pragma once

#include <string>

// "volume.I-of-N.h5"
std::string VolumePartName(int index, int count);

// Merges the parts found in `directory` into `temporary`, the name under
// which the caller writes `output` until it puts it in place. Refuses, with
// `error` naming the file at fault, when a part is missing, incomplete (no
// `complete` attribute), unreadable or from another split or size.
bool MergeVolumeParts(const std::string& directory, const std::string& temporary,
                      std::string& error);
