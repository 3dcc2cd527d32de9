// Columns are sorted a block at a time, in a column-major copy of the block
// where each column's values lie together, and corrected a block at a time,
// row by row, each value by its rank's class: the copy and the correction
// take whole cache lines of each row, so no step walks down a column of the
// sinogram itself, a cache line per value.
#include "recon/rings/sorted_columns.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// Columns copied at a time: two cache lines of each row.
constexpr int kColumnsPerCopy = 16;

// Columns first .. first + count - 1 of `rows` (shots x width), column by
// column into block[c * shots + k].
inline __attribute__((always_inline)) void CopyColumnsOf(const double* __restrict rows, int shots,
                                                         int width, int first, int count,
                                                         double* __restrict block)
{
    for (int k = 0; k < shots; ++k) {
        const double* row = rows + static_cast<size_t>(k) * width + first;
        for (int c = 0; c < count; ++c) {
            block[static_cast<size_t>(c) * shots + k] = row[c];
        }
    }
}

// A whole block's count known to the compiler: the row's values go out
// without a jump on the count.
void CopyColumns(const double* rows, int shots, int width, int first, int count, double* block)
{
    if (count == kColumnsPerCopy) {
        CopyColumnsOf(rows, shots, width, first, kColumnsPerCopy, block);
    } else {
        CopyColumnsOf(rows, shots, width, first, count, block);
    }
}

// Unsigned integers in the order of the floats they come from (-0 just
// below +0; infinities at the ends). Their top 24 bits hold the sign, the
// exponent and 15 bits of the fraction.
uint32_t OrderedBits(float v)
{
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Counts of the byte at `shift` of keys[0, n): those of the first half into
// `front`, those of the second (the odd one included) into `back`.
void CountHalves(const uint64_t* keys, size_t n, int shift, uint32_t* front, uint32_t* back)
{
    std::fill(front, front + 256, 0u);
    std::fill(back, back + 256, 0u);
    const size_t half = n / 2;
    for (size_t i = 0; i < half; ++i) {
        ++front[(keys[i] >> shift) & 0xff];
        ++back[(keys[half + i] >> shift) & 0xff];
    }
    if (n % 2 != 0) {
        ++back[(keys[n - 1] >> shift) & 0xff];
    }
}

// Sorts `keys` by their top half, less than 2^(8 bytes), equal ones keeping
// their order: a least-significant-digit radix sort by bytes 4 to
// 3 + `bytes`. Each pass moves the two halves of the keys side by side, the
// first half's keys of a byte before the second's: keys that follow one
// another often share a byte, and with one table each move would wait for
// the count the last one wrote. Returns where the sorted keys lie: `keys`
// or `scratch` (after an odd number of passes, not copied back).
const uint64_t* SortByTopHalf(std::vector<uint64_t>& keys, std::vector<uint64_t>& scratch,
                              int bytes)
{
    const size_t n = keys.size();
    if (n < 2 || bytes == 0) {
        return keys.data();
    }
    scratch.resize(n);
    uint64_t* from = keys.data();
    uint64_t* to = scratch.data();
    const size_t half = n / 2;
    uint32_t front[256];
    uint32_t back[256];
    for (int d = 0; d < bytes; ++d) {
        const int shift = 32 + 8 * d;
        CountHalves(from, n, shift, front, back);
        uint32_t start = 0;
        for (int b = 0; b < 256; ++b) {
            const uint32_t in_front = front[b];
            front[b] = start;
            start += in_front;
            const uint32_t in_back = back[b];
            back[b] = start;
            start += in_back;
        }
        for (size_t i = 0; i < half; ++i) {
            const uint64_t a = from[i];
            const uint64_t b = from[half + i];
            to[front[(a >> shift) & 0xff]++] = a;
            to[back[(b >> shift) & 0xff]++] = b;
        }
        if (n % 2 != 0) {
            to[back[(from[n - 1] >> shift) & 0xff]++] = from[n - 1];
        }
        std::swap(from, to);
    }
    return from;
}

// keys[k]: the top 24 bits of OrderedBits of column[k], less the least of
// them, in the top half and k in the bottom; that least and the most into
// `range`. Branch-free so that it runs as vectors, the subtraction too; the
// plain and the AVX2 build give the same keys.
inline __attribute__((always_inline)) void KeysOf(const double* __restrict column, int shots,
                                                  uint64_t* __restrict keys, uint32_t* range)
{
    uint32_t least = UINT32_MAX;
    uint32_t most = 0;
    for (int k = 0; k < shots; ++k) {
        const uint32_t bits = OrderedBits(static_cast<float>(column[k])) >> 8;
        least = std::min(least, bits);
        most = std::max(most, bits);
        keys[k] = uint64_t{bits} << 32 | static_cast<uint32_t>(k);
    }
    const uint64_t less = uint64_t{least} << 32;
    for (int k = 0; k < shots; ++k) {
        keys[k] -= less;
    }
    range[0] = least;
    range[1] = most;
}

void KeysPlain(const double* column, int shots, uint64_t* keys, uint32_t* range)
{
    KeysOf(column, shots, keys, range);
}

__attribute__((target("avx2"))) void KeysAvx2(const double* column, int shots, uint64_t* keys,
                                              uint32_t* range)
{
    KeysOf(column, shots, keys, range);
}

// Sorts one column (`shots` values) into keys: the shots in the order of
// their values' top 24 bits as OrderedBits gives them, and equal ones in
// shot order. The keys hold those bits less the column's least in their top
// half, so that the sort passes over only the bytes in which they differ
// (two in a column inside the object, three where values cross zero).
// Returns where the sorted keys lie (`keys` or `scratch`).
const uint64_t* SortColumn(const double* column, int shots, std::vector<uint64_t>& keys,
                           std::vector<uint64_t>& scratch, bool avx2)
{
    uint32_t range[2];
    (avx2 ? KeysAvx2 : KeysPlain)(column, shots, keys.data(), range);
    return SortByTopHalf(keys, scratch, (std::bit_width(range[1] - range[0]) + 7) / 8);
}

}  // namespace

