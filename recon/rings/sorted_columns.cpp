// Columns are sorted and put back a block at a time, in a column-major copy
// of the block where each column's values lie together: the copy to and from
// the sinogram's rows takes one cache line of each row, so no step walks
// down a column of the sinogram itself, a cache line per value.
#include "sorted_columns.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace {

// Columns copied at a time: one cache line of each row.
constexpr int kColumnsPerCopy = 8;

// Columns first .. first + count - 1 of `rows` (shots x width), column by
// column into block[c * shots + k].
void CopyColumns(const double* rows, int shots, int width, int first, int count, double* block)
{
    for (int k = 0; k < shots; ++k) {
        const double* row = rows + static_cast<size_t>(k) * width + first;
        for (int c = 0; c < count; ++c) {
            block[static_cast<size_t>(c) * shots + k] = row[c];
        }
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

// Sorts `keys` by their bits 40 to 63, equal ones keeping their order: a
// least-significant-digit radix sort by bytes 5 to 7, which passes over a
// byte that every key shares.
void SortByTopBytes(std::vector<uint64_t>& keys, std::vector<uint64_t>& scratch)
{
    const size_t n = keys.size();
    if (n < 2) {
        return;
    }
    scratch.resize(n);
    uint32_t counts[3][256] = {};
    for (uint64_t key : keys) {
        for (int d = 0; d < 3; ++d) {
            ++counts[d][(key >> (40 + 8 * d)) & 0xff];
        }
    }
    uint64_t* from = keys.data();
    uint64_t* to = scratch.data();
    for (int d = 0; d < 3; ++d) {
        const int shift = 40 + 8 * d;
        uint32_t* count = counts[d];
        if (count[(from[0] >> shift) & 0xff] == n) {
            continue;
        }
        uint32_t start = 0;
        for (int b = 0; b < 256; ++b) {
            const uint32_t c = count[b];
            count[b] = start;
            start += c;
        }
        for (size_t i = 0; i < n; ++i) {
            to[count[(from[i] >> shift) & 0xff]++] = from[i];
        }
        std::swap(from, to);
    }
    if (from != keys.data()) {
        std::copy(from, from + n, keys.data());
    }
}

}  // namespace

void SortColumns(const double* rows, int shots, int width, RingWorkspace& workspace)
{
    const size_t count = static_cast<size_t>(shots) * width;
    workspace.sorted.resize(count);
    workspace.order.resize(count);
    workspace.keys.resize(static_cast<size_t>(shots));
    workspace.block.resize(static_cast<size_t>(kColumnsPerCopy) * shots);
    for (int j0 = 0; j0 < width; j0 += kColumnsPerCopy) {
        const int columns = std::min(kColumnsPerCopy, width - j0);
        CopyColumns(rows, shots, width, j0, columns, workspace.block.data());
        for (int c = 0; c < columns; ++c) {
            const double* column = workspace.block.data() + static_cast<size_t>(c) * shots;
            for (int k = 0; k < shots; ++k) {
                workspace.keys[static_cast<size_t>(k)] =
                    (uint64_t{OrderedBits(static_cast<float>(column[k]))} << 32) |
                    static_cast<uint32_t>(k);
            }
            SortByTopBytes(workspace.keys, workspace.key_scratch);
            const size_t at = static_cast<size_t>(j0 + c) * shots;
            for (int r = 0; r < shots; ++r) {
                const auto k = static_cast<uint32_t>(workspace.keys[static_cast<size_t>(r)]);
                workspace.order[at + static_cast<size_t>(r)] = k;
                workspace.sorted[at + static_cast<size_t>(r)] = column[k];
            }
        }
    }
}

void GatherRanks(const RingWorkspace& workspace, int shots, int width,
                 const std::vector<int>& ranks, std::vector<double>& samples)
{
    const size_t count = ranks.size();
    samples.resize(static_cast<size_t>(width) * count);
    for (int j = 0; j < width; ++j) {
        const double* column = workspace.sorted.data() + static_cast<size_t>(j) * shots;
        for (size_t i = 0; i < count; ++i) {
            samples[static_cast<size_t>(j) * count + i] = column[ranks[i]];
        }
    }
}

void PutBackColumns(const std::vector<double>& values, const std::vector<uint32_t>& order,
                    int shots, int width, std::vector<double>& block, double* rows)
{
    block.resize(static_cast<size_t>(kColumnsPerCopy) * shots);
    for (int j0 = 0; j0 < width; j0 += kColumnsPerCopy) {
        const int columns = std::min(kColumnsPerCopy, width - j0);
        for (int c = 0; c < columns; ++c) {
            const size_t at = static_cast<size_t>(j0 + c) * shots;
            double* column = block.data() + static_cast<size_t>(c) * shots;
            for (int r = 0; r < shots; ++r) {
                column[order[at + static_cast<size_t>(r)]] = values[at + static_cast<size_t>(r)];
            }
        }
        for (int k = 0; k < shots; ++k) {
            double* row = rows + static_cast<size_t>(k) * width + j0;
            for (int c = 0; c < columns; ++c) {
                row[c] = block[static_cast<size_t>(c) * shots + k];
            }
        }
    }
}
