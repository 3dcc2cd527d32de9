// The buffers of stripe removal, kept from sinogram to sinogram: a worker
// that cleans layer after layer faults its memory in once, not per layer.
// A workspace belongs to one thread at a time; every stage resizes what it
// uses, so one workspace serves sinograms of any shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Ranks of the sorted columns, and each column's values at them,
// column-major: samples[j * ranks.size() + i].
struct RankSamples {
    std::vector<int> ranks;
    std::vector<double> samples;
};

struct RingWorkspace {
    // Every value's class of rank (sorted_columns.h): for the sorting stage,
    // the run of ranks whose correction it takes.
    std::vector<uint16_t> classes;
    std::vector<double> block;           // a few columns of the sinogram, column-major
    std::vector<uint64_t> keys;          // one column's sort keys
    std::vector<uint64_t> key_scratch;
    // The sorted columns at the ranks each stage looks at: the large
    // stripes' (the middle) and the sorting stage's (every few).
    RankSamples large;
    RankSamples sorting;
    // Medians of samples across columns (on both sides of each column).
    std::vector<double> sample_medians;
    std::vector<int> first_sample;       // per run of ranks: the samples the sorting
    std::vector<int> end_sample;         // stage averages and 1 / their number
    std::vector<double> sample_share;
    std::vector<uint16_t> rank_run;      // per rank: its run
    // Per column.
    std::vector<double> statistic;       // what a stage judges columns by, or their offsets
    std::vector<double> offsets;         // the large stripes' corrections, 0 for other columns
    std::vector<double> left_offset;     // how far each lies from its left side
    std::vector<double> right_offset;    // and from its right side
    std::vector<unsigned char> marks;    // 1 for a stripe
    std::vector<double> window;          // median windows
    std::vector<double> scratch;         // per column or per shot, as a step needs

    // The AVX2 builds of the loops that have one, where the processor has
    // it; false: the plain loops (the same bytes either way).
    bool vector = true;

    // Bytes the buffers hold now (their capacities).
    size_t Bytes() const;
};

// True when `workspace` asks for the AVX2 loops and the processor has them.
bool UseAvx2(const RingWorkspace& workspace);

// Bytes a workspace grows to, at most, for a sinogram of shots x width:
// 2 per value (each value's class of rank), 4 KiB per column (values at up
// to 160 sampled ranks twice and at 32 three times, and a few numbers), 224
// per shot (sort keys, a copy of 16 columns, the ranks' tables, the classes
// of up to 15 columns past the row's end in its last block), 256 KiB for
// the median windows (32 ranks at a time of windows up to 1001 columns) and
// 128 KiB for the large stripes' medians past the row's end (32 ranks of up
// to 501 columns). For the memory a worker needs beside its sinogram.
inline size_t RingWorkspaceBound(int shots, int width)
{
    const size_t s = static_cast<size_t>(shots);
    const size_t w = static_cast<size_t>(width);
    return 2 * s * w + 4096 * w + 224 * s + 384 * 1024;
}
