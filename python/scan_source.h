// A scan opened from Python: the batch engine's steps (the log, the dark
// image, the images every block reads, the block loader, the layer run),
// with each layer's sinogram going into memory the caller owns instead of
// into files. Image names carry the scan's directory, so nothing depends
// on the process's working directory, which Python code shares.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/batch_options.h"
#include "engine/block_plan.h"
#include "engine/layer_output.h"
#include "core/run_state.h"
#include "engine/worker_pool.h"

struct ScanSource {
    std::string directory;
    EditionId edition = EditionId::kBlock;
    std::unique_ptr<RunState> run;  // head and dark as paths under the directory
    int dark_width = 0;
    long long dark_rows = 0;        // whole rows of the dark image
    LoadList list;
    int shots() const { return run->catalog.nshot; }
};

// Why a scan cannot be opened or a layer made: a file with the system's
// reason (errno_value not 0), or a message of the engine about a file.
struct ScanProblem {
    int errno_value = 0;
    std::string path;
    std::string message;
    bool bad_argument = false;  // a value of the caller's, not a file
};

struct ScanNames {
    std::string head = "q";
    std::string dark = "dark.img";
    int blackarea = 0;  // stream edition only
};

// Reads output.log and the dark image's header of the scan in `directory`
// and lists the images every block reads.
bool OpenScanSource(const std::string& directory, EditionId edition, const ScanNames& names,
                    ScanSource& scan, ScanProblem& problem);

// What MakeSinograms is asked for: `layers` in the caller's order, each
// sinogram (shots x width) stored at out + index * shots * width, as
// doubles or rounded to float32 as sinobatch's tiff and hdf5 files hold
// them.
struct SinogramRequest {
    std::vector<int> layers;
    int jobs = 0;          // 0: every core
    long long memory = 0;  // bound on the engine's working memory; 0: sinobatch's default
    bool single = false;   // float32
    void* out = nullptr;
    WaitTick tick;         // false stops the work
    // The chain's stages between each sinogram and memory, as the engine
    // applies them (engine/run_stages.h); null: none, the rows as made.
    const RunStages* stages = nullptr;
};

struct SinogramResult {
    bool stopped = false;               // tick() asked to stop
    std::vector<LayerSummary> summaries;  // per requested layer, as s%04d.tmp holds them
    long long needed_memory = 0;        // set when `memory` is too small for one layer
};

// False with `problem` when a layer cannot be made, `memory` is too small
// (problem.bad_argument), or after a stop (result.stopped).
bool MakeSinograms(const ScanSource& scan, const SinogramRequest& request, SinogramResult& result,
                   ScanProblem& problem);
