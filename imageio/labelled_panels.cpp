/*
 * Builds one 8-bit grey PNG from grey panels. LayOutPanels places each panel, either in a row or
 * with the first beside a stack of the others. WriteLabelledPanels checks each panel's size, lays
 * them out, and has Cairo paint the dark ground and the labels on an RGB24 surface. It then reads
 * that surface back as one byte per pixel, writes the ticks and each panel's levels straight into
 * those bytes, and passes the buffer to WriteGreyPng. Panels and ticks are written only after the
 * read-back, so Cairo never draws over or resamples them.
 */
#include "imageio/labelled_panels.h"

#include <cairo.h>

#include <algorithm>
#include <memory>

#include "imageio/cairo_handles.h"
#include "imageio/png_writer.h"

namespace {

using Surface = CairoSurface;
using Context = CairoContext;

// The grey level of every pixel of an RGB24 surface whose pixels are grey.
std::vector<uint8_t> GreyOf(cairo_surface_t* from, int width, int height)
{
    // Flushing makes Cairo finish any pending drawing before its pixel memory is read directly.
    cairo_surface_flush(from);
    const unsigned char* data = cairo_image_surface_get_data(from);
    const int stride = cairo_image_surface_get_stride(from);
    std::vector<uint8_t> grey(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        // Rows lie `stride` bytes apart, which may be more than width * 4, so each row is
        // addressed from its own offset.
        const auto* pixels = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(row) * stride);
        for (int column = 0; column < width; ++column) {
            // An RGB24 pixel is a native 32-bit word with blue in the low byte; on a grey surface
            // red, green and blue are equal, so that byte is the grey level.
            grey[static_cast<size_t>(row) * width + column] = static_cast<uint8_t>(pixels[column] & 0xff);
        }
    }
    return grey;
}

// The labels, drawn in light grey on a dark ground.
bool DrawLabels(cairo_surface_t* picture, const std::vector<LabelledPanel>& panels,
                const PanelLayout& layout)
{
    Context cr(cairo_create(picture));
    // The whole surface is painted dark first, so every pixel outside panels, ticks and text is
    // the ground.
    cairo_set_source_rgb(cr.get(), 0.12, 0.12, 0.12);
    cairo_paint(cr.get());
    cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr.get(), 13.0);
    cairo_set_source_rgb(cr.get(), 0.9, 0.9, 0.9);
    for (size_t i = 0; i < panels.size(); ++i) {
        const LabelledPanel& p = panels[i];
        cairo_text_extents_t ext;
        cairo_text_extents(cr.get(), p.label.c_str(), &ext);
        // The text's ink, not its origin, is centred under the panel: a panel at x 8 and 100 wide,
        // with text 40 wide and x_bearing 1, starts at 8 + 30 - 1 = 37. The baseline sits 5 pixels
        // above the bottom of the label band.
        cairo_move_to(cr.get(), layout.x[i] + (p.width - ext.width) / 2 - ext.x_bearing,
                      layout.y[i] + p.height + PanelLayout::kLabelHeight - 5);
        cairo_show_text(cr.get(), p.label.c_str());
    }
    cairo_surface_flush(picture);
    // The context's status carries any error from the drawing calls above.
    return cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;
}

// The ticks of panel `p`, whose top left corner is (left, top) in `grey`
// (`width` pixels a row); marks past the panel are left out.
void DrawTicks(const LabelledPanel& p, int left, int top, std::vector<uint8_t>& grey, int width)
{
    // No bounds are checked here. kGap (8) exceeds kTick + kTickSpace (6), and every panel lies at
    // least kGap from the picture's left and top edges, so a tick drawn 6 pixels before a panel
    // stays inside the buffer.
    const auto fill = [&](int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h; ++y) {
            std::fill_n(&grey[static_cast<size_t>(y) * width + x0], w, uint8_t{255});
        }
    };
    const int offset = PanelLayout::kTick + PanelLayout::kTickSpace;
    for (const PanelMark& m : p.rows) {
        // A mark is cut to the panel. At height 50, first 45 and count 10 give rows 45 to 49 (h =
        // 5). A first of 60 gives h = 0, and a negative h draws nothing because the fill loop
        // never runs.
        const int first = std::clamp(m.first, 0, p.height);
        fill(left - offset, top + first, PanelLayout::kTick, std::min(m.first + m.count, p.height) - first);
    }
    for (const PanelMark& m : p.columns) {
        const int first = std::clamp(m.first, 0, p.width);
        fill(left + first, top - offset, std::min(m.first + m.count, p.width) - first, PanelLayout::kTick);
    }
}

}  // namespace

