// A whole run of one program on a tiny scan built from the input:
// byte 0 the program, byte 1 the layer, byte 2 the image count N (0..7),
// then N + 1 images (the dark image first) as a 16-bit length and the bytes,
// the rest output.log.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_dir.h"
#include "core/run_sequence.h"
#include "core/store_projection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    static const bool entered = chdir(FuzzDir().c_str()) == 0;
    if (!entered) {
        __builtin_trap();
    }
    const EditionId id = static_cast<EditionId>(data[0] % 3);
    const std::string layer = std::to_string(data[1] % 4);
    const int images = data[2] % 8;
    size_t at = 3;
    for (int n = 0; n <= 8; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, n == 0 ? "dark.img" : "q%03d.img", n);
        unlink(name);
        if (n > images || at + 2 > size) {
            continue;
        }
        size_t length = data[at] | (data[at + 1] << 8);
        at += 2;
        if (length > size - at) {
            length = size - at;
        }
        WriteFuzzFile(name, data + at, length);
        at += length;
    }
    WriteFuzzFile("output.log", data + at, size - at);

    std::string program = "fuzz";
    std::string blackarea = "1";
    char* argv[] = {program.data(), const_cast<char*>(layer.c_str()), blackarea.data(), nullptr};
    const int argc = id == EditionId::kStream ? 3 : 2;
    try {
        RunProgram(id, argc, argv);
    } catch (const RunEnded&) {
        // A failed image read ends the run, as exiting would.
    }
    std::fflush(stdout);
    return 0;
}
