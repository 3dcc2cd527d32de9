// The picture of a volume's three planes (volume_planes.h): the axial slice,
// then the planes across the slices at row y and at column x, side by side
// and labelled, with one contrast for the three.
#pragma once

#include <string>
#include <vector>

#include "grey_image.h"
#include "labelled_panels.h"
#include "volume_planes.h"

// The pixels a volume picture's contrast is taken from: those of the three
// planes inside the slices' inscribed circle, radius N/2 about the centre
// pixel (N/2, N/2). Outside it a slice holds what no projection fully saw
// (0 by default), which must not set the contrast.
std::vector<float> InsideCircle(const VolumePlanes& planes);

// How the planes are drawn: every plane shrunk by `shrink` (the mean of
// shrink x shrink pixels) so that no side exceeds kMaxPlaneSide, then the
// planes across the slices stretched by `stretch` rows a slice (nearest
// neighbour), so that a volume of few slices still shows at least
// kMinPlaneHeight rows.
inline constexpr int kMaxPlaneSide = 8192;
inline constexpr int kMinPlaneHeight = 64;
struct PlaneScale {
    int shrink = 1;
    int stretch = 1;
};
PlaneScale ScaleFor(int depth, int size);

// `values` (height x width) shrunk by `factor`: each pixel the mean of its
// factor x factor block, the blocks at the right and bottom edges holding
// what is left.
std::vector<float> ShrinkPlane(const std::vector<float>& values, int width, int height, int factor);

// Every row of `values` (height x width) repeated `factor` times.
std::vector<float> StretchRows(const std::vector<float>& values, int width, int height, int factor);

// The three panels, labelled "z = Z (layer L)", "y = Y" and "x = X", drawn
// between `range`, each with ticks at the row and column where the other
// two planes cut it: the slice at row y and column x, the others at the
// slice's rows and at column x (the plane of row y) or y (that of column x).
std::vector<LabelledPanel> VolumePanels(const VolumePlanes& planes, const std::vector<int>& layers,
                                        const GreyRange& range);
