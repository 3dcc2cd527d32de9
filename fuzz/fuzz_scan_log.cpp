// The scan-log parser on arbitrary text, in every program's capacity.
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_dir.h"
#include "core/run_state.h"
#include "core/scan_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FuzzDir() + "/output.log";
    WriteFuzzFile(path, data, size);
    static auto run = std::make_unique<RunState>();
    for (EditionId id : {EditionId::kStream, EditionId::kBlock, EditionId::kLarge}) {
        InitRunState(*run, id);
        const int result = ReadScanLogFrom(*run, path.c_str());
        const ProjectionCatalog& cat = run->catalog;
        // What a successful read promises the later steps.
        if (result == 0 && (cat.NI0 < 0 || cat.nshot < 0 || cat.total < 2 ||
                            cat.total > run->edition->projection_limit ||
                            cat.NI0 >= run->edition->catalog_capacity)) {
            __builtin_trap();
        }
    }
    return 0;
}
