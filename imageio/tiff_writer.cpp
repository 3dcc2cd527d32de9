// Float32 TIFF through libtiff. libtiff's messages are collected per file
// (not printed), so that a failure reaches the caller as one plain sentence.
#include "imageio/tiff_writer.h"

#include <tiffio.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>

#include "safety/memory_shortage.h"

namespace {

// The largest image either direction takes: 2^31 bytes of float32 values.
constexpr uint64_t kMaxValues = (uint64_t{1} << 31) / sizeof(float);

constexpr uint64_t kStripBytes = uint64_t{1} << 16;

// Whole rows of `width` float32 values that fill about kStripBytes; at least one.
uint32_t RowsPerStrip(int width, int height)
{
    const uint64_t rows = kStripBytes / (static_cast<uint64_t>(width) * sizeof(float));
    return static_cast<uint32_t>(std::clamp<uint64_t>(rows, 1, static_cast<uint64_t>(height)));
}

// Keeps the first error libtiff reports for one file.
int CollectError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* text = static_cast<std::string*>(user);
    char line[512];
    std::vsnprintf(line, sizeof line, fmt, ap);
    if (text->empty()) {
        *text = (module != nullptr && *module != '\0') ? std::string(module) + ": " + line
                                                       : std::string(line);
    }
    return 1;
}

// Warnings (private tags of other writers and the like) are not failures.
int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Opens `path` with libtiff, its errors going to `messages`, which must
// outlive the handle.
TIFF* OpenTiff(const std::string& path, const char* mode, std::string* messages)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, CollectError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, nullptr);
    TIFF* tiff = TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

std::string Because(const std::string& messages)
{
    return messages.empty() ? std::string() : " (" + messages + ")";
}

bool SizeInRange(uint64_t width, uint64_t height)
{
    return width >= 1 && height >= 1 && width * height <= kMaxValues;
}

// A classic TIFF whose first directory lies past the file's end: the
// writer put it there last, and the file stops before it.
bool CutShort(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    unsigned char head[8] = {};
    const bool read = file != nullptr && std::fread(head, 1, sizeof head, file) == sizeof head;
    if (file != nullptr) {
        std::fclose(file);
    }
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (!read || ec) {
        return false;
    }
    const bool little = head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42;
    const uint64_t first = little ? head[4] | head[5] << 8 | head[6] << 16 | uint64_t{head[7]} << 24
                                  : uint64_t{head[4]} << 24 | head[5] << 16 | head[6] << 8 | head[7];
    return (little || big) && first + 2 > size;
}

// How many times its stored bytes a compressed strip or tile may unpack to:
// beyond what deflate (about 1032) and LZW reach on real data, so that only
// a header that claims far more than its file holds is refused.
constexpr uint64_t kMaxExpansion = 4096;

// The strips or tiles the directory points at lie in the file and can hold
// the image (`image_bytes`) and a whole strip or tile each (`piece_bytes`):
// checked before anything of that size is allocated, so that a damaged or
// hostile header costs no memory. False with `error`.
bool DataFitsTheFile(TIFF* t, const std::string& path, uint64_t image_bytes, uint64_t piece_bytes,
                     std::string& error)
{
    std::error_code ec;
    const uint64_t file_bytes = std::filesystem::file_size(path, ec);
    const bool tiled = TIFFIsTiled(t) != 0;
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (ec || pieces == 0 ||
        !TIFFGetField(t, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        offsets == nullptr || counts == nullptr) {
        error = path + " does not say where its image data lie";
        return false;
    }
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    const uint64_t expansion = compression == COMPRESSION_NONE ? 1 : kMaxExpansion;
    uint64_t stored = 0;
    uint64_t largest = 0;
    for (uint32_t k = 0; k < pieces; ++k) {
        if (offsets[k] > file_bytes || counts[k] > file_bytes - offsets[k]) {
            error = path + " is cut short or damaged: its " + (tiled ? "tile " : "strip ") +
                    std::to_string(k) + " lies past the file's end (" +
                    std::to_string(file_bytes) + " bytes); make it again";
            return false;
        }
        stored += counts[k];
        largest = std::max<uint64_t>(largest, counts[k]);
    }
    if (image_bytes > stored * expansion || piece_bytes > largest * expansion) {
        error = path + " claims " + std::to_string(image_bytes) + " bytes of image in " +
                std::to_string(stored) + " bytes of data: its header is damaged or the file "
                "is cut short";
        return false;
    }
    return true;
}

// XResolution and YResolution in pixels per centimetre (10^4 micrometres),
// the unit that viewers turn back into a pixel's size.
bool SetResolution(TIFF* t, double pixel_size_um)
{
    const double per_cm = 1e4 / pixel_size_um;
    return TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER) &&
           TIFFSetField(t, TIFFTAG_XRESOLUTION, per_cm) &&
           TIFFSetField(t, TIFFTAG_YRESOLUTION, per_cm);
}

// Closes a handle on every return path of the reader.
struct TiffCloser {
    TIFF* tiff;
    ~TiffCloser()
    {
        if (tiff != nullptr) {
            TIFFClose(tiff);
        }
    }
};

}  // namespace

