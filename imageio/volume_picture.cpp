/*
 * Turns three planes of a volume (a slice and two cuts across the slices through one point) into
 * grey labelled panels, and gathers the values inside the slice's circle. ScaleFor derives one
 * shrink, the cuts' placement and their row stretch from depth and size; VolumePanels,
 * VolumeArrangement and InsideCircle all rely on it. Shrinking averages f x f blocks, the last
 * block of a row or column holding what remains.
 */
#include "imageio/volume_picture.h"

#include <algorithm>

std::vector<float> InsideCircle(const VolumePlanes& planes)
{
    const int n = planes.size;
    const long long f = planes.shrink;
    const int side = static_cast<int>((n + f - 1) / f);
    const int rows = static_cast<int>((planes.depth + f - 1) / f);
    // Twice the centre of the pixels block b is the mean of: whole numbers.
    const auto twice_centre = [&](long long b) {
        // Block b spans pixels b*f to min(n,(b+1)*f)-1, so the sum of its ends is twice its
        // centre: n = 10, f = 4, block 2 spans 8..9 and gives 17.
        return b * f + std::min<long long>(n, (b + 1) * f) - 1;
    };
    // In doubled units, pixel n/2 is the centre and n/2 pixels the radius, keeping every test in
    // whole numbers; n = 10 gives 10 for both.
    const long long centre = 2LL * (n / 2);
    const long long radius = 2LL * (n / 2);
    const auto inside = [&](long long x2, long long y2) {
        return (x2 - centre) * (x2 - centre) + (y2 - centre) * (y2 - centre) <= radius * radius;
    };
    std::vector<float> values;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            if (inside(twice_centre(x), twice_centre(y))) {
                values.push_back(planes.axial[static_cast<size_t>(y) * side + x]);
            }
        }
    }
    // Cut planes hold rows x side values, row z first; their fixed coordinate is the pixel at.y or
    // at.x itself, not a block centre, and the test is the same for every z.
    for (int z = 0; z < rows; ++z) {
        for (int i = 0; i < side; ++i) {
            const size_t at = static_cast<size_t>(z) * side + i;
            if (inside(twice_centre(i), 2LL * planes.at.y)) {
                values.push_back(planes.across_y[at]);
            }
            if (inside(2LL * planes.at.x, twice_centre(i))) {
                values.push_back(planes.across_x[at]);
            }
        }
    }
    return values;
}

PlaneScale ScaleFor(int depth, int size)
{
    PlaneScale scale;
    const int longest = std::max(depth, size);
    // The smallest whole factor bringing the longest side within kMaxPlaneSide: a side 2.5 times
    // it gives 3.
    scale.shrink = (longest + kMaxPlaneSide - 1) / kMaxPlaneSide;
    const int rows = (depth + scale.shrink - 1) / scale.shrink;
    const int side = (size + scale.shrink - 1) / scale.shrink;
    // Two stacked planes and their labels, a gap between, as tall as the
    // slice and its label.
    const int half = (side - PanelLayout::kLabelHeight - PanelLayout::kGap) / 2;
    // Cuts stack only when each half reaches kMinPlaneHeight and a cut is at most three quarters
    // as tall as the slice.
    scale.stacked = half >= kMinPlaneHeight && 4LL * rows <= 3LL * side;
    // Stacked cuts repeat each row as often as fits in half, at least once; otherwise rows repeat
    // only to reach kMinPlaneHeight, rows a third of it giving 3.
    if (scale.stacked) {
        scale.stretch = std::max(1, half / rows);
    } else {
        scale.stretch = rows < kMinPlaneHeight ? (kMinPlaneHeight + rows - 1) / rows : 1;
    }
    return scale;
}

PanelArrangement VolumeArrangement(const VolumePlanes& planes)
{
    return ScaleFor(planes.depth, planes.size).stacked ? PanelArrangement::kBesideStack
                                                       : PanelArrangement::kRow;
}