namespace {

// A panel's column: as wide as the panel or as its label may be.
int ColumnOf(const LabelledPanel& p)
{
    // The label width is estimated at 8 pixels per byte of the label, so a 30-pixel panel with a
    // 10-character label gets an 80-pixel column.
    return std::max(p.width, PanelLayout::kLabelCharacter * static_cast<int>(p.label.size()));
}

// The first panel in its column, the others one under another in a column
// right of it.
PanelLayout LayOutBesideStack(const std::vector<LabelledPanel>& panels)
{
    PanelLayout layout;
    // front() needs at least one panel; LayOutPanels calls this only for two or more.
    const int first = ColumnOf(panels.front());
    int stack = 0;
    for (size_t i = 1; i < panels.size(); ++i) {
        stack = std::max(stack, ColumnOf(panels[i]));
    }
    // The stack column's left edge. A first column of 100 gives 8 + 100 + 8 = 116.
    const int right = PanelLayout::kGap + first + PanelLayout::kGap;
    layout.x.push_back(PanelLayout::kGap + (first - panels.front().width) / 2);
    layout.y.push_back(PanelLayout::kGap);
    // `bottom` is the lowest label-band end so far, starting with the first panel's band.
    int bottom = PanelLayout::kGap + panels.front().height + PanelLayout::kLabelHeight;
    int top = PanelLayout::kGap;
    for (size_t i = 1; i < panels.size(); ++i) {
        layout.x.push_back(right + (stack - panels[i].width) / 2);
        layout.y.push_back(top);
        // Stacked panels of heights 40 and 30 lie at y 8 and 76; their bands end at 68 and 126.
        const int end = top + panels[i].height + PanelLayout::kLabelHeight;
        bottom = std::max(bottom, end);
        top = end + PanelLayout::kGap;
    }
    // The picture is one gap wider than the stack column's right edge and one gap taller than the
    // lowest band.
    layout.width = right + stack + PanelLayout::kGap;
    layout.height = bottom + PanelLayout::kGap;
    return layout;
}

}  // namespace

PanelLayout LayOutPanels(const std::vector<LabelledPanel>& panels, PanelArrangement arrangement)
{
    // A single panel falls through to the row layout, which places it the same way.
    if (arrangement == PanelArrangement::kBesideStack && panels.size() > 1) {
        return LayOutBesideStack(panels);
    }
    PanelLayout layout;
    int left = PanelLayout::kGap;
    int tallest = 0;
    for (const LabelledPanel& p : panels) {
        const int column = ColumnOf(p);
        // The panel is centred in its column; integer division puts an odd leftover pixel on the
        // right.
        layout.x.push_back(left + (column - p.width) / 2);
        layout.y.push_back(PanelLayout::kGap);
        // After the last panel, `left` already includes the trailing gap, so it is the picture's
        // width.
        left += column + PanelLayout::kGap;
        tallest = std::max(tallest, p.height);
    }
    layout.width = left;
    // Two panels 40 and 60 high give 8 + 60 + 20 + 8 = 96. No panels at all give a 8 x 36 picture
    // with empty x and y.
    layout.height = PanelLayout::kGap + tallest + PanelLayout::kLabelHeight + PanelLayout::kGap;
    return layout;
}

bool WriteLabelledPanels(const std::string& path, const std::vector<LabelledPanel>& panels,
                         std::string& error, PanelArrangement arrangement)
{
    for (const LabelledPanel& p : panels) {
        // This check also keeps the row copies below inside each panel's `grey`.
        if (p.width < 1 || p.height < 1 || p.grey.size() != static_cast<size_t>(p.width) * p.height) {
            error = "cannot draw " + path + ": the panel '" + p.label + "' does not hold " +
                    std::to_string(p.width) + " x " + std::to_string(p.height) + " pixels";
            return false;
        }
    }
    const PanelLayout layout = LayOutPanels(panels, arrangement);
    // Checked before creating the surface, since Cairo image surfaces cannot be larger than this.
    if (layout.width > kMaxPanelPicture || layout.height > kMaxPanelPicture) {
        error = "cannot draw " + path + ": a picture of " + std::to_string(layout.width) + " x " +
                std::to_string(layout.height) + " pixels is larger than " +
                std::to_string(kMaxPanelPicture) + " a side";
        return false;
    }
    // The labels are drawn by Cairo; the panels' levels are copied in as
    // they are, so each pixel is exactly its value's grey.
    Surface picture(cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height));
    // A failed creation still returns a surface object, whose status reports the error.
    if (cairo_surface_status(picture.get()) != CAIRO_STATUS_SUCCESS ||
        !DrawLabels(picture.get(), panels, layout)) {
        error = "cannot draw " + path + ": " +
                cairo_status_to_string(cairo_surface_status(picture.get()));
        return false;
    }
    std::vector<uint8_t> grey = GreyOf(picture.get(), layout.width, layout.height);
    for (size_t i = 0; i < panels.size(); ++i) {
        const LabelledPanel& p = panels[i];
        // Ticks fall in the margins, so the panel copy that follows does not overwrite them.
        DrawTicks(p, layout.x[i], layout.y[i], grey, layout.width);
        for (int row = 0; row < p.height; ++row) {
            // Copied one row at a time because a panel row is p.width bytes long while a picture
            // row is layout.width bytes long.
            std::copy_n(&p.grey[static_cast<size_t>(row) * p.width], p.width,
                        &grey[static_cast<size_t>(layout.y[i] + row) * layout.width + layout.x[i]]);
        }
    }
    // On failure, WriteGreyPng fills in `error`.
    return WriteGreyPng(path, layout.width, layout.height, grey, error);
}