size_t ClassesSize(int shots, int width)
{
    const size_t blocks = (static_cast<size_t>(width) + kColumnsPerCopy - 1) / kColumnsPerCopy;
    return blocks * kColumnsPerCopy * static_cast<size_t>(shots);
}

void SortColumns(const double* rows, int shots, int width, RingWorkspace& workspace,
                 std::initializer_list<RankSamples*> wanted, const std::vector<uint16_t>* rank_class)
{
    workspace.keys.resize(static_cast<size_t>(shots));
    workspace.block.resize(static_cast<size_t>(std::min(kColumnsPerCopy, width)) * shots);
    if (rank_class != nullptr) {
        workspace.classes.resize(ClassesSize(shots, width));
    }
    for (RankSamples* w : wanted) {
        if (w != nullptr) {
            w->samples.resize(w->ranks.size() * static_cast<size_t>(width));
        }
    }
    const bool avx2 = UseAvx2(workspace);
    for (int j0 = 0; j0 < width; j0 += kColumnsPerCopy) {
        const int columns = std::min(kColumnsPerCopy, width - j0);
        CopyColumns(rows, shots, width, j0, columns, workspace.block.data());
        for (int c = 0; c < columns; ++c) {
            const double* column = workspace.block.data() + static_cast<size_t>(c) * shots;
            // The bottom half of the key at rank r: the shot that takes it.
            const uint64_t* sorted =
                SortColumn(column, shots, workspace.keys, workspace.key_scratch, avx2);
            for (RankSamples* w : wanted) {
                if (w == nullptr) {
                    continue;
                }
                const size_t count = w->ranks.size();
                double* samples = w->samples.data() + static_cast<size_t>(j0 + c) * count;
                for (size_t i = 0; i < count; ++i) {
                    samples[i] = column[static_cast<uint32_t>(sorted[w->ranks[i]])];
                }
            }
            if (rank_class != nullptr) {
                uint16_t* classes = workspace.classes.data() + static_cast<size_t>(j0) * shots + c;
                for (int r = 0; r < shots; ++r) {
                    classes[static_cast<size_t>(static_cast<uint32_t>(sorted[r])) * kColumnsPerCopy] =
                        (*rank_class)[static_cast<size_t>(r)];
                }
            }
        }
    }
}

void OffsetColumns(double* rows, int shots, int width, const double* offsets)
{
    for (int j0 = 0; j0 < width; j0 += kColumnsPerCopy) {
        const int columns = std::min(kColumnsPerCopy, width - j0);
        const double* d = offsets + j0;
        if (std::all_of(d, d + columns, [](double v) { return v == 0.0; })) {
            continue;
        }
        for (int k = 0; k < shots; ++k) {
            double* row = rows + static_cast<size_t>(k) * width + j0;
            for (int c = 0; c < columns; ++c) {
                row[c] -= d[c];  // x - 0 is x, bit for bit
            }
        }
    }
}

void CorrectColumns(const std::vector<uint16_t>& classes, int class_count, int shots, int width,
                    std::vector<double>& block, double* rows, const double* offsets,
                    const std::function<void(int, double*)>& corrections)
{
    // A block's corrections by class, column by column, then taken off the
    // rows in one pass: the rows are read and written once, a row's columns
    // together, each value's class read beside its neighbours'.
    block.resize(static_cast<size_t>(kColumnsPerCopy) * class_count);
    double* less = block.data();
    double d[kColumnsPerCopy];
    for (int j0 = 0; j0 < width; j0 += kColumnsPerCopy) {
        const int columns = std::min(kColumnsPerCopy, width - j0);
        for (int c = 0; c < columns; ++c) {
            d[c] = offsets != nullptr ? offsets[j0 + c] : 0.0;
            corrections(j0 + c, less + static_cast<size_t>(c) * class_count);
        }
        const uint16_t* block_classes = classes.data() + static_cast<size_t>(j0) * shots;
        for (int k = 0; k < shots; ++k) {
            double* row = rows + static_cast<size_t>(k) * width + j0;
            const uint16_t* of = block_classes + static_cast<size_t>(k) * kColumnsPerCopy;
            for (int c = 0; c < columns; ++c) {
                row[c] = (row[c] - d[c]) - less[static_cast<size_t>(c) * class_count + of[c]];
            }
        }
    }
}
