/*
 * Prints the --check report of a batch on standard output and writes nothing. Each line starts
 * with the program's name. The lines give the scan's size, the binning and this task's share when
 * asked for, the memory bound with its source, and the output's own plan lines. Then come a
 * directory the run would create and the files it would write, and last the line saying the check
 * passed.
 */
#include "engine/batch_check.h"

#include <cstdio>
#include <string>

#include "engine/batch_text.h"
#include "engine/memory_limit.h"
#include "safety/output_directory.h"

void PrintCheck(const BatchOptions& options, const BatchScan& scan, const RunOutput& output)
{
    // Before any binning, dark_rows is the number of whole rows in the dark image, and so the
    // number of layers it could give.
    std::printf("%s: scan: %d shots of %d pixels; %s holds %lld layers\n", Program(options),
                scan.run->catalog.nshot, scan.dark_width, scan.run->dark, scan.dark_rows);
    if (scan.bin > 1) {
        std::printf("%s: --bin %d: %lld binned layers of %d pixels\n", Program(options), scan.bin,
                    scan.dark_rows / scan.bin, LayerWidth(scan));
    }
    // range_first/range_last is the whole run's range and first/last this task's share of it, so
    // the two RangeText calls show the split side by side.
    if (options.split_count > 0) {
        std::printf("%s: share %d/%d of layers %s: layers %s\n", Program(options), options.split_index,
                    options.split_count, RangeText(scan.range_first, scan.range_last).c_str(),
                    RangeText(scan.first, scan.last).c_str());
    }
    // An explicit --memory wins and is named as its own source; otherwise the default bound
    // carries the text saying where it came from.
    const MemoryBound memory = options.memory > 0 ? MemoryBound{options.memory, "--memory"}
                                                  : DefaultMemoryBound();
    std::printf("%s: memory bound %s (%s)\n", Program(options), SizeText(memory.bytes).c_str(),
                memory.source.c_str());
    for (const std::string& line : output.PlanLines()) {
        std::printf("%s: %s\n", Program(options), line.c_str());
    }
    if (OutputDirectoryMissing(options.output_dir)) {
        std::printf("%s: would create %s\n", Program(options), options.output_dir.c_str());
    }
    const std::string files = output.PlannedFiles();
    // When the output plans no files, only the log is named; otherwise its files come first,
    // joined to the log by ", ".
    std::printf("%s: would write %s%s\n", Program(options),
                files.empty() ? "" : (files + ", ").c_str(), options.log_name.c_str());
    std::printf("%s: check passed; nothing written\n", Program(options));
}
