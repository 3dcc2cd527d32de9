// Grey pictures on a dark ground, side by side or the first beside a stack
// of the others, each with a label centred underneath and, where asked,
// white ticks in the margin pointing at rows (left of the panel) and
// columns (above it), written as one 8-bit grey PNG.
// Labels are drawn by Cairo in DejaVu Sans, 13 pixels high.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// `count` rows or columns from `first`, pointed at by a tick.
struct PanelMark {
    int first = 0;
    int count = 1;
};

struct LabelledPanel {
    std::vector<uint8_t> grey;  // width x height, row 0 at the top
    int width = 0;
    int height = 0;
    std::string label;
    std::vector<PanelMark> rows;     // ticks left of the panel
    std::vector<PanelMark> columns;  // ticks above it
};

// How the panels are placed.
enum class PanelArrangement {
    kRow,         // side by side, each in its own column
    kBesideStack  // the first in a column, the others stacked in one column right of it
};

// Where the panels lie: panel i with its left edge at x[i], its top at
// y[i]. Each panel has a column as wide as the panel or as its label may
// be (kLabelCharacter pixels a character), the panel centred in it; a
// stacked column is as wide as its widest. The columns are `gap` apart and
// from the edges; the label band, `label_height` tall, lies under each
// panel, and a stacked panel lies `gap` under the band of the one above.
struct PanelLayout {
    static constexpr int kGap = 8;
    // A tick is white, kTick pixels long, ending kTickSpace pixels from the panel.
    static constexpr int kTick = 4;
    static constexpr int kTickSpace = 2;
    static constexpr int kLabelHeight = 20;
    static constexpr int kLabelCharacter = 8;
    std::vector<int> x;
    std::vector<int> y;
    int width = 0;
    int height = 0;
};

PanelLayout LayOutPanels(const std::vector<LabelledPanel>& panels,
                         PanelArrangement arrangement = PanelArrangement::kRow);

// The largest picture drawn, pixels a side (Cairo's bound).
inline constexpr int kMaxPanelPicture = 32767;

// Draws the panels and writes the PNG to `path`. False with a message when
// a panel's pixels do not match its size, the picture would exceed
// kMaxPanelPicture, or the file cannot be written; no file is then left at
// `path`.
bool WriteLabelledPanels(const std::string& path, const std::vector<LabelledPanel>& panels,
                         std::string& error,
                         PanelArrangement arrangement = PanelArrangement::kRow);