void ShrinkBand(const float* band, int width, int rows, int factor, float* out)
{
    // Factor 1 copies the whole band rather than one averaged row.
    if (factor == 1) {
        std::copy(band, band + static_cast<size_t>(width) * rows, out);
        return;
    }
    const int w = (width + factor - 1) / factor;
    // Each value averages every row of the band over its columns: width 10, factor 4 averages 4, 4
    // and 2 columns.
    for (int bx = 0; bx < w; ++bx) {
        double sum = 0.0;
        int count = 0;
        for (int y = 0; y < rows; ++y) {
            for (int x = bx * factor; x < std::min(width, (bx + 1) * factor); ++x) {
                sum += band[static_cast<size_t>(y) * width + x];
                ++count;
            }
        }
        out[bx] = static_cast<float>(sum / count);
    }
}

std::vector<float> ShrinkPlane(const std::vector<float>& values, int width, int height, int factor)
{
    if (factor == 1) {
        return values;
    }
    const int w = (width + factor - 1) / factor;
    const int h = (height + factor - 1) / factor;
    std::vector<float> out(static_cast<size_t>(w) * h);
    for (int by = 0; by < h; ++by) {
        // The last band takes the rows that remain: height 10, factor 4 gives 4, 4 and 2 rows.
        const int first = by * factor;
        ShrinkBand(&values[static_cast<size_t>(first) * width], width,
                   std::min(height, first + factor) - first, factor,
                   &out[static_cast<size_t>(by) * w]);
    }
    return out;
}

std::vector<float> StretchRows(const std::vector<float>& values, int width, int height, int factor)
{
    std::vector<float> out;
    out.reserve(values.size() * static_cast<size_t>(factor));
    for (int y = 0; y < height; ++y) {
        const auto row = values.begin() + static_cast<long>(y) * width;
        for (int k = 0; k < factor; ++k) {
            out.insert(out.end(), row, row + width);
        }
    }
    return out;
}

namespace {

// One plane (height x width, already shrunk by `shrunk`) as a panel,
// scaled as `scale` says; `across` for a plane across the slices, which is
// stretched.
LabelledPanel Panel(const std::vector<float>& values, int width, int height, int shrunk,
                    bool across, const PlaneScale& scale, const GreyRange& range, std::string label)
{
    LabelledPanel panel;
    // Planes stored at the scale's shrink are shown as they are; others are shrunk again by
    // scale.shrink.
    const int f = shrunk == scale.shrink ? 1 : scale.shrink;
    width = (width + shrunk - 1) / shrunk;
    height = (height + shrunk - 1) / shrunk;
    std::vector<float> shown = ShrinkPlane(values, width, height, f);
    panel.width = (width + f - 1) / f;
    panel.height = (height + f - 1) / f;
    if (across && scale.stretch > 1) {
        shown = StretchRows(shown, panel.width, panel.height, scale.stretch);
        panel.height *= scale.stretch;
    }
    panel.grey = ToGrey(shown, range);
    panel.label = std::move(label);
    return panel;
}

}  // namespace

std::vector<LabelledPanel> VolumePanels(const VolumePlanes& planes, const std::vector<int>& layers,
                                        const GreyRange& range)
{
    const PlaneScale scale = ScaleFor(planes.depth, planes.size);
    const int n = planes.size;
    const VolumePoint& at = planes.at;
    const std::string z = "z = " + std::to_string(at.z) + " (layer " +
                          std::to_string(layers[static_cast<size_t>(at.z)]) + ")";
    std::vector<LabelledPanel> panels = {
        Panel(planes.axial, n, n, planes.shrink, false, scale, range, z),
        Panel(planes.across_y, n, planes.depth, planes.shrink, true, scale, range,
              "y = " + std::to_string(at.y)),
        Panel(planes.across_x, n, planes.depth, planes.shrink, true, scale, range,
              "x = " + std::to_string(at.x))};
    // Each panel points at where the other two cut it.
    const PanelMark slice{at.z / scale.shrink * scale.stretch, scale.stretch};
    // Cut panels' rows are stretched, so the slice's row is at.z shrunk, then times stretch: z 50,
    // shrink 2, stretch 3 gives row 75.
    panels[0].rows = {{at.y / scale.shrink, 1}};
    panels[0].columns = {{at.x / scale.shrink, 1}};
    panels[1].rows = {slice};
    panels[1].columns = {{at.x / scale.shrink, 1}};
    panels[2].rows = {slice};
    panels[2].columns = {{at.y / scale.shrink, 1}};
    return panels;
}
