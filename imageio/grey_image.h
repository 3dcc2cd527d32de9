// Values to 8-bit grey: a contrast stretch between two limits, by default the
// 0.5 and 99.5 percentiles of the finite values.
#pragma once

#include <cstdint>
#include <vector>

struct GreyRange {
    double low = 0.0;   // drawn black
    double high = 1.0;  // drawn white
};

// The 0.5 and 99.5 percentiles of the finite values: value number
// round(p (n - 1)) of the n finite values sorted. `nonfinite` counts the
// others. With no finite value the range is 0 to 1.
template <typename T>
GreyRange PercentileRange(const std::vector<T>& values, long long& nonfinite);

// One byte per value: 255 (v - low) / (high - low) rounded and held to
// 0..255; non-finite values are black. A range with high <= low draws
// everything at or above `low` white.
template <typename T>
std::vector<uint8_t> ToGrey(const std::vector<T>& values, const GreyRange& range);
