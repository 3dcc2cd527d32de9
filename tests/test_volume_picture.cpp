// The picture of a volume's planes: which pixels set its contrast, how the
// planes are scaled, where the panels lie, and that each panel's pixels
// reach the file exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/cairo_handles.h"
#include "tests/e2e_harness.h"
#include "imageio/labelled_panels.h"
#include "imageio/png_writer.h"
#include "imageio/volume_picture.h"

namespace {

// A 16 x 16 volume of 3 slices whose every pixel holds its own index:
// axial y * 16 + x, across_y 1000 + z * 16 + x, across_x 2000 + z * 16 + y.
VolumePlanes IndexPlanes(const VolumePoint& at)
{
    VolumePlanes p;
    p.at = at;
    p.depth = 3;
    p.size = 16;
    for (int i = 0; i < 256; ++i) {
        p.axial.push_back(static_cast<float>(i));
    }
    for (int i = 0; i < 48; ++i) {
        p.across_y.push_back(static_cast<float>(1000 + i));
        p.across_x.push_back(static_cast<float>(2000 + i));
    }
    return p;
}

bool Has(const std::vector<float>& values, float v)
{
    return std::find(values.begin(), values.end(), v) != values.end();
}

// The circle has radius 8 about pixel (8, 8): (0, 8) lies on it, (15, 8) and
// (3, 2) within, the corners and (1, 1) outside.
TEST(VolumePicture, ContrastPixelsAreThoseInsideTheInscribedCircle)
{
    const VolumePlanes p = IndexPlanes({1, 2, 12});
    const std::vector<float> inside = InsideCircle(p);
    struct Pixel {
        int x, y;
        bool in;
    };
    for (const Pixel& px : {Pixel{0, 8, true}, Pixel{8, 0, true}, Pixel{15, 8, true},
                            Pixel{3, 2, true}, Pixel{8, 8, true}, Pixel{0, 0, false},
                            Pixel{15, 15, false}, Pixel{1, 1, false}, Pixel{2, 2, false}}) {
        EXPECT_EQ(Has(inside, static_cast<float>(px.y * 16 + px.x)), px.in)
            << "axial " << px.x << "," << px.y;
    }
    // Row y = 2 of each slice: x from 3 to 13 lie inside (dx^2 <= 64 - 36).
    // Column x = 12 of each slice: y from 2 to 14 (dy^2 <= 64 - 16).
    for (int z = 0; z < 3; ++z) {
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(Has(inside, static_cast<float>(1000 + z * 16 + i)), i >= 3 && i <= 13)
                << "row plane z " << z << " x " << i;
            EXPECT_EQ(Has(inside, static_cast<float>(2000 + z * 16 + i)), i >= 2 && i <= 14)
                << "column plane z " << z << " y " << i;
        }
    }
    // The disc of radius 8 holds 197 lattice points; (16, 8) and (8, 16) lie
    // past the slice.
    EXPECT_EQ(inside.size(), 195u + 3u * 11u + 3u * 13u);
}

// Side by side (slices too small to hold two stacked planes of 64 rows, or
// planes deeper than 3/4 of the slice), a plane of few slices is stretched
// to 64 rows at least. Stacked beside a slice of side S, each plane is
// stretched to fill (S - 20 - 8) / 2 rows in whole multiples: 512 gives 242.
TEST(VolumePicture, PlanesShrinkPastTheLargestSideAndStretchToTheirPlace)
{
    struct Case {
        int depth, size, shrink, stretch;
        bool stacked;
    };
    for (const Case& c : {Case{5, 16, 1, 13, false}, Case{64, 512, 1, 3, true},
                          Case{63, 512, 1, 3, true}, Case{1, 16, 1, 64, false},
                          Case{8, 1024, 1, 62, true}, Case{3, 155, 1, 22, false},
                          Case{3, 156, 1, 21, true}, Case{384, 512, 1, 1, true},
                          Case{385, 512, 1, 1, false}, Case{32, 8192, 1, 127, true},
                          Case{8, 8193, 2, 508, true}, Case{10000, 16384, 2, 1, true},
                          Case{8193, 100, 2, 1, false}, Case{200, 16384, 2, 40, true},
                          Case{100, 16384, 2, 81, true}}) {
        const PlaneScale s = ScaleFor(c.depth, c.size);
        EXPECT_EQ(s.shrink, c.shrink) << c.depth << " x " << c.size;
        EXPECT_EQ(s.stretch, c.stretch) << c.depth << " x " << c.size;
        EXPECT_EQ(s.stacked, c.stacked) << c.depth << " x " << c.size;
        // A stretched plane stays within the bound of a side.
        EXPECT_LE((c.depth + s.shrink - 1) / s.shrink * s.stretch,
                  std::max(kMaxPlaneSide, kMinPlaneHeight))
            << c.depth << " x " << c.size;
    }
}

