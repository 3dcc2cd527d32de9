// The scan a batch runs on: its log, its dark image, the range of layers and
// the images every block reads, each checked once before anything is written.
#pragma once

#include <memory>

#include "engine/batch_options.h"
#include "engine/block_plan.h"
#include "core/run_state.h"

struct BatchScan {
    // The catalog and names every layer run copies; passes over other
    // layers of the same scan share it (ScanOfLayers).
    std::shared_ptr<RunState> run;
    int dark_width = 0;
    long long dark_rows = 0;        // whole rows of the dark image
    int first = 0;                  // the range of layers this process makes, inclusive;
    int last = 0;                   // last < first: a split task's empty share
    int range_first = 0;            // the whole run's range, before a split
    int range_last = 0;
    int step = 1;                   // every step-th layer of the range (--layers A:B:S)
    int bin = 1;                    // detector rows per layer (BatchOptions::bin)
    LoadList list;
    int layer_count() const { return last < first ? 0 : (last - first) / step + 1; }
    int LayerAt(int index) const { return first + index * step; }
    int IndexOf(int layer) const { return (layer - first) / step; }
};

// Pixels per row of a layer's sinogram: the dark image's, binned.
int LayerWidth(const BatchScan& scan);

// Reads output.log and the dark image's header in the current directory and
// settles the range. On failure the reason is on standard error and the
// result is the status to end with; kBatchDone otherwise.
int OpenBatchScan(const BatchOptions& options, BatchScan& scan);

// The scan `opened` again with the range of `options` (a pass over other
// layers of it): its log, its dark image and its images are not read again,
// and its record (BatchScan::run) is shared, not copied, so that the pass
// holds no more memory than the run that plans beside it.
// Status as OpenBatchScan's.
int ScanOfLayers(const BatchOptions& options, const BatchScan& opened, BatchScan& scan);
