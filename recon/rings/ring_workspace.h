// The buffers of stripe removal, kept from sinogram to sinogram: a worker
// that cleans layer after layer faults its memory in once, not per layer.
// A workspace belongs to one thread at a time; every stage resizes what it
// uses, so one workspace serves sinograms of any shape.
#pragma once

#include <cstdint>
#include <vector>

struct RingWorkspace {
    // Column-major, width x shots: column j's values in ascending order,
    // the shot each came from, and the sorted values after the sorting
    // stage.
    std::vector<double> sorted;
    std::vector<uint32_t> order;
    std::vector<double> smoothed;
    std::vector<double> block;           // a few columns of the sinogram, column-major
    std::vector<uint64_t> keys;          // one column's sort keys
    std::vector<uint64_t> key_scratch;
    // Column-major, width x ranks.size(): the sorted columns at a few ranks,
    // and medians of them across columns (on both sides of each column).
    std::vector<int> ranks;
    std::vector<double> samples;
    std::vector<double> sample_medians;
    std::vector<double> background;
    std::vector<int> first_sample;       // per rank: the samples the sorting stage averages
    std::vector<int> end_sample;
    std::vector<double> sample_share;    // and 1 / their number
    // Per column.
    std::vector<double> statistic;       // what a stage judges columns by, or their offsets
    std::vector<double> left_offset;     // how far each lies from its left side
    std::vector<double> right_offset;    // and from its right side
    std::vector<unsigned char> marks;    // 1 for a stripe
    std::vector<double> window;          // median windows
    std::vector<double> scratch;         // per column or per shot, as a step needs
};
