// The outputs of a sinoview command: checked against the files it reads and
// against each other, claimed against other runs writing there, written
// under temporary names, and put in place together at the end, or not at
// all (imageio/output_group.h).
#pragma once

#include <string>
#include <vector>

#include "safety/output_group.h"
#include "safety/run_inputs.h"
#include "safety/run_lock.h"
#include "safety/temporary_files.h"

struct ViewOutput {
    std::string path;
    std::string what;        // how messages name it: "-o", "--tiff"
    bool directory = false;  // a directory replaced whole (the trials of centres)
};

class ViewOutputs {
public:
    ViewOutputs(TemporaryFiles& temporaries, bool sync)
        : group_(temporaries, sync), lock_(temporaries)
    {
    }

    // Before the input is read: each output's directory exists and can be
    // written. 0, or 1 after printing why.
    static int CheckPlaces(const std::vector<ViewOutput>& outputs);

    // Once the inputs are known: no output is an input or another output (2
    // after printing why), no other run writes them (1), and each gets its
    // temporary name, returned in order; a directory is made empty.
    int Claim(const std::vector<ViewOutput>& outputs, const RunInputs& inputs,
              std::vector<std::string>& temporaries);

    // Every output in place: 0, or 1 after printing why (the earlier files kept).
    int Commit();

private:
    OutputGroup group_;
    RunLock lock_;
};
