// The storage of an in-memory sinogram. A run allocates its own; a program
// that runs many layers keeps one per job and hands it to each run, so that
// a layer refills the pages the layer before touched instead of faulting in
// fresh ones (on a whole volume that costs as much as the logarithms).
#pragma once

#include <cstddef>

#include "core/resources.h"

class SinogramStorage {
public:
    // Storage filled once and dropped (one run) asks for large pages: its
    // first touches then cost a fault per 2 MiB instead of one per 4 KiB.
    // Kept storage faults in once, and the kernel copies a large write out
    // of large pages several times slower than out of small ones, so it
    // keeps small pages.
    explicit SinogramStorage(bool large_pages = false) : large_pages_(large_pages) {}

    // Room for `rows` rows of `n` values, their black-row flags and the
    // good-row sum; storage already big enough is kept. False after a
    // message on standard error naming what could not be had.
    bool Reserve(int rows, int n);

    double* values() const { return values_.get(); }
    int* black_flags() const { return black_flags_.get(); }
    double* good_sum() const { return good_sum_.get(); }

private:
    HeapArray<double> values_;
    HeapArray<int> black_flags_;
    HeapArray<double> good_sum_;
    size_t value_room_ = 0;
    size_t flag_room_ = 0;
    size_t sum_room_ = 0;
    bool large_pages_;
};
