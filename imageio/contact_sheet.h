// One PNG of many trial slices: a grid of tiles, each labelled underneath,
// one of them framed. Labels are drawn by Cairo in DejaVu Sans.
#pragma once

#include <string>
#include <vector>

#include "imageio/grey_image.h"

// Where the tiles lie: tile i at column i % columns, row i / columns, with
// `gap` pixels around each tile and a label band of `label_height` below it.
struct SheetLayout {
    int count = 0;
    int columns = 0;
    int rows = 0;
    int tile = 0;  // pixels per side of a tile
    int gap = 0;
    int label_height = 0;
    int width = 0;   // of the whole sheet
    int height = 0;
    int TileX(int i) const { return gap + (i % columns) * (tile + gap); }
    int TileY(int i) const { return gap + (i / columns) * (tile + label_height + gap); }
};

// A near-square grid of `count` tiles of at most 256 pixels (never larger
// than the slice), keeping the sheet about 2000 pixels wide at most.
SheetLayout LayOutSheet(int count, int slice_size);

// A size x size slice shrunk to tile x tile (tile <= size): each tile pixel
// is the mean of the slice pixels whose index falls in its share.
std::vector<float> ShrinkToTile(const std::vector<float>& slice, int size, int tile);

struct SheetTile {
    std::vector<float> values;  // layout.tile x layout.tile, from ShrinkToTile
    std::string label;
};

// Draws every tile of `layout` with the same contrast `range`, frames tile
// `framed` (-1: none) and writes the PNG to `path`. False with a message on
// failure, and then no file is left at `path`.
bool WriteContactSheet(const std::string& path, const SheetLayout& layout,
                       const std::vector<SheetTile>& tiles, const GreyRange& range, int framed,
                       std::string& error);
