/*
 * Checks the `--rings` values, fills in default window widths from the sinogram width, and builds
 * the one-line description of a run. The description calls SmallWindow and LargeWindow, so a
 * default window shows as the number of columns actually used rather than as 0.
 */
#include "recon/rings/ring_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string Number(double v)
{
    char text[32];
    // "%g" keeps six significant digits and drops trailing zeros, so the default threshold prints
    // as "3" and 0.5 as "0.5".
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// 0 stands for the default, taken from the width.
bool CheckWindow(const char* option, int columns, std::string& message)
{
    // A 0 passes unchecked because it stands for the default; 4 fails as even, and 1003 fails as
    // above kRingWindowMost.
    if (columns != 0 &&
        (columns < kRingWindowLeast || columns > kRingWindowMost || columns % 2 == 0)) {
        message = std::string(option) + " takes an odd number of columns from " +
                  std::to_string(kRingWindowLeast) + " to " + std::to_string(kRingWindowMost) +
                  ", not " + std::to_string(columns);
        return false;
    }
    return true;
}

int ShareOfWidth(int width, int parts, int least)
{
    const int columns = width / parts;
    // Worked example at width 2048: 2048 / 100 is 20, which is even, so 21; 2048 / 32 is 64, so
    // 65. At width 256: 256 / 100 is 2, raised to the least, 5.
    return std::max(columns % 2 == 0 ? columns + 1 : columns, least);
}

}  // namespace

int SmallWindow(const RingOptions& options, int width)
{
    return options.small_window != 0 ? options.small_window : ShareOfWidth(width, 100, 5);
}

int LargeWindow(const RingOptions& options, int width)
{
    return options.large_window != 0 ? options.large_window : ShareOfWidth(width, 32, 15);
}

bool CheckRingOptions(const RingOptions& o, std::string& message)
{
    if (!CheckWindow("--rings-small", o.small_window, message) ||
        !CheckWindow("--rings-large", o.large_window, message)) {
        return false;
    }
    // The test is a negated conjunction, so a NaN fails here as well as zero, negatives and values
    // above kRingThresholdMost.
    if (!(std::isfinite(o.threshold) && o.threshold > 0.0 && o.threshold <= kRingThresholdMost)) {
        message = "--rings-threshold takes a number above 0 and at most " +
                  Number(kRingThresholdMost) + ", not " + Number(o.threshold);
        return false;
    }
    // This applies only when `--rings` is given; disabled options with every stage off still pass.
    if (o.enabled && !o.dead && !o.large && !o.sorting) {
        message = "--rings-no-dead, --rings-no-large and --rings-no-sorting together leave "
                  "--rings nothing to do: keep one stage";
        return false;
    }
    return true;
}

std::string DescribeRings(const RingOptions& o, int width)
{
    if (!o.enabled) {
        return "stripe removal: none";
    }
    std::string stages;
    auto add = [&stages](bool on, const char* name) {
        if (on) {
            stages += (stages.empty() ? "" : ", ") + std::string(name);
        }
    };
    add(o.dead, "dead");
    add(o.large, "large");
    add(o.sorting, "sorting");
    std::string text = "stripe removal: " + stages;
    // The threshold and large window are used only by the dead and large stages, so they are
    // omitted when both are off.
    if (o.dead || o.large) {
        text += "; threshold " + Number(o.threshold) + ", large window " +
                std::to_string(LargeWindow(o, width)) + " columns";
    }
    if (o.sorting) {
        text += "; small window " + std::to_string(SmallWindow(o, width)) + " columns";
    }
    return text;
}
