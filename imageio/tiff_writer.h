// Float32 grey TIFF files: a writer that takes a few rows at a time, and a
// reader of any one-channel float32 TIFF (strips or tiles).
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct tiff TIFF;

// A float32 grey image in TIFF, little-endian, written a few rows at a time.
// Rows are written in strips of about 1 MiB: a layer of a volume then goes
// to the file in a few writes rather than one per row, and a reader still
// takes a row with at most a strip read.
class FloatTiffWriter {
public:
    FloatTiffWriter() = default;
    ~FloatTiffWriter();  // closes an unfinished file (the caller removes it)
    FloatTiffWriter(const FloatTiffWriter&) = delete;
    FloatTiffWriter& operator=(const FloatTiffWriter&) = delete;

    // `description`, when not empty, goes into the ImageDescription tag (what
    // was done to the values, for a reader to see). `pixel_size_um`, when
    // positive, is the size of one pixel of this image (a binned slice's is
    // the bin times the detector's): it goes into XResolution and
    // YResolution as pixels per centimetre, ResolutionUnit centimetre, so
    // that viewers show the scale. 0 writes no resolution tags.
    bool Open(const std::string& path, int width, int height, std::string& error,
              const std::string& description = {}, double pixel_size_um = 0);
    bool WriteRows(const float* rows, int count, std::string& error);
    bool WriteRows(const double* rows, int count, std::string& error);  // rounds to nearest float32
    bool Close(std::string& error);  // false unless exactly `height` rows were written

private:
    bool RoomFor(int count, std::string& error) const;
    // Rows are gathered into strip_: the next row's place, then the count
    // of the row written there, which puts a full strip (or the image's
    // last) into the file.
    float* GatheringRow() { return strip_.data() + static_cast<size_t>(gathered_) * width_; }
    bool RowGathered(std::string& error);
    bool FlushStrip(std::string& error);

    std::unique_ptr<std::string> messages_;  // libtiff's errors for this file; outlives tiff_
    TIFF* tiff_ = nullptr;
    std::string path_;
    int width_ = 0;
    int height_ = 0;
    int written_ = 0;
    int strip_rows_ = 0;      // rows per strip
    int gathered_ = 0;        // rows in strip_ not yet in the file
    std::vector<float> strip_;  // the strip being gathered, as the file holds it
};

// The header of a one-channel float32 TIFF, without its pixels: its size
// and ImageDescription (empty when it has none). False with `error` for a
// file that is not such an image or is cut short.
bool ReadFloatTiffHeader(const std::string& path, int& width, int& height,
                         std::string& description, std::string& error);

// Reads a one-channel float32 TIFF written by anyone (strips or tiles).
bool ReadFloatTiff(const std::string& path, int& width, int& height, std::vector<float>& values,
                   std::string& error);
