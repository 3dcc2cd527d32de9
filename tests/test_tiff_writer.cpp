// Float32 TIFF: what the writer writes reads back value for value, through
// strips or tiles, and an unfinished or impossible file is reported.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/e2e_harness.h"
#include "imageio/tiff_writer.h"

namespace {

// Values that tell rows, columns and float32 rounding apart.
std::vector<double> Pattern(int width, int height)
{
    // Each value is unique to its row and column through y * 1000 + x, and the thirds do not fit a
    // float exactly, so every value must round. Adding 3.0e38 puts column 2 close to the largest
    // finite float, about 3.4e38, without passing it.
    std::vector<double> v;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            v.push_back((y * 1000 + x) / 3.0 - 17.1 + (x == 1 ? 1e-40 : 0.0) +
                        (x == 2 ? 3.0e38 : 0.0));
        }
    }
    return v;
}

// Builds the expected data: static_cast<float> rounds each double to the nearest float, which is
// the rounding the writer must match.
std::vector<float> Rounded(const std::vector<double>& v)
{
    std::vector<float> f;
    for (double d : v) {
        f.push_back(static_cast<float>(d));
    }
    return f;
}

TEST(FloatTiff, RowsWrittenInChunksReadBackExactly)
{
    const e2e::ScanDir dir;
    // Chunks of uneven sizes, from doubles and from floats, odd sizes.
    struct Case {
        int width, height;
        std::vector<int> chunks;
        bool from_double;
    };
    // Rows of 3000 floats make strips of 5 rows: chunks that end inside a
    // strip, a last strip that is short, and rows wider than a strip.
    const Case cases[] = {{7, 5, {1, 3, 1}, true},
                          {7, 5, {5}, false},
                          {1, 1, {1}, true},
                          {300, 41, {40, 0, 1}, true},
                          {3000, 13, {4, 6, 3}, true},
                          {3000, 13, {2, 11}, false},
                          {3000, 10, {10}, true},
                          {20000, 3, {1, 2}, true}};
    // The chunks of each case add up to its height, so Close must succeed. The 300 x 41 case also
    // sends a chunk of zero rows, which has to be accepted as a call that writes nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::vector<double> values = Pattern(c.width, c.height);
        const std::vector<float> expected = Rounded(values);
        // Every case writes the same file name, so each case reads back only what it just wrote.
        const std::string path = dir.File("out.tif");
        FloatTiffWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(path, c.width, c.height, error)) << error;
        // row counts the rows already sent, and at is the offset of the next chunk in the
        // row-major values.
        int row = 0;
        for (int n : c.chunks) {
            const size_t at = static_cast<size_t>(row) * c.width;
            // from_double picks the overload. Double rows are rounded by the writer; float rows
            // are the expected floats themselves. Both must read back the same.
            const bool ok = c.from_double ? writer.WriteRows(values.data() + at, n, error)
                                          : writer.WriteRows(expected.data() + at, n, error);
            ASSERT_TRUE(ok) << error;
            row += n;
        }
        ASSERT_TRUE(writer.Close(error)) << error;

        int w = 0;
        int h = 0;
        std::vector<float> back;
        ASSERT_TRUE(ReadFloatTiff(path, w, h, back, error)) << error;
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        ASSERT_EQ(back.size(), expected.size());
        // memcmp compares bit patterns, so it also tells -0.0 from 0.0, which == would treat as
        // equal.
        for (size_t i = 0; i < back.size(); ++i) {
            // Bit for bit: float32 rounding to nearest, denormals kept.
            ASSERT_EQ(std::memcmp(&back[i], &expected[i], sizeof(float)), 0) << "value " << i;
        }
    }
}

TEST(FloatTiff, DoublesRoundToNearestFloat)
{
    // 1 + 2^-24 lies halfway between two floats: ties go to the even one (1);
    // 1 + 3*2^-24 rounds up; a value beyond float range becomes infinity.
    const double in[] = {1.0 + std::ldexp(1.0, -24), 1.0 + 3 * std::ldexp(1.0, -24), 1e300,
                         -std::numeric_limits<double>::infinity()};
    // Near 1 the gap between floats is 2^-23, so 1 + 3 * 2^-24 lies 1.5 gaps above 1. That is a
    // tie between 1 + 2^-23 and 1 + 2^-22, and it goes to the even mantissa, 1 + 2^-22.
    const float want[] = {1.0f, 1.0f + std::ldexp(1.0f, -22),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
    const e2e::ScanDir dir;
    FloatTiffWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(dir.File("r.tif"), 4, 1, error)) << error;
    // One row of width 4 takes all four doubles, including 1e300, which is past float range, and
    // negative infinity.
    ASSERT_TRUE(writer.WriteRows(in, 1, error)) << error;
    ASSERT_TRUE(writer.Close(error)) << error;
    int w = 0;
    int h = 0;
    std::vector<float> back;
    ASSERT_TRUE(ReadFloatTiff(dir.File("r.tif"), w, h, back, error)) << error;
    ASSERT_EQ(back.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(back[static_cast<size_t>(i)], want[i]) << i;
    }
}

