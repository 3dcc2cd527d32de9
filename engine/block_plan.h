// The plan of a batch: which images every block reads, what a layer and a
// job cost in memory, and how the range of layers is cut into blocks.
#pragma once

#include <climits>
#include <cstddef>
#include <vector>

#include "core/run_state.h"

// What the program takes besides its working storage, counted so that
// --memory bounds the whole process: its code and the libraries' as they
// are mapped and touched (12 MiB measured on Debian 12 at the plan), the
// main thread's stack, stdio buffers. A process that already holds more
// when it plans counts what it holds instead (ResidentBytes).
constexpr long long kProgramBytes = 16LL << 20;

// Each thread's own: the stack it touches and its share of the allocator's
// per-thread arenas (measured below 32 KiB).
constexpr long long kThreadBytes = 64LL << 10;

// The bytes of the process now resident in memory (what VmHWM counts), or 0
// where the system does not say.
long long ResidentBytes();

// The rows of a block lie in huge pages where the system grants them: a
// fault per 4 KiB page costs more than reading the rows into it.
constexpr size_t kHugePage = 2u << 20;

// One image file read for every block: the dark image (number 0), an image
// of the walk, or one that only the centre estimate reads.
struct LoadItem {
    int number;
    bool walk;            // its rows must be as wide as the dark image's
    int room;             // pixels per row reserved in the block's storage
    long long offset;     // bytes per layer of the items before it
};

struct LoadList {
    std::vector<LoadItem> items;  // the dark image first, then by number
    int image_count = 0;          // entries of the store: highest number + 1
    int bad_number = 0;           // a walk image below 1, which the store cannot hold
    long long layer_bytes = 0;
};

// Calls visit(number) for every image of the walk, in the walk's order:
// both I0 images of each interval, then the shots between them.
template <typename Visit>
void ForEachWalkImage(const ProjectionCatalog& cat, Visit visit)
{
    for (int j = 0; j + 1 < cat.NI0; ++j) {
        const int a = cat.i0_list[j];
        const int b = cat.i0_list[j + 1];
        visit(a);
        visit(b);
        for (int k = a + 1; k < b; ++k) {
            visit(k);
        }
    }
}

bool EstimatesCentre(const Edition& ed);

// The images the centre estimate reads, as EstimateRotationCentre does.
std::vector<int> CentreImages(const RunState& run);

// The file name of image `number`, the dark image for 0.
void ImageName(const RunState& run, int number, char* name);

// Every image a layer run of `run`'s edition reads; the widths of images
// that only the centre estimate reads are taken from their headers in the
// current directory.
LoadList BuildLoadList(const RunState& run, int dark_width);

// Storage a batch needs, in bytes: image rows per layer of a block (every
// loaded image), the working storage of one job (one layer run at a time,
// and the threads that compute and read for it), what the batch holds once
// for the whole run, and what each block's storage takes besides its rows
// (its rounding to whole huge pages, its table of images).
struct BatchSizes {
    long long layer_bytes;
    long long job_bytes;
    long long fixed_bytes;
    long long buffer_bytes;
};

BatchSizes SizesOf(const RunState& run, const LoadList& list, int dark_width);

// The sizes for a scan whose catalog `run` holds (ReadScanLog done), run by
// `run.edition`, with dark rows of `dark_width` pixels. The images that only
// the centre estimate reads are looked up in the current directory for
// their widths.
BatchSizes MeasureBatch(const RunState& run, int dark_width);

// How a range of layers is cut into blocks.
struct BlockPlan {
    int block_layers;  // layers per block (the last block may hold fewer)
    int blocks;
    int jobs;          // threads that compute the layers of a block
    int buffers;       // 2: the next block is read while one is computed
};

// Fits the blocks and jobs into `memory`: as many jobs as asked while each
// block still gives every job a layer, then blocks as large as the rest
// allows, evened out over the range. When the range takes more than one
// block, two blocks share the rest, so that the next is read while one is
// computed, unless that would cost jobs, leave a job fewer than 4 layers of
// a block, or `read_ahead` is false. False when one layer on one job does
// not fit.
bool PlanBlocks(const BatchSizes& sizes, long long memory, int jobs, int layer_count,
                BlockPlan& plan, bool read_ahead = true);

// The layers of one block: `count` layers from `first`, every `step`-th;
// for the loader, `group` adjacent rows from each (a binned layer's rows).
// The loader reads no row before 0 nor from `row_end` on (rows around a
// layer at the detector's edges, which no run asks for).
struct Block {
    int first;
    int count;
    int step = 1;
    int group = 1;
    int row_end = INT_MAX;
    int last() const { return first + (count - 1) * step; }
    int last_row() const { return last() + group - 1; }
    int rows() const { return count * group; }
};

// Block `index` of the plan over every `step`-th layer from `first` to `last`.
Block BlockOf(const BlockPlan& plan, int first, int last, int index, int step = 1);

// The detector rows the loader reads for a block of layers: each layer's
// `bin` rows, and `around` rows above and below them for the projection
// stages (run_stages.h), within the detector's `detector_rows`. Layers
// whose rows around touch or overlap are read as one run of rows.
Block RowsOf(const Block& layers, int bin, int around, long long detector_rows);

// The most rows of every image a block of n layers at `step` holds:
// n * per_layer + beside (the rows above and below adjacent layers, which
// they share).
struct BlockRowShape {
    int per_layer;
    int beside;
};
BlockRowShape RowShape(int step, int bin, int around);
