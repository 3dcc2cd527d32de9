// The image row reader, in its three editions, on an arbitrary file at an
// arbitrary layer. Input: edition byte, two layer bytes, then the file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_dir.h"
#include "core/image_row.h"
#include "core/run_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    const EditionId id = static_cast<EditionId>(data[0] % 3);
    const int layer = static_cast<int16_t>(static_cast<uint16_t>(data[1] | (data[2] << 8)));
    const std::string path = FuzzDir() + "/q001.img";
    WriteFuzzFile(path, data + 3, size - 3);

    static auto run = std::make_unique<RunState>();
    InitRunState(*run, id);
    std::snprintf(run->head, sizeof run->head, "%s/q", FuzzDir().c_str());
    run->width = 7;
    // Guard words around the row show any write past its kMaxWidth pixels.
    static uint16_t guarded[kMaxWidth + 16];
    std::memset(guarded, 0xA5, sizeof guarded);
    uint16_t* row = guarded + 8;
    HiPic_Header header{};
    int result = 0;
    switch (id) {
    case EditionId::kStream:
        result = ReadImageRowByName(*run, path.c_str(), row, header, layer);
        break;
    case EditionId::kLarge:
        result = ReadImageRowByNumber(*run, 1, row, header, layer);
        break;
    case EditionId::kBlock: {
        FILE* f = std::fopen(path.c_str(), "rb");
        run->image_table[0] = f;
        run->open_slots = 1;
        run->catalog.total = 1;
        result = ReadImageRowBySlot(*run, data[0] % 2, row, header, layer);
        std::fclose(f);
        break;
    }
    }
    for (int i = 0; i < 8; ++i) {
        if (guarded[i] != 0xA5A5 || guarded[kMaxWidth + 8 + i] != 0xA5A5) {
            __builtin_trap();
        }
    }
    // The comment lives only during a read; width changes only on success.
    if (header.comment != nullptr || (result != 0 && run->width != 7) ||
        (result == 0 && (run->width < 0 || run->width > kMaxWidth))) {
        __builtin_trap();
    }
    return 0;
}
