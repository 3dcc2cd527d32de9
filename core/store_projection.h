// The walk over the scan that builds the sinogram of one layer and writes
// it to "s%04d.sin".
#pragma once

#include <cstddef>
#include <string>

#include "core/run_state.h"

// Results of StoreProjection besides 0.
constexpr int kSinoCannotCreate = -10;
constexpr int kSinoShortWrite = 2;
constexpr int kSinoNoMemory = 3;

// A failed image read does not return: it ends the process with status -1.
int StoreProjection(RunState& run, int layer);

// Ends the process after a failed image read inside the walk or the centre
// estimate: the caller's line, the advice (may be ""), then exit status -1.
// Open streams are flushed, so a streamed sinogram keeps the rows completed
// before; an output still under its temporary name is removed.
[[noreturn]] void EndRunOnReadFailure(RunState& run, int result, const char* suffix,
                                      const std::string& advice);

// Thrown instead of ending the process in builds for fuzzing.
struct RunEnded {
    int status;
};

// Heap storage for `count` values of `size` bytes, or null after a message
// naming `what` and the byte count on standard error.
void* AllocateOrReport(const char* what, size_t count, size_t size);
