// sinobatch merge: what the tasks of a split run left in the current
// directory, joined into what one run over the whole range makes. The HDF5
// parts sinograms.I-of-N.h5 become one file (imageio/hdf5_merge.h), the
// centre tables centres.I-of-N.csv one centres.csv with the line fitted
// through every layer; both go into place together, or neither.
#pragma once

#include <string>

struct MergeOptions {
    std::string output = "sinograms.h5";  // the merged HDF5 file
    bool sync = false;                    // flush before the renames
    // --output-dir: where the parts and tables lie and the merged files go;
    // empty: the current directory, the scan's.
    std::string directory;
};

// Returns the exit status: 0 merged, 1 parts missing or a file that cannot
// be read or written, 2 an output that would replace an input.
int RunMerge(const MergeOptions& options);
