// Loading a block: the block's rows of every image the layer runs read,
// each image in one read, into one piece of storage that every layer run
// of the block reads from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "block_plan.h"
#include "progress.h"
#include "resources.h"
#include "run_state.h"
#include "worker_pool.h"

class BlockRows {
public:
    // Storage for blocks of up to `block_layers` layers; false when the
    // system refuses it, with `bytes` the size asked for.
    bool Allocate(const LoadList& list, int block_layers, size_t& bytes);

    // The rows as the layer runs read them, once Load succeeded.
    const RowStore& store() const { return store_; }

    // Reads the block's rows of every image of `list`, on `threads`
    // threads. False when an image cannot serve the block, with `problem`
    // naming the file.
    bool Load(const RunState& run, const LoadList& list, int dark_width, const Block& block,
              int threads, Progress& progress, const WaitTick& tick, std::string& problem);

private:
    HeapArray<uint8_t> arena_;
    std::vector<PreloadedImage> images_;
    RowStore store_{};
};
