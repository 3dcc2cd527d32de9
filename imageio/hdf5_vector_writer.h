// The one writer of a one-dimensional HDF5 dataset (the layer numbers, the
// centres, the angles of a file), for every file the programs write. Call
// it with the library's lock held (hdf5_library.h).
#pragma once

#include <cstddef>

#include "imageio/hdf5_library.h"

// The dataset `name` of `group`: `count` values of `memory_type` at
// `values`, stored as `file_type`, contiguous, written whole. When `kept` is
// given it receives the open dataset (for its attributes). False when the
// library refuses.
bool WriteHdf5Vector(hid_t group, const char* name, hid_t file_type, hid_t memory_type,
                     size_t count, const void* values, Hdf5Handle* kept = nullptr);