// A tiled, big-endian file as another program might write it.
void WriteTiled(const std::string& path, int width, int height, const std::vector<float>& v)
{
    // The "b" in the mode asks libtiff for big-endian byte order, so the reader has to swap bytes
    // as well as gather tiles.
    TIFF* t = TIFFOpen(path.c_str(), "wb");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    // Holds one 16 x 16 tile of 256 floats and is refilled for each tile position in turn.
    std::vector<float> tile(256);
    for (int y0 = 0; y0 < height; y0 += 16) {
        for (int x0 = 0; x0 < width; x0 += 16) {
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    // Pixels of a tile that lie past the image are filled with -1. The exact
                    // comparison in the test shows that none of them reach the image read back.
                    const bool inside = y0 + y < height && x0 + x < width;
                    tile[static_cast<size_t>(y * 16 + x)] =
                        inside ? v[static_cast<size_t>((y0 + y) * width + x0 + x)] : -1.0f;
                }
            }
            ASSERT_GE(TIFFWriteTile(t, tile.data(), x0, y0, 0, 0), 0);
        }
    }
    TIFFClose(t);
}

TEST(FloatTiff, ReadsTiledBigEndianFiles)
{
    const e2e::ScanDir dir;
    // 37 columns and 20 rows make 3 by 2 tiles. The last tile column holds only 5 pixels and the
    // last tile row only 4.
    const int width = 37;  // tiles hang over the right and bottom edges
    const int height = 20;
    const std::vector<float> values = Rounded(Pattern(width, height));
    WriteTiled(dir.File("tiled.tif"), width, height, values);
    int w = 0;
    int h = 0;
    std::vector<float> back;
    std::string error;
    ASSERT_TRUE(ReadFloatTiff(dir.File("tiled.tif"), w, h, back, error)) << error;
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(back, values);
}

// The raw XResolution of a file: numerator and denominator as written.
bool RawResolution(const std::string& path, uint32_t& numerator, uint32_t& denominator)
{
    // libtiff is used only to find the offset of the first directory. The rest is parsed from the
    // file's first 65536 bytes, read raw as little-endian.
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) {
        return false;
    }
    const uint64_t at = TIFFCurrentDirOffset(t);
    TIFFClose(t);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::vector<unsigned char> bytes(1 << 16);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
    const auto u16 = [&](uint64_t i) { return uint32_t{bytes[i]} | uint32_t{bytes[i + 1]} << 8; };
    const auto u32 = [&](uint64_t i) { return u16(i) | u16(i + 2) << 16; };
    // A directory starts with a 2-byte entry count, followed by 12-byte entries: tag, type, count
    // and a 4-byte value or offset.
    const uint32_t entries = u16(at);
    for (uint32_t e = 0; e < entries; ++e) {
        const uint64_t entry = at + 2 + 12 * e;
        if (u16(entry) == TIFFTAG_XRESOLUTION && u16(entry + 2) == TIFF_RATIONAL) {
            // A RATIONAL takes 8 bytes, more than fits in the entry, so the entry holds the offset
            // of its numerator and denominator.
            const uint32_t value = u32(entry + 8);
            numerator = u32(value);
            denominator = u32(value + 4);
            return true;
        }
    }
    return false;
}

