/*
 * Turns values into 8-bit grey. PercentileRange picks the stretch limits from the finite values
 * with two nth_element selections, and ToGrey maps each value through those limits; both are
 * instantiated for float and double only.
 */
#include "imageio/grey_image.h"

#include <algorithm>
#include <cmath>

#include "safety/memory_shortage.h"

template <typename T>
GreyRange PercentileRange(const std::vector<T>& values, long long& nonfinite)
{
    // A copy of the finite values, which nth_element reorders: as large as
    // the input, so a refusal says how much it needed.
    std::vector<T> finite;
    SizeFor(finite, values.size(), "a copy of the values to find their percentiles");
    size_t kept = 0;
    for (T v : values) {
        if (std::isfinite(v)) {
            finite[kept++] = v;
        }
    }
    finite.resize(kept);
    nonfinite = static_cast<long long>(values.size() - finite.size());
    if (finite.empty()) {
        return {0.0, 1.0};
    }
    auto at = [&](double p) {
        // Index of the p-th percentile among n sorted values: for n = 1001, p = 0.005 gives k = 5
        // and p = 0.995 gives k = 995.
        const size_t k = static_cast<size_t>(std::llround(p * static_cast<double>(finite.size() - 1)));
        std::nth_element(finite.begin(), finite.begin() + static_cast<long>(k), finite.end());
        return static_cast<double>(finite[k]);
    };
    const double low = at(0.005);
    // nth_element needs no sorted input, so this second selection is correct on the order the
    // first one left.
    const double high = at(0.995);
    return {low, high};
}

template <typename T>
std::vector<uint8_t> ToGrey(const std::vector<T>& values, const GreyRange& range)
{
    std::vector<uint8_t> grey(values.size());
    const double span = range.high - range.low;
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        double level = 0.0;
        if (!std::isfinite(v)) {
            level = 0.0;
        } else if (span > 0.0) {
            // With low 10 and high 20, v = 15 gives round(127.5) = 128; values outside the range
            // land below 0 or above 255 and are clamped below.
            level = std::round(255.0 * (v - range.low) / span);
        } else {
            // A flat range has no slope, so values split at low into black and white.
            level = v >= range.low ? 255.0 : 0.0;
        }
        grey[i] = static_cast<uint8_t>(std::clamp(level, 0.0, 255.0));
    }
    return grey;
}

template GreyRange PercentileRange(const std::vector<float>&, long long&);
template GreyRange PercentileRange(const std::vector<double>&, long long&);
template std::vector<uint8_t> ToGrey(const std::vector<float>&, const GreyRange&);
template std::vector<uint8_t> ToGrey(const std::vector<double>&, const GreyRange&);
