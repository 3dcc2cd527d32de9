#include "volume_picture.h"

#include <algorithm>

std::vector<float> InsideCircle(const VolumePlanes& planes)
{
    const int n = planes.size;
    const long long centre = n / 2;
    const long long radius = n / 2;
    const auto inside = [&](long long x, long long y) {
        return (x - centre) * (x - centre) + (y - centre) * (y - centre) <= radius * radius;
    };
    std::vector<float> values;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            if (inside(x, y)) {
                values.push_back(planes.axial[static_cast<size_t>(y) * n + x]);
            }
        }
    }
    for (int z = 0; z < planes.depth; ++z) {
        for (int i = 0; i < n; ++i) {
            const size_t at = static_cast<size_t>(z) * n + i;
            if (inside(i, planes.at.y)) {
                values.push_back(planes.across_y[at]);
            }
            if (inside(planes.at.x, i)) {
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
    scale.shrink = (longest + kMaxPlaneSide - 1) / kMaxPlaneSide;
    const int rows = (depth + scale.shrink - 1) / scale.shrink;
    const int side = (size + scale.shrink - 1) / scale.shrink;
    // Two stacked planes and their labels, a gap between, as tall as the
    // slice and its label.
    const int half = (side - PanelLayout::kLabelHeight - PanelLayout::kGap) / 2;
    scale.stacked = half >= kMinPlaneHeight && 4LL * rows <= 3LL * side;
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

std::vector<float> ShrinkPlane(const std::vector<float>& values, int width, int height, int factor)
{
    if (factor == 1) {
        return values;
    }
    const int w = (width + factor - 1) / factor;
    const int h = (height + factor - 1) / factor;
    std::vector<float> out(static_cast<size_t>(w) * h);
    for (int by = 0; by < h; ++by) {
        for (int bx = 0; bx < w; ++bx) {
            double sum = 0.0;
            int count = 0;
            for (int y = by * factor; y < std::min(height, (by + 1) * factor); ++y) {
                for (int x = bx * factor; x < std::min(width, (bx + 1) * factor); ++x) {
                    sum += values[static_cast<size_t>(y) * width + x];
                    ++count;
                }
            }
            out[static_cast<size_t>(by) * w + bx] = static_cast<float>(sum / count);
        }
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

// One plane (height x width) as a panel, scaled as `scale` says; `across`
// for a plane across the slices, which is stretched.
LabelledPanel Panel(const std::vector<float>& values, int width, int height, bool across,
                    const PlaneScale& scale, const GreyRange& range, std::string label)
{
    LabelledPanel panel;
    std::vector<float> shown = ShrinkPlane(values, width, height, scale.shrink);
    panel.width = (width + scale.shrink - 1) / scale.shrink;
    panel.height = (height + scale.shrink - 1) / scale.shrink;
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
        Panel(planes.axial, n, n, false, scale, range, z),
        Panel(planes.across_y, n, planes.depth, true, scale, range, "y = " + std::to_string(at.y)),
        Panel(planes.across_x, n, planes.depth, true, scale, range, "x = " + std::to_string(at.x))};
    // Each panel points at where the other two cut it.
    const PanelMark slice{at.z / scale.shrink * scale.stretch, scale.stretch};
    panels[0].rows = {{at.y / scale.shrink, 1}};
    panels[0].columns = {{at.x / scale.shrink, 1}};
    panels[1].rows = {slice};
    panels[1].columns = {{at.x / scale.shrink, 1}};
    panels[2].rows = {slice};
    panels[2].columns = {{at.y / scale.shrink, 1}};
    return panels;
}
