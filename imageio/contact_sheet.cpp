/*
 * Draws a contact sheet of square slices as a PNG. LayOutSheet fixes a grid of square tiles, each
 * with a label strip under it. ShrinkToTile box-averages a slice down to a tile. WriteContactSheet
 * checks the tiles against the layout, paints each one grey with its label, frames at most one,
 * and writes the file. GreySurface turns ToGrey's bytes into a Cairo image for painting.
 */
#include "imageio/contact_sheet.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "imageio/cairo_handles.h"

namespace {

using Surface = CairoSurface;
using Context = CairoContext;

// A grey slice as a Cairo image, one pixel per value.
Surface GreySurface(const std::vector<uint8_t>& grey, int size)
{
    // A surface that failed to be made is returned unfilled, and its pixel data is never touched.
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size));
    if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) {
        return s;
    }
    cairo_surface_flush(s.get());
    unsigned char* data = cairo_image_surface_get_data(s.get());
    const int stride = cairo_image_surface_get_stride(s.get());
    for (int y = 0; y < size; ++y) {
        // RGB24 keeps each pixel in a 32-bit word with the top byte unused; rows lie stride bytes
        // apart, which may be more than 4 * size.
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < size; ++x) {
            const uint32_t g = grey[static_cast<size_t>(y) * size + x];
            // The same value goes to red, green and blue: g = 128 gives 0x808080.
            row[x] = (g << 16) | (g << 8) | g;
        }
    }
    // The flush before and mark_dirty after bracket the direct writes, as Cairo requires for
    // direct access to surface data.
    cairo_surface_mark_dirty(s.get());
    return s;
}

}  // namespace

SheetLayout LayOutSheet(int count, int slice_size)
{
    SheetLayout l;
    l.count = count;
    // For count 10, ceil(sqrt(10)) = 4 columns and (10 + 3) / 4 = 3 rows. Count 0 still gives one
    // column and one row.
    l.columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count)))));
    l.rows = std::max(1, (count + l.columns - 1) / l.columns);
    l.gap = 6;
    l.label_height = 20;
    // For 4 columns, 2000 / 4 - 6 = 494 is cut to 256; for 50 columns, 40 - 6 = 34 is raised to
    // 48. The next line then keeps the tile no larger than the slice and at least 1.
    l.tile = std::clamp(2000 / l.columns - l.gap, 48, 256);
    l.tile = std::min(l.tile, std::max(1, slice_size));
    // With 4 columns, 3 rows and tile 256: width 6 + 4 * 262 = 1054 and height 6 + 3 * (256 + 20 +
    // 6) = 852.
    l.width = l.gap + l.columns * (l.tile + l.gap);
    l.height = l.gap + l.rows * (l.tile + l.label_height + l.gap);
    return l;
}

std::vector<float> ShrinkToTile(const std::vector<float>& slice, int size, int tile)
{
    // first[t] is the slice pixel where tile pixel t begins. For size 10 and tile 4 it holds 0, 2,
    // 5, 7, 10, so the blocks are 2, 3, 2 and 3 pixels wide. With the tile no larger than the
    // slice, as LayOutSheet keeps it, every block holds at least one pixel.
    std::vector<int> first(static_cast<size_t>(tile) + 1);
    for (int t = 0; t <= tile; ++t) {
        first[static_cast<size_t>(t)] = static_cast<int>(static_cast<long long>(t) * size / tile);
    }
    std::vector<float> out(static_cast<size_t>(tile) * tile);
    for (int ty = 0; ty < tile; ++ty) {
        for (int tx = 0; tx < tile; ++tx) {
            double sum = 0.0;
            int count = 0;
            for (int y = first[static_cast<size_t>(ty)]; y < first[static_cast<size_t>(ty) + 1]; ++y) {
                for (int x = first[static_cast<size_t>(tx)]; x < first[static_cast<size_t>(tx) + 1]; ++x) {
                    sum += slice[static_cast<size_t>(y) * size + x];
                    ++count;
                }
            }
            // The block's mean is summed in double and only then rounded to float.
            out[static_cast<size_t>(ty) * tile + tx] = static_cast<float>(sum / count);
        }
    }
    return out;
}

