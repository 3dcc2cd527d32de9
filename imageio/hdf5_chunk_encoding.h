// A chunk of float32 values shuffled and deflated as HDF5's own shuffle and
// deflate filters would (the datasets' --compress), done on the caller's
// thread so that the work runs outside the library's lock; the chunk then
// goes to the file with H5Dwrite_chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageio/hdf5_library.h"

// Deflate level of --compress: float data gain little from the slower
// levels, and the run waits for the writes.
inline constexpr int kDeflateLevel = 1;

// A chunk ready for the file: the bytes and which filters they went through.
struct EncodedChunk {
    const void* bytes;
    size_t size;
    uint32_t filter_mask;
};

// Shuffles and deflates `count` values. A chunk that would not shrink is
// stored as is, its filters marked skipped. `shuffled` and `deflated` are
// the work space, which `chunk` may point into. False when zlib fails.
bool EncodeChunk(const float* values, size_t count, std::vector<unsigned char>& shuffled,
                 std::vector<unsigned char>& deflated, EncodedChunk& chunk);

// The bytes EncodeChunk holds for a chunk of `bytes` bytes besides the
// values: the shuffled copy and zlib's bound on the deflated one.
long long EncodingBytes(long long bytes);

// Sets shuffle then deflate on a dataset creation property list, the
// pipeline EncodeChunk's chunks are written for. False when the library
// refuses.
bool SetShuffleDeflate(hid_t create_plist);
