// sinorecon's run, once its command line is read: from sinogram files, or
// from the scan with the first pass of --centre fit, the memory both passes
// take, the centre line, and the run itself.
#pragma once

#include <string>
#include <vector>

#include "engine/batch_options.h"
#include "volumes/recon_output.h"

// What the command line of a run asks for, its combinations checked.
struct ReconRequest {
    BatchOptions options;      // the batch that makes the sinograms
    ReconRun run;              // the slices: centres, settings, outputs
    double arc = 180;          // --arc
    bool arc_given = false;    // else sinogram files keep the arc they record
    std::string centre_table;  // --centre-table, as given; "" when not
    bool enter_scan = false;   // --scan given: the run enters `scan` first
    std::string scan;
    std::vector<std::string> files;  // FILE...: sinograms instead of the scan
};

// Runs it; returns the exit status (batch_options.h) after printing why a
// run failed.
int RunReconRequest(ReconRequest& request);
