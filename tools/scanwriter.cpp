/*
 * Builds the bytes of HiPic images and the text of output.log in memory, then writes them out.
 * UniformImage makes a filled image, SetRow overwrites one row, and EncodeHipic lays out header,
 * comment and pixels; the header's width and comment length come from overrides when set, so the
 * file can disagree with its data. Every writer ends in WriteBytes, which reports a failed open,
 * write or close as false.
 */
#include "tools/scanwriter.h"

#include <cstdio>
#include <memory>

namespace scanwriter {

namespace {

// Closes the file on the early returns; the success path releases it and closes it itself to see
// fclose's result.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Low byte first: -2 is 0xfffe and becomes 0xfe, 0xff.
void PutInt16(std::vector<uint8_t>& out, size_t at, int16_t value)
{
    const uint16_t v = static_cast<uint16_t>(value);
    out[at] = static_cast<uint8_t>(v & 0xff);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

HipicImage UniformImage(int width, int rows, uint16_t value)
{
    HipicImage image;
    image.width = width;
    image.rows = rows;
    image.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(rows), value);
    return image;
}

void SetRow(HipicImage& image, int row, const std::vector<uint16_t>& pixels)
{
    const size_t start = static_cast<size_t>(row) * static_cast<size_t>(image.width);
    // Copies at most `width` values; a shorter vector leaves the rest of the row as it was. `row`
    // must lie within the image's rows.
    for (size_t i = 0; i < pixels.size() && i < static_cast<size_t>(image.width); ++i) {
        image.pixels[start + i] = pixels[i];
    }
}

std::vector<uint8_t> EncodeHipic(const HipicImage& image)
{
    // Bytes 6 to 63 stay zero, and the header holds no row count. Without overrides, the comment
    // length and width are cast to int16.
    std::vector<uint8_t> out(64, 0);
    out[0] = static_cast<uint8_t>(image.magic[0]);
    out[1] = static_cast<uint8_t>(image.magic[1]);
    PutInt16(out, 2, image.header_comment_length.value_or(static_cast<int16_t>(image.comment.size())));
    PutInt16(out, 4, image.header_width.value_or(static_cast<int16_t>(image.width)));
    out.reserve(out.size() + image.comment.size() + image.pixels.size() * 2);
    for (char c : image.comment) {
        out.push_back(static_cast<uint8_t>(c));
    }
    // Each pixel goes out low byte first, in the stored order, row 0 first.
    for (uint16_t p : image.pixels) {
        out.push_back(static_cast<uint8_t>(p & 0xff));
        out.push_back(static_cast<uint8_t>(p >> 8));
    }
    return out;
}

std::string FormatLog(const std::vector<LogLine>& lines, const std::string& eol)
{
    std::string text;
    char buf[128];
    for (const LogLine& line : lines) {
        std::snprintf(buf, sizeof buf, "%d %f %f %d", line.number, line.coord, line.second,
                      line.flag);
        text += buf;
        text += eol;
    }
    return text;
}

std::string ImageName(const std::string& head, int n, bool wide)
{
    char buf[64];
    // The digit counts are minimums: 7 gives "007.img" or "0007.img", and 12345 keeps all five
    // digits.
    std::snprintf(buf, sizeof buf, wide ? "%04d.img" : "%03d.img", n);
    return head + buf;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return false;
    }
    // An empty vector still creates or truncates the file.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        return false;
    }
    // Releasing first keeps the deleter from closing the file twice, and a failed flush on close
    // counts as a failed write.
    return std::fclose(file.release()) == 0;
}

bool WriteText(const std::string& path, const std::string& text)
{
    return WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool WriteHipic(const std::string& path, const HipicImage& image)
{
    return WriteBytes(path, EncodeHipic(image));
}

bool WriteLog(const std::string& path, const std::vector<LogLine>& lines, const std::string& eol)
{
    return WriteText(path, FormatLog(lines, eol));
}

}  // namespace scanwriter
