// Splits `count` items into `jobs` contiguous ranges and runs each on its own
// thread. Every item is done by exactly one call, so results that depend only
// on the item are the same whatever `jobs` is.
#pragma once

#include <functional>

// Runs work(first, last) for consecutive ranges [first, last) covering
// [0, count), on at most `jobs` threads (the caller's thread being one).
void ParallelRows(int count, int jobs, const std::function<void(int first, int last)>& work);

// The same, telling each call its thread's slot (0 to jobs - 1), so that it
// can use scratch buffers of its own that the caller made once.
void ParallelSlots(int count, int jobs,
                   const std::function<void(int slot, int first, int last)>& work);
