// sinorecon merge: what the tasks of a split reconstruction left in the
// current directory, joined: the parts volume.I-of-N.h5 into one volume
// (imageio/hdf5_volume_merge.h), the tables rec/centres.I-of-N.csv into
// rec/centres.csv; both go into place together, or neither.
#pragma once

#include <string>

struct ReconMergeOptions {
    std::string output = "volume.h5";
    bool sync = false;
};

// Returns the exit status: 0 merged, 1 parts missing or a file that cannot
// be read or written, 2 an output that would replace an input.
int RunReconMerge(const ReconMergeOptions& options);