TEST(VolumePicture, ShrinkTakesTheMeanOfEachBlockAndStretchRepeatsRows)
{
    // 5 x 3, shrunk by 2: blocks of 4, 2 (right edge), 2 (bottom), 1 (corner).
    const std::vector<float> values = {0, 1, 2, 3, 4,  //
                                       5, 6, 7, 8, 9,  //
                                       10, 11, 12, 13, 14};
    EXPECT_EQ(ShrinkPlane(values, 5, 3, 2),
              (std::vector<float>{3.0f, 5.0f, 6.5f, 10.5f, 12.5f, 14.0f}));
    EXPECT_EQ(ShrinkPlane(values, 5, 3, 1), values);
    EXPECT_EQ(StretchRows({1, 2, 3, 4}, 2, 2, 3),
              (std::vector<float>{1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4}));
}

// A plane shrunk a band of `factor` rows at a time, as the readers do,
// holds the very floats ShrinkPlane makes of the whole plane: values of
// many magnitudes, whose sums round, and planes whose right and bottom
// blocks are partial.
TEST(VolumePicture, ShrinkingInBandsGivesTheWholePlaneShrunk)
{
    for (const int factor : {1, 2, 3, 7, 128}) {
        for (const int width : {1, 5, 16, 257}) {
            const int height = 3 * factor + 2;
            std::vector<float> plane;
            for (int i = 0; i < width * height; ++i) {
                plane.push_back(static_cast<float>(std::sin(i * 0.731) * std::pow(10.0, i % 9 - 3)));
            }
            const int side = (width + factor - 1) / factor;
            std::vector<float> banded(static_cast<size_t>((height + factor - 1) / factor) * side);
            for (int y = 0; y < height; y += factor) {
                ShrinkBand(&plane[static_cast<size_t>(y) * width], width,
                           std::min(factor, height - y), factor,
                           &banded[static_cast<size_t>(y / factor) * side]);
            }
            const std::vector<float> whole = ShrinkPlane(plane, width, height, factor);
            ASSERT_EQ(banded.size(), whole.size());
            EXPECT_EQ(std::memcmp(banded.data(), whole.data(), whole.size() * sizeof(float)), 0)
                << factor << ", " << width;
        }
    }
}

// Planes read shrunk (a deep volume's) take their contrast from the shrunk
// pixels whose blocks centre inside the circle: of 16 x 16 slices shrunk by
// 2, block (0, 4) centres at (0.5, 8.5), inside, block (0, 1) at (0.5, 2.5),
// outside; the row plane through y = 8 keeps every block, the column plane
// through x = 4 those centred within sqrt(48) of y = 8: blocks 1 to 7.
TEST(VolumePicture, ShrunkPlanesTakeTheirContrastFromTheirOwnPixels)
{
    VolumePlanes p;
    p.at = {0, 8, 4};
    p.depth = 4;
    p.size = 16;
    p.shrink = 2;
    for (int i = 0; i < 64; ++i) {
        p.axial.push_back(static_cast<float>(i));
    }
    for (int i = 0; i < 16; ++i) {
        p.across_y.push_back(static_cast<float>(1000 + i));
        p.across_x.push_back(static_cast<float>(2000 + i));
    }
    const std::vector<float> inside = InsideCircle(p);
    EXPECT_TRUE(Has(inside, 4 * 8 + 0));
    EXPECT_FALSE(Has(inside, 1 * 8 + 0));
    EXPECT_TRUE(Has(inside, 1 * 8 + 1));   // (2.5, 2.5)
    EXPECT_FALSE(Has(inside, 0 * 8 + 0));
    for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(Has(inside, static_cast<float>(1000 + i))) << i;
        EXPECT_EQ(Has(inside, static_cast<float>(2000 + i)), i % 8 >= 1) << i;
    }
}