bool WriteContactSheet(const std::string& path, const SheetLayout& layout,
                       const std::vector<SheetTile>& tiles, const GreyRange& range, int framed,
                       std::string& error)
{
    // Both checks run before anything is drawn, so a mismatch writes no file.
    if (static_cast<int>(tiles.size()) != layout.count) {
        error = "cannot draw " + path + ": " + std::to_string(tiles.size()) + " tiles for a sheet of " +
                std::to_string(layout.count);
        return false;
    }
    for (const SheetTile& t : tiles) {
        if (t.values.size() != static_cast<size_t>(layout.tile) * layout.tile) {
            error = "cannot draw " + path + ": a tile is not " + std::to_string(layout.tile) +
                    " pixels square";
            return false;
        }
    }
    Surface sheet(cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height));
    Context cr(cairo_create(sheet.get()));
    // cairo_create on a failed surface returns a context in an error state, so this one check
    // covers both.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        error = "cannot draw the contact sheet " + path + ": " +
                cairo_status_to_string(cairo_status(cr.get()));
        return false;
    }
    // The dark grey background shows in the gaps and the label strips.
    cairo_set_source_rgb(cr.get(), 0.12, 0.12, 0.12);
    cairo_paint(cr.get());
    cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr.get(), 13.0);
    for (size_t i = 0; i < tiles.size(); ++i) {
        const int x = layout.TileX(static_cast<int>(i));
        const int y = layout.TileY(static_cast<int>(i));
        // Each tile's grey image is made for this tile and released at the end of the iteration.
        const Surface image = GreySurface(ToGrey(tiles[i].values, range), layout.tile);
        cairo_set_source_surface(cr.get(), image.get(), x, y);
        cairo_paint(cr.get());

        // The label, centred under the tile.
        cairo_text_extents_t ext;
        cairo_text_extents(cr.get(), tiles[i].label.c_str(), &ext);
        // A `framed` that matches no index, such as -1, frames no tile.
        const bool is_framed = static_cast<int>(i) == framed;
        if (is_framed) {
            cairo_set_source_rgb(cr.get(), 1.0, 0.62, 0.0);
        } else {
            cairo_set_source_rgb(cr.get(), 0.9, 0.9, 0.9);
        }
        // Centres by the text's ink: for tile 256, text width 40 and x_bearing 1, the text starts
        // at x + 107. The baseline sits 5 pixels above the bottom of the label strip.
        cairo_move_to(cr.get(), x + (layout.tile - ext.width) / 2 - ext.x_bearing,
                      y + layout.tile + layout.label_height - 5);
        cairo_show_text(cr.get(), tiles[i].label.c_str());
        if (is_framed) {
            // Drawn in the gap around the tile, so no slice pixel is hidden.
            cairo_set_line_width(cr.get(), 3.0);
            cairo_rectangle(cr.get(), x - 2.5, y - 2.5, layout.tile + 5, layout.tile + layout.label_height + 5);
            cairo_stroke(cr.get());
        }
    }
    cairo_surface_flush(sheet.get());
    // Cairo errors stick to the context, so one check after the loop catches a failure anywhere in
    // the painting.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
        error = "cannot draw the contact sheet " + path + ": " +
                cairo_status_to_string(cairo_status(cr.get()));
        return false;
    }
    const cairo_status_t written = cairo_surface_write_to_png(sheet.get(), path.c_str());
    if (written != CAIRO_STATUS_SUCCESS) {
        error = "cannot write " + path + ": " + cairo_status_to_string(written);
        // Removes what a failed write may have left, so no broken PNG stays behind.
        std::remove(path.c_str());
        return false;
    }
    return true;
}
