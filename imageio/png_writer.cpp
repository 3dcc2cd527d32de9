// libpng's simplified interface: no setjmp, errors come back in the image record.
#include "imageio/png_writer.h"

#include <png.h>

#include <cstdio>
#include <cstring>

bool WriteGreyPng(const std::string& path, int width, int height,
                  const std::vector<uint8_t>& pixels, std::string& error)
{
    // The product is computed in size_t so that large dimensions cannot overflow int.
    if (width < 1 || height < 1 ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        error = "cannot write " + path + ": " + std::to_string(pixels.size()) +
                " pixels do not make an image of " + std::to_string(width) + " x " +
                std::to_string(height);
        return false;
    }
    png_image image;
    // libpng's simplified interface expects a zeroed record with its version set.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    // A row stride of `width` means rows are packed one byte per pixel with no padding.
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), width, nullptr)) {
        error = "cannot write " + path + ": " + image.message;
        // Releases libpng's state and deletes any partly written file, so a failure leaves no file
        // at `path`.
        png_image_free(&image);
        std::remove(path.c_str());
        return false;
    }
    return true;
}

bool ReadGreyPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels,
                 std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = "cannot read " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    // The format is set before PNG_IMAGE_SIZE, so the buffer is sized at one byte per pixel, and
    // libpng converts colour or other depths to 8-bit grey.
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
    // A stride of 0 asks libpng to use the packed row width.
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
        error = "cannot read " + path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    pixels = std::move(out);
    return true;
}