FloatTiffWriter::~FloatTiffWriter()
{
    if (tiff_ != nullptr) {
        TIFFClose(tiff_);
    }
}

bool FloatTiffWriter::Open(const std::string& path, int width, int height, std::string& error,
                           const std::string& description, double pixel_size_um)
{
    if (tiff_ != nullptr) {
        error = "cannot write " + path + ": the writer still holds " + path_;
        return false;
    }
    if (width < 1 || height < 1 ||
        !SizeInRange(static_cast<uint64_t>(width), static_cast<uint64_t>(height))) {
        error = "cannot write " + path + ": an image of " + std::to_string(width) + " x " +
                std::to_string(height) + " float32 values is out of range";
        return false;
    }
    auto messages = std::make_unique<std::string>();
    errno = 0;
    TIFF* t = OpenTiff(path, "wl", messages.get());
    if (t == nullptr) {
        // The header is written at once: a full disk shows here.
        const int reason = errno;
        error = "cannot create " + path +
                (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) +
                Because(*messages);
        return false;
    }
    const bool tagged = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width)) &&
                        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height)) &&
                        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32) &&
                        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1) &&
                        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) &&
                        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
                        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
                        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, RowsPerStrip(width, height)) &&
                        (description.empty() ||
                         TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description.c_str())) &&
                        (!(pixel_size_um > 0) || SetResolution(t, pixel_size_um));
    if (!tagged) {
        error = "cannot write the header of " + path + Because(*messages);
        TIFFClose(t);
        return false;
    }
    messages_ = std::move(messages);
    tiff_ = t;
    path_ = path;
    width_ = width;
    height_ = height;
    written_ = 0;
    strip_rows_ = static_cast<int>(RowsPerStrip(width, height));
    gathered_ = 0;
    strip_.resize(static_cast<size_t>(strip_rows_) * static_cast<size_t>(width));
    return true;
}

bool FloatTiffWriter::RoomFor(int count, std::string& error) const
{
    if (tiff_ == nullptr) {
        error = "cannot write rows: no TIFF file is open";
        return false;
    }
    if (count < 0 || count > height_ - written_) {
        error = "cannot write " + std::to_string(count) + " more rows to " + path_ + ": " +
                std::to_string(written_) + " of its " + std::to_string(height_) +
                " rows are written";
        return false;
    }
    return true;
}

bool FloatTiffWriter::FlushStrip(std::string& error)
{
    const tmsize_t bytes =
        static_cast<tmsize_t>(gathered_) * width_ * static_cast<tmsize_t>(sizeof(float));
    const uint32_t strip = static_cast<uint32_t>((written_ - gathered_) / strip_rows_);
    // The strip is already the file's bytes (little-endian float32, no
    // compression), so it goes to the file without another copy.
    errno = 0;
    if (TIFFWriteRawStrip(tiff_, strip, strip_.data(), bytes) != bytes) {
        const int reason = errno;
        error = "cannot write rows " + std::to_string(written_ - gathered_) + " to " +
                std::to_string(written_ - 1) + " of " + path_ +
                (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) +
                Because(*messages_);
        return false;
    }
    gathered_ = 0;
    return true;
}

bool FloatTiffWriter::RowGathered(std::string& error)
{
    ++gathered_;
    ++written_;
    return (gathered_ < strip_rows_ && written_ < height_) || FlushStrip(error);
}

bool FloatTiffWriter::WriteRows(const float* rows, int count, std::string& error)
{
    if (!RoomFor(count, error)) {
        return false;
    }
    for (int r = 0; r < count; ++r) {
        std::memcpy(GatheringRow(), rows + static_cast<size_t>(r) * width_,
                    static_cast<size_t>(width_) * sizeof(float));
        if (!RowGathered(error)) {
            return false;
        }
    }
    return true;
}

bool FloatTiffWriter::WriteRows(const double* rows, int count, std::string& error)
{
    if (!RoomFor(count, error)) {
        return false;
    }
    for (int r = 0; r < count; ++r) {
        const double* row = rows + static_cast<size_t>(r) * width_;
        float* into = GatheringRow();
        for (int i = 0; i < width_; ++i) {
            into[i] = static_cast<float>(row[i]);  // round to nearest
        }
        if (!RowGathered(error)) {
            return false;
        }
    }
    return true;
}

bool FloatTiffWriter::Close(std::string& error)
{
    if (tiff_ == nullptr) {
        error = "cannot close: no TIFF file is open";
        return false;
    }
    TIFF* t = tiff_;
    tiff_ = nullptr;
    if (written_ != height_) {
        TIFFClose(t);
        error = path_ + " is incomplete: " + std::to_string(written_) + " of " +
                std::to_string(height_) + " rows were written";
        return false;
    }
    // TIFFFlush writes the directory; TIFFClose alone cannot report a failure.
    const bool flushed = TIFFFlush(t) == 1;
    TIFFClose(t);
    if (!flushed) {
        error = "cannot finish " + path_ + Because(*messages_);
        return false;
    }
    return true;
}

