// A batch of layers: the sinograms of a range of detector rows, made in one
// pass over the image files per block of layers instead of one pass per layer.
// Each layer's outputs are the ones the per-layer program of the chosen
// edition writes for it; only the file names of the summary differ.
#pragma once

#include <cstdint>
#include <string>

#include "edition.h"
#include "run_state.h"

// Exit statuses of a batch.
constexpr int kBatchDone = 0;
constexpr int kBatchFailed = 1;
constexpr int kBatchBadOptions = 2;

// What the command line asks for.
struct BatchOptions {
    EditionId edition = EditionId::kBlock;
    bool all_layers = true;  // every row of the dark image
    int first_layer = 0;     // inclusive range, when not all_layers
    int last_layer = 0;
    int blackarea = 0;       // stream edition only
    std::string head = "q";
    std::string dark = "dark.img";
    int jobs = 0;             // 0: every core the process may run on
    long long memory = 0;     // bytes of working storage; 0: a quarter of physical memory
    bool quiet = false;       // no progress and no closing line
    std::string log_name = "sinobatch.log";
};

// "FIRST:LAST" (inclusive, 0 <= FIRST <= LAST) or a single layer "N".
bool ParseLayerRange(const std::string& text, int& first, int& last);

// A byte count: plain digits, or digits followed by K, M, G or T (powers of
// 1024, either case, an optional trailing "B" or "iB"). At least 1.
bool ParseByteSize(const std::string& text, long long& bytes);

// Storage a batch needs, in bytes: image rows per layer of a block (every
// loaded image), the working storage of one job (one layer run at a time),
// and what the batch holds once for the whole run.
struct BatchSizes {
    long long layer_bytes;
    long long job_bytes;
    long long fixed_bytes;
};

// How a range of layers is cut into blocks.
struct BlockPlan {
    int block_layers;  // layers per block (the last block may hold fewer)
    int blocks;
    int jobs;          // threads that compute the layers of a block
};

// Fits the blocks and jobs into `memory`: as many jobs as asked while each
// block still gives every job a layer, then blocks as large as the rest
// allows, evened out over the range. False when one layer on one job does
// not fit.
bool PlanBlocks(const BatchSizes& sizes, long long memory, int jobs, int layer_count,
                BlockPlan& plan);

// The sizes for a scan whose catalog `run` holds (ReadScanLog done), run by
// `run.edition`, with dark rows of `dark_width` pixels. The images that only
// the centre estimate reads are looked up in the current directory for
// their widths.
BatchSizes MeasureBatch(const RunState& run, int dark_width);

// Runs the batch in the current directory; returns one of the statuses above.
int RunLayerBatch(const BatchOptions& options);
