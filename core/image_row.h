// One row of one HiPic image: header tested, comment skipped, row `layer` read.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/run_state.h"

// Each edition returns 0 on success, else its own code (run.edition->codes or,
// for seek and row failures in the per-call editions, layer + 1); the run's
// width is set only on success. Rows hold kMaxWidth pixels.
int ReadImageRowByName(RunState& run, const char* name, uint16_t* row, HiPic_Header& header,
                       int layer);
int ReadImageRowBySlot(RunState& run, int slot, uint16_t* row, HiPic_Header& header, int layer);
int ReadImageRowByNumber(RunState& run, int number, uint16_t* row, HiPic_Header& header,
                         int layer);

// Result of a read that the batch's read-ahead store cannot serve.
constexpr int kNotPreloaded = -30;

// Reads and tests the header and the comment of an open image, leaving the
// file at row 0; messages name the image `name`. Returns 0 or the reader's code.
int ReadImageHead(const RunState& run, FILE* file, const char* name, HiPic_Header& header);

// Image `number` of the series, addressed as the running program does it, or
// taken from run.preloaded when the rows were read ahead.
int ReadSeriesRow(RunState& run, int number, uint16_t* row, HiPic_Header& header, int layer);

// The dark image, addressed as the running program does it.
int ReadDarkRow(RunState& run, uint16_t* row, HiPic_Header& header, int layer);

// Pixel i of a row as the running program reads it: signed or unsigned 16-bit.
inline int32_t PixelValue(bool signed_pixels, const uint16_t* row, int i)
{
    return signed_pixels ? static_cast<int32_t>(static_cast<int16_t>(row[i]))
                         : static_cast<int32_t>(row[i]);
}
