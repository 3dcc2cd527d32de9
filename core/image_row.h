// One row of one HiPic image: header tested, comment skipped, row `layer` read.
#pragma once

#include <cstdint>

#include "run_state.h"

// Each edition returns 0 on success, else its own code (run.edition->codes or,
// for seek and row failures in the per-call editions, layer + 1); the run's
// width is set only on success. Rows hold kMaxWidth pixels.
int ReadImageRowByName(RunState& run, const char* name, uint16_t* row, HiPic_Header& header,
                       int layer);
int ReadImageRowBySlot(RunState& run, int slot, uint16_t* row, HiPic_Header& header, int layer);
int ReadImageRowByNumber(RunState& run, int number, uint16_t* row, HiPic_Header& header,
                         int layer);

// Image `number` of the series, addressed as the running program does it.
int ReadSeriesRow(RunState& run, int number, uint16_t* row, HiPic_Header& header, int layer);

// The dark image, addressed as the running program does it.
int ReadDarkRow(RunState& run, uint16_t* row, HiPic_Header& header, int layer);

// Pixel i of a row as the running program reads it: signed or unsigned 16-bit.
inline int32_t PixelValue(bool signed_pixels, const uint16_t* row, int i)
{
    return signed_pixels ? static_cast<int32_t>(static_cast<int16_t>(row[i]))
                         : static_cast<int32_t>(row[i]);
}
