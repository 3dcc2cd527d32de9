#include "imageio/hdf5_chunk_encoding.h"

#include <zlib.h>

#include <bit>
#include <limits>

// Chunks are shuffled from memory as the file holds them: float32 little-endian.
static_assert(std::endian::native == std::endian::little, "chunks are encoded in memory order");
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

namespace {

// Filter mask of a chunk stored as is: bit 0 (shuffle) and bit 1 (deflate) skipped.
constexpr uint32_t kFiltersSkipped = 0x3;

// The shuffle filter's order: every value's first bytes, then every second
// byte, ..., so that the slowly varying exponent bytes sit together.
void ShuffleBytes(const float* values, size_t count, std::vector<unsigned char>& out)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(values);
    out.resize(count * sizeof(float));
    for (size_t b = 0; b < sizeof(float); ++b) {
        unsigned char* plane = out.data() + b * count;
        for (size_t i = 0; i < count; ++i) {
            plane[i] = bytes[i * sizeof(float) + b];
        }
    }
}

}  // namespace

bool EncodeChunk(const float* values, size_t count, std::vector<unsigned char>& shuffled,
                 std::vector<unsigned char>& deflated, EncodedChunk& chunk)
{
    const size_t size = count * sizeof(float);
    chunk = {values, size, kFiltersSkipped};
    ShuffleBytes(values, count, shuffled);
    uLongf packed = compressBound(size);
    deflated.resize(packed);
    if (compress2(deflated.data(), &packed, shuffled.data(), size, kDeflateLevel) != Z_OK) {
        return false;
    }
    if (packed < size) {
        chunk = {deflated.data(), packed, 0};
    }
    return true;
}

long long EncodingBytes(long long bytes)
{
    return bytes + static_cast<long long>(compressBound(static_cast<uLong>(bytes)));
}

bool SetShuffleDeflate(hid_t create_plist)
{
    return H5Pset_shuffle(create_plist) >= 0 && H5Pset_deflate(create_plist, kDeflateLevel) >= 0;
}
