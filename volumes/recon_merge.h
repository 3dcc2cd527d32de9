// sinorecon merge: what the tasks of a split reconstruction left in the
// current directory, joined: the parts volume.I-of-N.h5 into one volume
// (imageio/hdf5_volume_merge.h), the tables rec/centres.I-of-N.csv into
// rec/centres.csv; both go into place together, or neither. Every share
// that holds layers must be there, of one run (range, size, method, filter,
// arc, centre choice, stripe removal, sinograms, pixel size), as sinobatch
// merge checks its own (layer_split.h, MissingShares).
#pragma once

#include <string>

struct ReconMergeOptions {
    std::string output = "volume.h5";
    bool sync = false;
};

// Returns the exit status: 0 merged, 1 parts missing or a file that cannot
// be read or written, 2 an output that would replace an input.
int RunReconMerge(const ReconMergeOptions& options);
