// The nine-image scan that the failure tests write by hand: width 12,
// layer 1 of 3 rows; I0 images 1, 4 and 7, shots 2, 3, 5 and 6, images 8
// and 9 for the centre estimate: nshot 4, NI0 3, total 9. Each test gives
// the row of the layer of every image, and the images' comment; every other
// row holds values that no correct read of the layer returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"

namespace nine_images {

constexpr int kWidth = 12;
constexpr int kRows = 3;
constexpr int kLayer = 1;
inline const std::string kCounts = e2e::Counts(4, 3, 9);

inline const std::vector<scanwriter::LogLine> kLog = {
    {1, 1.0, 0.5, 0}, {2, 2.0, 0.5, 1}, {3, 3.5, 0.5, 1}, {4, 4.0, 0.5, 0},
    {5, 5.25, 0.5, 1}, {6, 6.0, 0.5, 1}, {7, 7.5, 0.5, 0}};

using Row = std::vector<uint16_t>;

inline std::string ImageName(int n)
{
    return scanwriter::ImageName("q", n, false);
}

struct Scan {
    const char* comment;
    Row (*row)(int number);  // the layer's row of image `number`, the dark image's for 0

    scanwriter::HipicImage Image(int number, const Row& layer_row) const
    {
        return e2e::LayerImage(layer_row, kRows, kLayer, number, comment);
    }

    // The dark image, images 1 to 9 and output.log.
    void Write(const e2e::ScanDir& dir) const
    {
        dir.WriteImage("dark.img", Image(0, row(0)));
        for (int n = 1; n <= 9; ++n) {
            dir.WriteImage(ImageName(n), Image(n, row(n)));
        }
        dir.WriteLog(kLog);
    }
};

}  // namespace nine_images
