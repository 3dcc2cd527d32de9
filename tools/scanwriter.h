// Writes the files of a scan directory: HiPic images, the dark image and
// output.log. Tests build their fixtures with it; makescan builds whole scans.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scanwriter {

// One HiPic image. The header fields can be overridden to write damaged files.
struct HipicImage {
    int width = 0;
    int rows = 0;
    std::vector<uint16_t> pixels;  // rows * width, row 0 first
    std::string comment;
    char magic[2] = {'I', 'M'};
    std::optional<int16_t> header_width;           // else width
    std::optional<int16_t> header_comment_length;  // else comment.size()
};

// An image of `rows` rows of `width` pixels, every pixel `value`.
HipicImage UniformImage(int width, int rows, uint16_t value);

// Sets row `row` of the image to the given pixels (size must be the width).
void SetRow(HipicImage& image, int row, const std::vector<uint16_t>& pixels);

// The file bytes: 64-byte little-endian header, comment, pixel rows.
std::vector<uint8_t> EncodeHipic(const HipicImage& image);

// One line of output.log.
struct LogLine {
    int number;
    double coord;
    double second;
    int flag;  // 0: I0 image, else a shot
};

// "%d %f %f %d" lines ending in eol.
std::string FormatLog(const std::vector<LogLine>& lines, const std::string& eol = "\n");

// The image name of number n: head and n with 3 digits, or 4 when wide.
std::string ImageName(const std::string& head, int n, bool wide);

// Writers; each returns false when the file cannot be written in full.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool WriteText(const std::string& path, const std::string& text);
bool WriteHipic(const std::string& path, const HipicImage& image);
bool WriteLog(const std::string& path, const std::vector<LogLine>& lines,
              const std::string& eol = "\n");

}  // namespace scanwriter