// What a one-channel float32 TIFF's header says, checked against its file.
struct FloatTiffLayout {
    uint32_t w = 0;
    uint32_t h = 0;
    uint32_t tw = 0;  // tile size; 0 for strips
    uint32_t th = 0;
};

static bool CheckFloatTiff(TIFF* t, const std::string& path, FloatTiffLayout& layout, std::string& error)
{
    uint32_t& w = layout.w;
    uint32_t& h = layout.h;
    uint16_t bits = 0;
    uint16_t samples = 1;
    uint16_t format = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h)) {
        error = path + " has no image size";
        return false;
    }
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    if (bits != 32 || samples != 1 || format != SAMPLEFORMAT_IEEEFP) {
        error = path + " is not a one-channel float32 image (" + std::to_string(samples) +
                " channel(s) of " + std::to_string(bits) + " bits)";
        return false;
    }
    if (!SizeInRange(w, h)) {
        error = path + ": an image of " + std::to_string(w) + " x " + std::to_string(h) +
                " values is out of range";
        return false;
    }
    // Only the first image of a file would be read: refused rather than
    // taken silently for the whole.
    const tdir_t pages = TIFFNumberOfDirectories(t);
    if (pages > 1) {
        error = path + " holds " + std::to_string(pages) + " images; a sinogram file holds one "
                "(save the one to read as a file of its own)";
        return false;
    }
    const uint64_t image_bytes = static_cast<uint64_t>(w) * h * sizeof(float);
    uint32_t& tw = layout.tw;
    uint32_t& th = layout.th;
    uint64_t piece_bytes = static_cast<uint64_t>(w) * sizeof(float);
    if (TIFFIsTiled(t)) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
        piece_bytes = static_cast<uint64_t>(tw) * th * sizeof(float);
        if (tw == 0 || th == 0 || TIFFTileSize64(t) != piece_bytes) {
            error = path + " has tiles of an unexpected size";
            return false;
        }
    }
    if (!DataFitsTheFile(t, path, image_bytes, piece_bytes, error)) {
        return false;
    }
    return true;
}

// Opens `path` for reading into `file` and checks it is a float32 image
// this program reads; false with `error` naming the file. The library's
// messages about the file gather in `messages`, which must outlive `file`.
static bool OpenFloatTiff(const std::string& path, std::string& messages, TiffCloser& file,
                          FloatTiffLayout& layout, std::string& error)
{
    file.tiff = OpenTiff(path, "r", &messages);
    if (file.tiff == nullptr) {
        error = CutShort(path) ? path + " is cut short: its header points past the file's end; "
                                        "make it again"
                               : "cannot read " + path + Because(messages);
        return false;
    }
    return CheckFloatTiff(file.tiff, path, layout, error);
}

bool ReadFloatTiffHeader(const std::string& path, int& width, int& height,
                         std::string& description, std::string& error)
{
    std::string messages;
    TiffCloser file{nullptr};
    FloatTiffLayout layout;
    if (!OpenFloatTiff(path, messages, file, layout, error)) {
        return false;
    }
    TIFF* t = file.tiff;
    const char* text = nullptr;
    description = TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &text) && text != nullptr ? text : "";
    width = static_cast<int>(layout.w);
    height = static_cast<int>(layout.h);
    return true;
}

bool ReadFloatTiff(const std::string& path, int& width, int& height, std::vector<float>& values,
                   std::string& error)
{
    std::string messages;
    TiffCloser file{nullptr};
    FloatTiffLayout layout;
    if (!OpenFloatTiff(path, messages, file, layout, error)) {
        return false;
    }
    TIFF* t = file.tiff;
    const uint32_t w = layout.w;
    const uint32_t h = layout.h;
    const uint32_t tw = layout.tw;
    const uint32_t th = layout.th;
    std::vector<float> out;
    SizeFor(out, static_cast<size_t>(w) * h, ("the image of " + path).c_str());
    if (TIFFIsTiled(t)) {
        std::vector<float> tile;
        SizeFor(tile, static_cast<size_t>(tw) * th, ("a tile of " + path).c_str());
        for (uint32_t y0 = 0; y0 < h; y0 += th) {
            for (uint32_t x0 = 0; x0 < w; x0 += tw) {
                if (TIFFReadTile(t, tile.data(), x0, y0, 0, 0) < 0) {
                    error = "cannot read the tile at " + std::to_string(x0) + "," +
                            std::to_string(y0) + " of " + path + Because(messages);
                    return false;
                }
                const uint32_t cols = std::min(tw, w - x0);
                for (uint32_t y = y0; y < std::min(y0 + th, h); ++y) {
                    std::memcpy(&out[static_cast<size_t>(y) * w + x0],
                                &tile[static_cast<size_t>(y - y0) * tw], cols * sizeof(float));
                }
            }
        }
    } else {
        if (TIFFScanlineSize(t) != static_cast<tmsize_t>(static_cast<uint64_t>(w) * sizeof(float))) {
            error = path + " has rows of an unexpected size";
            return false;
        }
        for (uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(t, &out[static_cast<size_t>(y) * w], y, 0) != 1) {
                error = "cannot read row " + std::to_string(y) + " of " + path + Because(messages);
                return false;
            }
        }
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    values = std::move(out);
    return true;
}
