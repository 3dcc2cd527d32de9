// Loading a block: the block's rows of every image the layer runs read,
// each image in one read, into storage that every layer run of the block
// reads from. With two buffers the next block is read in the background
// while the layers of the current one are computed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/block_plan.h"
#include "engine/progress.h"
#include "core/resources.h"
#include "core/run_state.h"
#include "engine/worker_pool.h"

// Why an image could not serve a block: the text names the file; `error`
// is the system's errno when a call on `file` failed (0 otherwise), so that
// a caller can tell a missing file from a damaged one.
struct LoadProblem {
    std::string text;
    std::string file;
    int error = 0;
};

// The rows of one block of every image, in one piece of storage.
struct BlockRows {
    HeapArray<uint8_t> arena;
    std::vector<PreloadedImage> images;
    std::vector<LoadProblem> problems;  // by load item, of the last read
    RowStore store{};
};

class BlockLoader {
public:
    // Reads the images of `list` with `threads` threads, counting in `progress`.
    BlockLoader(const RunState& run, const LoadList& list, int dark_width, int threads,
                Progress& progress);
    ~BlockLoader();  // stops a read in progress
    BlockLoader(const BlockLoader&) = delete;
    BlockLoader& operator=(const BlockLoader&) = delete;

    // Storage for `buffers` blocks of up to `block_layers` layers; false
    // when the system refuses it, with `bytes` the size asked for.
    bool Allocate(int buffers, int block_layers, size_t& bytes);

    // Starts reading the rows of `block` into the next buffer. Its rows are
    // for the store only after Wait returned true.
    void Start(const Block& block);

    // Waits for the read started last. False when an image cannot serve the
    // block, with `problem` naming the file, or when tick() stopped the
    // read (`problem` empty).
    bool Wait(const WaitTick& tick, std::string& problem);
    bool Wait(const WaitTick& tick, LoadProblem& problem);

    // The rows of the block read last.
    const RowStore& store() const { return buffers_[current_].store; }

    // The bytes and seconds of the read started last.
    long long bytes() const { return bytes_.load(); }
    double seconds() const;

private:
    bool ReadItem(int index);

    const RunState& run_;
    const LoadList& list_;
    const int dark_width_;
    const int threads_;
    Progress& progress_;
    std::vector<BlockRows> buffers_;
    int current_ = 0;
    Block block_{0, 0};
    std::unique_ptr<SharedWork> work_;
    Clock::time_point start_{};
    std::atomic<long long> end_ticks_{0};  // when the last image of the read arrived
    std::atomic<long long> bytes_{0};
};