// A pixel size becomes the resolution tags, in pixels per centimetre, that
// viewers turn back into a scale; without one the file has none of them.
TEST(FloatTiff, PixelSizeBecomesResolutionInPixelsPerCentimetre)
{
    const e2e::ScanDir dir;
    struct Case {
        double pixel_size_um;
        float per_cm;
    };
    // 2.5 um: 4000 pixels a cm; 6.4 um (a binned 3.2): 1562.5; 0.8 um: 12500.
    for (const Case& c : {Case{2.5, 4000.0f}, Case{6.4, 1562.5f}, Case{0.8, 12500.0f}}) {
        SCOPED_TRACE(c.pixel_size_um);
        const std::string path = dir.File("res.tif");
        FloatTiffWriter writer;
        std::string error;
        const std::vector<float> values = Rounded(Pattern(5, 3));
        ASSERT_TRUE(writer.Open(path, 5, 3, error, "scaled", c.pixel_size_um)) << error;
        ASSERT_TRUE(writer.WriteRows(values.data(), 3, error)) << error;
        ASSERT_TRUE(writer.Close(error)) << error;

        TIFF* t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        float x = 0;
        float y = 0;
        uint16_t unit = 0;
        // TIFFGetField returns 1 only when the tag is present, and it hands the rational back as a
        // float.
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_XRESOLUTION, &x), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_YRESOLUTION, &y), 1);
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit), 1);
        TIFFClose(t);
        EXPECT_EQ(x, c.per_cm);
        EXPECT_EQ(y, c.per_cm);
        EXPECT_EQ(unit, RESUNIT_CENTIMETER);
        uint32_t numerator = 0;
        uint32_t denominator = 0;
        ASSERT_TRUE(RawResolution(path, numerator, denominator));
        // The rational in the file is the value exactly.
        ASSERT_GT(denominator, 0u);
        // Both sides are compared as exact doubles, so 1562.5 must be stored with an even
        // denominator, such as 3125 / 2.
        EXPECT_EQ(static_cast<double>(numerator), static_cast<double>(c.per_cm) * denominator)
            << numerator << "/" << denominator;
        int w = 0;
        int h = 0;
        std::vector<float> back;
        // The resolution tags must leave the pixel data untouched.
        ASSERT_TRUE(ReadFloatTiff(path, w, h, back, error)) << error;
        EXPECT_EQ(back, values);
    }

    // No pixel size: the same bytes as a writer never told of one, and no tag.
    std::string error;
    const std::vector<float> values = Rounded(Pattern(5, 3));
    // plain.tif is opened without a pixel size and zero.tif with 0.0. Matching bytes show that 0.0
    // is treated as no size at all.
    for (const char* name : {"plain.tif", "zero.tif"}) {
        FloatTiffWriter writer;
        const bool opened = name[0] == 'p' ? writer.Open(dir.File(name), 5, 3, error, "d")
                                           : writer.Open(dir.File(name), 5, 3, error, "d", 0.0);
        ASSERT_TRUE(opened) << error;
        ASSERT_TRUE(writer.WriteRows(values.data(), 3, error)) << error;
        ASSERT_TRUE(writer.Close(error)) << error;
    }
    EXPECT_EQ(dir.Read("plain.tif"), dir.Read("zero.tif"));
    TIFF* t = TIFFOpen(dir.File("zero.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    float x = 0;
    uint16_t unit = 0;
    // A return of 0 means the tag is absent from the file.
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_XRESOLUTION, &x), 0);
    EXPECT_EQ(TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit), 0);
    TIFFClose(t);
}

TEST(FloatTiff, RefusesWhatItCannotDo)
{
    const e2e::ScanDir dir;
    std::string error;
    {
        // Too few rows: Close says so.
        FloatTiffWriter writer;
        const float row[3] = {1, 2, 3};
        // The image is opened for 2 rows and given only 1, so Close fails and names the shortfall.
        ASSERT_TRUE(writer.Open(dir.File("short.tif"), 3, 2, error)) << error;
        ASSERT_TRUE(writer.WriteRows(row, 1, error)) << error;
        EXPECT_FALSE(writer.Close(error));
        EXPECT_NE(error.find("1 of 2 rows"), std::string::npos) << error;
    }
    {
        // Too many rows: refused before anything is written.
        FloatTiffWriter writer;
        const double rows[6] = {1, 2, 3, 4, 5, 6};
        ASSERT_TRUE(writer.Open(dir.File("long.tif"), 3, 1, error)) << error;
        // Two rows into a one-row image are refused. Writing exactly one row afterwards still
        // works, and Close succeeds, so the refused call wrote nothing.
        EXPECT_FALSE(writer.WriteRows(rows, 2, error));
        EXPECT_TRUE(writer.WriteRows(rows, 1, error)) << error;
        EXPECT_TRUE(writer.Close(error)) << error;
    }
    {
        FloatTiffWriter writer;
        // Open fails when the directory does not exist, and the error names the path.
        EXPECT_FALSE(writer.Open(dir.File("no/such/dir.tif"), 3, 1, error));
        EXPECT_NE(error.find("no/such/dir.tif"), std::string::npos) << error;
        // A width of 0 is refused, and no file is left behind.
        EXPECT_FALSE(writer.Open(dir.File("zero.tif"), 0, 1, error));
        EXPECT_FALSE(dir.Exists("zero.tif"));
    }
    int w = 0;
    int h = 0;
    std::vector<float> back;
    // A missing file and a text file both fail to read; for the missing file, the error names it.
    EXPECT_FALSE(ReadFloatTiff(dir.File("missing.tif"), w, h, back, error));
    EXPECT_NE(error.find("missing.tif"), std::string::npos) << error;
    dir.WriteText("text.tif", "not a tiff at all\n");
    EXPECT_FALSE(ReadFloatTiff(dir.File("text.tif"), w, h, back, error));
    // A 16-bit image is not float32.
    TIFF* t = TIFFOpen(dir.File("u16.tif").c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    uint16_t px[2] = {1, 2};
    TIFFWriteScanline(t, px, 0, 0);
    TIFFClose(t);
    EXPECT_FALSE(ReadFloatTiff(dir.File("u16.tif"), w, h, back, error));
    EXPECT_NE(error.find("float32"), std::string::npos) << error;
}

}  // namespace
