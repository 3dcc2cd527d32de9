#include "core/image_row.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/resources.h"

namespace {

// The comment exists only during one read: released on every return.
struct CommentGuard {
    HiPic_Header& header;
    bool owned = false;
    ~CommentGuard()
    {
        if (owned) {
            std::free(header.comment);
            header.comment = nullptr;
        }
    }
};

int16_t DecodeInt16(const uint8_t* p)
{
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

void DecodeRow(const uint8_t* bytes, size_t pixels, uint16_t* row)
{
    for (size_t i = 0; i < pixels; ++i) {
        row[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
}

// Column 772 of the large detector is defective: the mean of its
// neighbours replaces it, where the row holds both.
void RepairColumn(const Edition& ed, uint16_t* row, int width)
{
    if (ed.repair_column_772 && width >= 774) {
        row[772] = static_cast<uint16_t>((static_cast<uint32_t>(row[771]) + row[773]) >> 1);
    }
}

// A row of the batch's read-ahead store, as the file would have given it.
int ReadPreloadedRow(RunState& run, int number, uint16_t* row, HiPic_Header& header, int layer)
{
    const RowStore& store = *run.preloaded;
    const int step = store.layer_step > 0 ? store.layer_step : 1;
    const int group = store.group > 0 ? store.group : 1;
    const int entry = (layer - store.first_layer) / step;
    const int index = entry * group + (layer - store.first_layer) % step;
    if (number < 0 || number >= store.image_count || !store.images[number].rows ||
        layer < store.first_layer || (layer - store.first_layer) % step >= group ||
        entry >= store.layer_count) {
        std::fprintf(run.console_err, "Image %d was not read ahead for layer %d.\n", number, layer);
        return kNotPreloaded;
    }
    const PreloadedImage& image = store.images[number];
    const size_t width = static_cast<size_t>(image.width);
    DecodeRow(image.rows + static_cast<size_t>(index) * width * 2, width, row);
    RepairColumn(*run.edition, row, image.width);
    header.width = image.width;
    run.width = image.width;
    return 0;
}

// The per-call editions report a failed seek or row read as layer + 1; the
// largest layer keeps its own value rather than wrap to a negative code.
int RowFailureCode(int layer)
{
    return layer < INT_MAX ? layer + 1 : INT_MAX;
}

// The image as messages name it: its file name, or its slot index.
struct ImageIdent {
    char text[kNameRoom];
};

void PrintFileNameLine(const ImageIdent& ident)
{
    std::fprintf(stderr, "File name = %s\n", ident.text);
}

// An image read by offset (pread) instead of through a stream: its first
// block, which holds the header, an ordinary comment and the first rows,
// comes with one read, and only what lies beyond it takes another. A stream
// would add a status call, a seek and reads of whole buffers.
constexpr size_t kFirstBlock = 4096;

struct ImageBlock {
    int fd;
    size_t got;  // bytes of the file in block
    uint8_t block[kFirstBlock];
};

// Reads the first block. False when the file cannot be read by offset (a
// pipe, say): nothing is consumed, and the caller reads it as a stream.
bool ReadFirstBlock(ImageBlock& image, int fd)
{
    image.fd = fd;
    const ssize_t got = pread(fd, image.block, kFirstBlock, 0);
    if (got < 0) {
        return false;
    }
    image.got = static_cast<size_t>(got);
    return true;
}

// Copies bytes [offset, offset + n) of the file into dst: what the block
// holds, then further reads until n bytes, the end of the file or an error,
// where fread would stop too. Returns the bytes copied.
size_t CopyBytes(const ImageBlock& image, off_t offset, void* dst, size_t n)
{
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    if (offset >= 0 && static_cast<size_t>(offset) < image.got) {
        const size_t held = image.got - static_cast<size_t>(offset);
        done = n < held ? n : held;
        std::memcpy(out, image.block + offset, done);
    }
    while (done < n) {
        const ssize_t got = pread(image.fd, out + done, n - done,
                                  offset + static_cast<off_t>(done));
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

// Where the header, comment and row come from: the image's stream, read in
// order, or its first block and descriptor, read by offset.
struct ImageSource {
    FILE* stream;
    const ImageBlock* image;
    off_t position;  // of the next byte, when read by offset

    size_t Read(void* dst, size_t n)
    {
        if (stream) {
            return std::fread(dst, 1, n, stream);
        }
        const size_t got = CopyBytes(*image, position, dst, n);
        position += static_cast<off_t>(got);
        return got;
    }
};

// Reads and tests the header and the comment of a file positioned at its
// start; on success the source is left at row 0.
int ReadHead(const RunState& run, ImageSource& source, const ImageIdent& ident,
             HiPic_Header& header)
{
    const ReaderCodes& codes = run.edition->codes;

    uint8_t raw[kHeaderBytes];
    if (source.Read(raw, kHeaderBytes) != kHeaderBytes) {
        std::fprintf(stderr, "EOF in %s (header)\n", ident.text);
        return codes.short_header;
    }
    header.magic[0] = static_cast<char>(raw[0]);
    header.magic[1] = static_cast<char>(raw[1]);
    header.comment_length = DecodeInt16(raw + 2);
    header.width = DecodeInt16(raw + 4);
    std::memcpy(header.unused, raw + 6, sizeof header.unused);

    if (header.magic[0] != 'I' || header.magic[1] != 'M') {
        std::fprintf(stderr, "This is not HiPIc image file.\n");
        PrintFileNameLine(ident);
        return codes.bad_magic;
    }
    // Nothing in the header is trusted beyond the room of the row buffers.
    if (header.comment_length < 0) {
        std::fprintf(stderr, "Bad comment length %d in the header.\n", header.comment_length);
        PrintFileNameLine(ident);
        return codes.bad_comment_length;
    }
    if (header.width < 0 || header.width > kMaxWidth) {
        std::fprintf(stderr, "Bad row width %d in the header (0 to %d allowed).\n", header.width,
                     kMaxWidth);
        PrintFileNameLine(ident);
        return codes.bad_width;
    }

    CommentGuard guard{header};
    header.comment = static_cast<char*>(std::malloc(static_cast<size_t>(header.comment_length) + 1));
    if (!header.comment) {
        std::fprintf(stderr, "Connot allocate memory (HiPic_Header.comment)\n");
        PrintFileNameLine(ident);
        return codes.no_memory;
    }
    guard.owned = true;
    size_t comment_bytes = static_cast<size_t>(header.comment_length);
    if (source.Read(header.comment, comment_bytes) != comment_bytes) {
        std::fprintf(stderr, "EOF found (comment)\n");
        PrintFileNameLine(ident);
        return codes.short_comment;
    }
    header.comment[comment_bytes] = '\0';
    return 0;
}

// Moves the source from row 0 to row `layer`: the stream seeks forward from
// where it is; read by offset, only the position moves (a forward seek in a
// regular file cannot fail, and a row beyond the end then comes short).
bool SeekToRow(ImageSource& source, off_t offset)
{
    if (source.stream) {
        return fseeko(source.stream, offset, SEEK_CUR) == 0;
    }
    source.position += offset;
    return true;
}

// Steps shared by every edition, from the header to the row. The source is
// positioned at the start of the file.
int ReadRowFromSource(RunState& run, ImageSource& source, const ImageIdent& ident, uint16_t* row,
                      HiPic_Header& header, int layer)
{
    const Edition& ed = *run.edition;
    const ReaderCodes& codes = ed.codes;
    const int head_result = ReadHead(run, source, ident, header);
    if (head_result != 0) {
        return head_result;
    }
    const int width = header.width;
    const off_t offset = static_cast<off_t>(layer) * width * 2;
    if (!SeekToRow(source, offset)) {
        std::fprintf(stderr, " Error seeking %s.\n", ident.text);
        PrintFileNameLine(ident);
        return codes.row_failure_is_layer_plus_one ? RowFailureCode(layer) : codes.seek_failed;
    }

    uint8_t bytes[2 * kMaxWidth];
    size_t got = source.Read(bytes, static_cast<size_t>(width) * 2);
    size_t pixels = got / 2;
    DecodeRow(bytes, pixels, row);
    if (pixels < static_cast<size_t>(width)) {
        std::fprintf(stderr, " Error reading %s at %d (%d)\n", ident.text, layer,
                     static_cast<int>(pixels));
        PrintFileNameLine(ident);
        return codes.row_failure_is_layer_plus_one ? RowFailureCode(layer) : codes.short_row;
    }

    RepairColumn(ed, row, width);
    run.width = header.width;
    return 0;
}

int ReadRowFromStream(RunState& run, FILE* file, const ImageIdent& ident, uint16_t* row,
                      HiPic_Header& header, int layer)
{
    ImageSource source{file, nullptr, 0};
    return ReadRowFromSource(run, source, ident, row, header, layer);
}

// Reads by offset from an image whose first block is read.
int ReadRowFromBlock(RunState& run, const ImageBlock& image, const ImageIdent& ident,
                     uint16_t* row, HiPic_Header& header, int layer)
{
    ImageSource source{nullptr, &image, 0};
    return ReadRowFromSource(run, source, ident, row, header, layer);
}

// A negative layer would seek backwards into the comment; every failure must
// come back non-zero, so it is refused before the file is touched.
bool RefuseLayer(const ImageIdent& ident, int layer)
{
    if (layer >= 0) {
        return false;
    }
    std::fprintf(stderr, "Bad layer %d: rows are counted from 0.\n", layer);
    PrintFileNameLine(ident);
    return true;
}

int ReadNamedFile(RunState& run, const char* name, uint16_t* row, HiPic_Header& header, int layer)
{
    ImageIdent ident;
    std::snprintf(ident.text, sizeof ident.text, "%s", name);
    if (RefuseLayer(ident, layer)) {
        return run.edition->codes.bad_layer;
    }
    // The descriptor that fopen(name, "rb") would hold.
    FdGuard fd{open(name, O_RDONLY)};
    if (fd.fd < 0) {
        std::printf("can not open %s for input\n", name);
        return run.edition->codes.open_failed;
    }
    ImageBlock image;
    if (ReadFirstBlock(image, fd.fd)) {
        return ReadRowFromBlock(run, image, ident, row, header, layer);
    }
    FileHandle file(fdopen(fd.fd, "rb"));
    if (!file) {
        std::printf("can not open %s for input\n", name);
        return run.edition->codes.open_failed;
    }
    fd.fd = -1;  // the stream owns it now
    return ReadRowFromStream(run, file.get(), ident, row, header, layer);
}

}  // namespace

int ReadImageHead(const RunState& run, FILE* file, const char* name, HiPic_Header& header)
{
    ImageIdent ident;
    std::snprintf(ident.text, sizeof ident.text, "%s", name);
    ImageSource source{file, nullptr, 0};
    return ReadHead(run, source, ident, header);
}

int ReadImageRowByName(RunState& run, const char* name, uint16_t* row, HiPic_Header& header,
                       int layer)
{
    return ReadNamedFile(run, name, row, header, layer);
}

int ReadImageRowByNumber(RunState& run, int number, uint16_t* row, HiPic_Header& header,
                         int layer)
{
    char name[kNameRoom];
    if (number == 0) {
        std::snprintf(name, sizeof name, "%s", run.dark);
    } else {
        BuildImageName(run, number, name, sizeof name);
    }
    return ReadNamedFile(run, name, row, header, layer);
}

int ReadImageRowBySlot(RunState& run, int slot, uint16_t* row, HiPic_Header& header, int layer)
{
    const ReaderCodes& codes = run.edition->codes;
    ImageIdent ident;
    std::snprintf(ident.text, sizeof ident.text, "%d", slot);
    if (slot < 0 || slot > run.catalog.total || slot >= run.open_slots) {
        std::fprintf(stderr, "Slot %d is outside the image table (0 to %d).\n", slot,
                     run.catalog.total);
        PrintFileNameLine(ident);
        return codes.bad_slot;
    }
    if (RefuseLayer(ident, layer)) {
        return codes.bad_layer;
    }
    FILE* file = run.image_table[slot];
    // Read by offset, the file needs no rewind: the stream stays untouched,
    // and a later read through it still begins with its own rewind.
    const int fd = fileno(file);
    ImageBlock image;
    if (fd >= 0 && ReadFirstBlock(image, fd)) {
        return ReadRowFromBlock(run, image, ident, row, header, layer);
    }
    int sought = fseeko(file, 0, SEEK_SET);
    if (sought != 0) {
        std::fprintf(stderr, "SEEK error %d in %d.\n", sought, slot);
        return codes.rewind_failed;
    }
    return ReadRowFromStream(run, file, ident, row, header, layer);
}

int ReadSeriesRow(RunState& run, int number, uint16_t* row, HiPic_Header& header, int layer)
{
    if (run.preloaded) {
        return ReadPreloadedRow(run, number, row, header, layer);
    }
    switch (run.edition->addressing) {
    case ImageAddressing::kByName: {
        char name[kNameRoom];
        BuildImageName(run, number, name, sizeof name);
        return ReadImageRowByName(run, name, row, header, layer);
    }
    case ImageAddressing::kBySlot:
        return ReadImageRowBySlot(run, number - 1, row, header, layer);
    case ImageAddressing::kByNumber:
        break;
    }
    return ReadImageRowByNumber(run, number, row, header, layer);
}

int ReadDarkRow(RunState& run, uint16_t* row, HiPic_Header& header, int layer)
{
    if (run.preloaded) {
        return ReadPreloadedRow(run, 0, row, header, layer);
    }
    switch (run.edition->addressing) {
    case ImageAddressing::kByName:
        return ReadImageRowByName(run, run.dark, row, header, layer);
    case ImageAddressing::kBySlot:
        return ReadImageRowBySlot(run, run.catalog.total, row, header, layer);
    case ImageAddressing::kByNumber:
        break;
    }
    return ReadImageRowByNumber(run, 0, row, header, layer);
}
