// What `--rings` asks for, shared by every program that reconstructs or
// stores cleaned sinograms: the options record, the check of their values,
// and the one line that says how a sinogram was cleaned. The command-line
// options that fill it are cli/ring_command_line.h's.
#pragma once

#include <string>

inline constexpr int kRingWindowLeast = 3;   // columns
inline constexpr int kRingWindowMost = 1001;
inline constexpr double kRingThresholdMost = 100.0;

struct RingOptions {
    bool enabled = false;    // --rings
    bool dead = true;        // stages; --rings-no-dead, -large, -sorting switch one off
    bool large = true;
    bool sorting = true;
    // Columns (odd) of the sorting stage's median, and of the neighbourhood
    // that large and dead stripes are judged against; 0: from the width.
    int small_window = 0;
    int large_window = 0;
    double threshold = 3.0;  // how far a large or dead stripe stands out (stripe_detect.h)
};

// The windows for a sinogram `width` pixels wide: the option's value, or by
// default a share of the width (structure, and the widest defects, scale
// with it): small width / 100 and large width / 32, made odd (rounded up
// from an even value), at least 5 and 15 columns. At 2048 pixels 21 and 65;
// at 256 pixels 5 and 15.
int SmallWindow(const RingOptions& options, int width);
int LargeWindow(const RingOptions& options, int width);

// True when the values can be used; else false with a message naming the
// option at fault (the programs print it and exit with status 2).
bool CheckRingOptions(const RingOptions& options, std::string& message);

// One line saying exactly how a sinogram `width` pixels wide was cleaned,
// for HDF5 attributes and TIFF descriptions: the stages and the numbers
// they used (windows as SmallWindow and LargeWindow give them), so two runs
// that clean alike give the same line. Parameters of stages that are off
// are left out. "stripe removal: none" when --rings is not given.
std::string DescribeRings(const RingOptions& options, int width);
