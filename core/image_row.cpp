#include "image_row.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "resources.h"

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
    const int index = layer - store.first_layer;
    if (number < 0 || number >= store.image_count || !store.images[number].rows || index < 0 ||
        index >= store.layer_count) {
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

// The image as messages name it: its file name, or its slot index.
struct ImageIdent {
    char text[kNameRoom];
};

void PrintFileNameLine(const ImageIdent& ident)
{
    std::fprintf(stderr, "File name = %s\n", ident.text);
}

// Reads and tests the header and the comment of a file positioned at its
// start; on success the file is left at row 0.
int ReadHead(const RunState& run, FILE* file, const ImageIdent& ident, HiPic_Header& header)
{
    const ReaderCodes& codes = run.edition->codes;

    uint8_t raw[kHeaderBytes];
    if (std::fread(raw, 1, kHeaderBytes, file) != kHeaderBytes) {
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
    if (std::fread(header.comment, 1, comment_bytes, file) != comment_bytes) {
        std::fprintf(stderr, "EOF found (comment)\n");
        PrintFileNameLine(ident);
        return codes.short_comment;
    }
    header.comment[comment_bytes] = '\0';
    return 0;
}

// Steps shared by every edition, from the header to the row. The file is
// positioned at its start.
int ReadRowFromFile(RunState& run, FILE* file, const ImageIdent& ident, uint16_t* row,
                    HiPic_Header& header, int layer)
{
    const Edition& ed = *run.edition;
    const ReaderCodes& codes = ed.codes;
    const int head_result = ReadHead(run, file, ident, header);
    if (head_result != 0) {
        return head_result;
    }
    const int width = header.width;
    const off_t offset = static_cast<off_t>(layer) * width * 2;
    if (fseeko(file, offset, SEEK_CUR) != 0) {
        std::fprintf(stderr, " Error seeking %s.\n", ident.text);
        PrintFileNameLine(ident);
        return codes.row_failure_is_layer_plus_one ? layer + 1 : codes.seek_failed;
    }

    uint8_t bytes[2 * kMaxWidth];
    size_t got = std::fread(bytes, 1, static_cast<size_t>(width) * 2, file);
    size_t pixels = got / 2;
    DecodeRow(bytes, pixels, row);
    if (pixels < static_cast<size_t>(width)) {
        std::fprintf(stderr, " Error reading %s at %d (%d)\n", ident.text, layer,
                     static_cast<int>(pixels));
        PrintFileNameLine(ident);
        return codes.row_failure_is_layer_plus_one ? layer + 1 : codes.short_row;
    }

    RepairColumn(ed, row, width);
    run.width = header.width;
    return 0;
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
    FileHandle file(std::fopen(name, "rb"));
    if (!file) {
        std::printf("can not open %s for input\n", name);
        return run.edition->codes.open_failed;
    }
    return ReadRowFromFile(run, file.get(), ident, row, header, layer);
}

}  // namespace

int ReadImageHead(const RunState& run, FILE* file, const char* name, HiPic_Header& header)
{
    ImageIdent ident;
    std::snprintf(ident.text, sizeof ident.text, "%s", name);
    return ReadHead(run, file, ident, header);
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
    int sought = fseeko(file, 0, SEEK_SET);
    if (sought != 0) {
        std::fprintf(stderr, "SEEK error %d in %d.\n", sought, slot);
        return codes.rewind_failed;
    }
    return ReadRowFromFile(run, file, ident, row, header, layer);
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