TEST(VolumePicture, PanelsAreLabelledAndScaled)
{
    const VolumePlanes p = IndexPlanes({2, 5, 9});
    const GreyRange range{1000.0, 1047.0};  // the row plane's values from black to white
    const std::vector<LabelledPanel> panels = VolumePanels(p, {40, 44, 48}, range);
    ASSERT_EQ(panels.size(), 3u);
    EXPECT_EQ(panels[0].label, "z = 2 (layer 48)");
    EXPECT_EQ(panels[1].label, "y = 5");
    EXPECT_EQ(panels[2].label, "x = 9");
    EXPECT_EQ(panels[0].width, 16);
    EXPECT_EQ(panels[0].height, 16);
    EXPECT_EQ(panels[0].grey, std::vector<uint8_t>(256, 0));
    EXPECT_EQ(panels[2].grey, std::vector<uint8_t>(16 * 66, 255));
    // 3 slices, each drawn 22 rows tall (66 >= 64), slice 0 at the top.
    for (int i : {1, 2}) {
        EXPECT_EQ(panels[i].width, 16) << i;
        ASSERT_EQ(panels[i].height, 66) << i;
    }
    // Ticks where the other planes cut each panel: row 5 and column 9 of the
    // slice; slice 2's rows (44 to 65) and column 9 or row 5 across.
    struct Marks {
        int row_first, row_count, column;
    };
    const Marks marks[] = {{5, 1, 9}, {44, 22, 9}, {44, 22, 5}};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(panels[i].rows.size(), 1u) << i;
        ASSERT_EQ(panels[i].columns.size(), 1u) << i;
        EXPECT_EQ(panels[i].rows[0].first, marks[i].row_first) << i;
        EXPECT_EQ(panels[i].rows[0].count, marks[i].row_count) << i;
        EXPECT_EQ(panels[i].columns[0].first, marks[i].column) << i;
        EXPECT_EQ(panels[i].columns[0].count, 1) << i;
    }
    for (int row = 0; row < 66; ++row) {
        const auto slice = p.across_y.begin() + (row / 22) * 16;
        EXPECT_EQ(std::vector<uint8_t>(panels[1].grey.begin() + row * 16,
                                       panels[1].grey.begin() + (row + 1) * 16),
                  ToGrey(std::vector<float>(slice, slice + 16), range))
            << "row " << row;
    }
}

TEST(LabelledPanels, ColumnsFitTheirPanelOrTheirLabel)
{
    std::vector<LabelledPanel> panels(3);
    panels[0] = {std::vector<uint8_t>(100 * 100), 100, 100, "z = 2 (layer 48)", {}, {}};  // 128 for its label
    panels[1] = {std::vector<uint8_t>(200 * 30), 200, 30, "y = 5", {}, {}};
    panels[2] = {std::vector<uint8_t>(10 * 120), 10, 120, "x = 9", {}, {}};  // 40 for its label
    const PanelLayout layout = LayOutPanels(panels);
    EXPECT_EQ(layout.x, (std::vector<int>{8 + 14, 8 + 128 + 8, 8 + 128 + 8 + 200 + 8 + 15}));
    EXPECT_EQ(layout.width, 8 + 128 + 8 + 200 + 8 + 40 + 8);
    EXPECT_EQ(layout.height, 8 + 120 + 20 + 8);
}

// Beside a stack: the first panel in its column, the others under one
// another in a column as wide as the widest of them (or its label), each
// under the label band of the one above and a gap.
TEST(LabelledPanels, StackedPanelsLieUnderOneAnotherRightOfTheFirst)
{
    std::vector<LabelledPanel> panels(3);
    panels[0] = {std::vector<uint8_t>(100 * 100), 100, 100, "z = 2 (layer 48)", {}, {}};  // 128
    panels[1] = {std::vector<uint8_t>(200 * 30), 200, 30, "y = 5", {}, {}};
    panels[2] = {std::vector<uint8_t>(150 * 50), 150, 50, "x = 9", {}, {}};
    const PanelLayout layout = LayOutPanels(panels, PanelArrangement::kBesideStack);
    const int right = 8 + 128 + 8;
    EXPECT_EQ(layout.x, (std::vector<int>{8 + 14, right, right + 25}));
    EXPECT_EQ(layout.y, (std::vector<int>{8, 8, 8 + 30 + 20 + 8}));
    EXPECT_EQ(layout.width, right + 200 + 8);
    // The stack, 8 + 30 + 20 + 8 + 50 + 20 = 136, is the taller column.
    EXPECT_EQ(layout.height, 136 + 8);
    // A tall first panel sets the height; a row puts every top at the gap.
    panels[0].height = 300;
    panels[0].grey.resize(100 * 300);
    EXPECT_EQ(LayOutPanels(panels, PanelArrangement::kBesideStack).height, 8 + 300 + 20 + 8);
    EXPECT_EQ(LayOutPanels(panels).y, (std::vector<int>{8, 8, 8}));
}

