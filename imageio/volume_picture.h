// The picture of a volume's three planes (volume_planes.h): the axial slice,
// then the planes across the slices at row y and at column x, labelled, with
// one contrast for the three: the two planes stacked right of the slice
// when they are short beside it, else the three side by side.
#pragma once

#include <string>
#include <vector>

#include "imageio/grey_image.h"
#include "imageio/labelled_panels.h"
#include "imageio/volume_planes.h"

// The pixels a volume picture's contrast is taken from: those of the three
// planes inside the slices' inscribed circle, radius N/2 about the centre
// pixel (N/2, N/2). Outside it a slice holds what no projection fully saw
// (0 by default), which must not set the contrast. A shrunk plane's pixel
// lies inside when the centre of the pixels it is the mean of does.
std::vector<float> InsideCircle(const VolumePlanes& planes);

// How the planes are drawn: every plane shrunk by `shrink` (the mean of
// shrink x shrink pixels) so that no side exceeds kMaxPlaneSide, then the
// planes across the slices stretched by `stretch` rows a slice (nearest
// neighbour), so that a volume of few slices is readable across them.
//
// The planes across are stacked right of the slice (`stacked`) when two of
// them, each at least kMinPlaneHeight rows, fit beside it with their labels
// and are no taller than 3/4 of it (past that, three side by side leave
// less of the picture empty): each is then stretched to as many whole
// multiples of its rows as fill half the slice's height with its label.
// Side by side, a plane of fewer than kMinPlaneHeight rows is stretched to
// at least that many.
inline constexpr int kMaxPlaneSide = 8192;
inline constexpr int kMinPlaneHeight = 64;
struct PlaneScale {
    int shrink = 1;
    int stretch = 1;
    bool stacked = false;
};
PlaneScale ScaleFor(int depth, int size);

// `values` (height x width) shrunk by `factor`: each pixel the mean of its
// factor x factor block, the blocks at the right and bottom edges holding
// what is left.
std::vector<float> ShrinkPlane(const std::vector<float>& values, int width, int height, int factor);

// The `rows` rows at `band` (`width` wide; `factor` of them, fewer at the
// bottom of a plane) shrunk by `factor` into the one row at `out`: the row
// ShrinkPlane gives for them, to the bit, so that a plane may be shrunk a
// band at a time as it is read.
void ShrinkBand(const float* band, int width, int rows, int factor, float* out);

// Every row of `values` (height x width) repeated `factor` times.
std::vector<float> StretchRows(const std::vector<float>& values, int width, int height, int factor);

// The three panels, labelled "z = Z (layer L)", "y = Y" and "x = X", drawn
// between `range`, each with ticks at the row and column where the other
// two planes cut it: the slice at row y and column x, the others at the
// slice's rows and at column x (the plane of row y) or y (that of column x).
std::vector<LabelledPanel> VolumePanels(const VolumePlanes& planes, const std::vector<int>& layers,
                                        const GreyRange& range);

// How VolumePanels' panels are placed (ScaleFor's `stacked`).
PanelArrangement VolumeArrangement(const VolumePlanes& planes);
