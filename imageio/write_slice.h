// How large writes go to the kernel.
#pragma once

#include <cstddef>

// A sinogram of megabytes is written in slices of this size: the kernel takes
// writes of a few hundred KiB at a steady rate, while single writes of
// megabytes were measured at up to four times the time, now and then.
constexpr size_t kWriteSliceBytes = size_t{256} << 10;