TEST(LabelledPanels, PanelsReachTheFileExactlyWithTheirLabelsUnder)
{
    const e2e::ScanDir dir;
    std::vector<LabelledPanel> panels(2);
    for (int i = 0; i < 2; ++i) {
        LabelledPanel& p = panels[static_cast<size_t>(i)];
        p.width = 60 + 20 * i;
        p.height = 40 - 10 * i;
        p.label = i == 0 ? "first" : "second";
        p.rows = {{3 + i, 2 + i}};
        p.columns = {{10 * i + 1, 1}, {p.width - 1, 5}};
        for (int k = 0; k < p.width * p.height; ++k) {
            p.grey.push_back(static_cast<uint8_t>((k * 7 + i) % 256));
        }
    }
    std::string error;
    const std::string path = dir.File("panels.png");
    const bool written = WriteLabelledPanels(path, panels, error);
    ReleaseDrawingCaches();  // as the program does after its one picture
    ASSERT_TRUE(written) << error;
    int w = 0;
    int h = 0;
    std::vector<uint8_t> grey;
    ASSERT_TRUE(ReadGreyPng(path, w, h, grey, error)) << error;
    const PanelLayout layout = LayOutPanels(panels);
    ASSERT_EQ(w, layout.width);
    ASSERT_EQ(h, layout.height);
    const uint8_t ground = grey[0];
    for (size_t i = 0; i < panels.size(); ++i) {
        const LabelledPanel& p = panels[i];
        int ink = 0;  // label pixels brighter than the ground under the panel
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                ASSERT_EQ(grey[static_cast<size_t>(PanelLayout::kGap + y) * w + layout.x[i] + x],
                          p.grey[static_cast<size_t>(y) * p.width + x])
                    << "panel " << i << " at " << x << "," << y;
            }
        }
        for (int y = PanelLayout::kGap + p.height; y < PanelLayout::kGap + p.height + PanelLayout::kLabelHeight; ++y) {
            for (int x = layout.x[i]; x < layout.x[i] + p.width; ++x) {
                ink += grey[static_cast<size_t>(y) * w + x] > ground + 100;
            }
        }
        EXPECT_GT(ink, 20) << "label of panel " << i;
    }
    // Ticks 4 pixels long, 2 from the panel: rows 3-4 of the first panel, 4-6
    // of the second; columns 1 and 59 of the first, 11 and 79 of the second
    // (a mark past the panel is cut at its edge). Nothing else in the margins.
    const auto tick_at = [&](size_t i, int x, int y) {
        const LabelledPanel& p = panels[i];
        const int left = layout.x[i];
        const int top = PanelLayout::kGap;
        const bool row = x >= left - 6 && x < left - 2 && y >= top + 3 + static_cast<int>(i) &&
                         y < top + 5 + 2 * static_cast<int>(i);
        const bool column = y >= top - 6 && y < top - 2 &&
                            (x == left + 10 * static_cast<int>(i) + 1 || x == left + p.width - 1);
        return row || column;
    };
    for (int y = 0; y < PanelLayout::kGap; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool tick = tick_at(0, x, y) || tick_at(1, x, y);
            EXPECT_EQ(grey[static_cast<size_t>(y) * w + x], tick ? 255 : ground) << x << "," << y;
        }
    }
    for (int y = PanelLayout::kGap; y < PanelLayout::kGap + 30; ++y) {
        for (int x : {0, 1, 2, 3, 4, 5, 6, 7, layout.x[1] - 8, layout.x[1] - 7, layout.x[1] - 6,
                      layout.x[1] - 5, layout.x[1] - 4, layout.x[1] - 3, layout.x[1] - 2,
                      layout.x[1] - 1}) {
            const bool tick = tick_at(0, x, y) || tick_at(1, x, y);
            EXPECT_EQ(grey[static_cast<size_t>(y) * w + x], tick ? 255 : ground) << x << "," << y;
        }
    }

    panels[1].grey.pop_back();
    EXPECT_FALSE(WriteLabelledPanels(dir.File("bad.png"), panels, error));
    EXPECT_EQ(error, "cannot draw " + dir.File("bad.png") +
                         ": the panel 'second' does not hold 80 x 30 pixels");
    EXPECT_FALSE(dir.Exists("bad.png"));
}

}  // namespace
