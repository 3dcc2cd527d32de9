/*
 * Opens the scan a batch works on and settles which layers this process makes. OpenBatchScan reads
 * output.log into a new RunState and measures the dark image. It then settles the range and builds
 * the load list of images. ScanOfLayers reuses an opened scan's state and settles only a new
 * range. Settling goes from SettleRange, directly or through SettleBinnedRange, to SettleStride,
 * which trims the range to the stride and applies a split. Every failure prints its reason on
 * standard error.
 */
#include "engine/batch_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/batch_text.h"
#include "core/failure_advice.h"
#include "core/image_row.h"
#include "engine/layer_split.h"
#include "core/resources.h"
#include "core/scan_log.h"
#include "recon/sinogram_bin.h"

namespace {

// The width comes from the header, and the row count from the file size minus header and comment
// at 2 bytes a pixel. Example: 1000 pixels wide with 4,000,000 data bytes gives 2000 rows. A
// partial trailing row is dropped by the division, and a negative data size gives 0 rows.
bool ReadDarkGeometry(const BatchOptions& options, const RunState& run, BatchScan& scan)
{
    FileHandle file(std::fopen(run.dark, "rb"));
    if (!file) {
        std::fprintf(stderr, "%s: cannot open %s (%s)\n", Program(options), run.dark, std::strerror(errno));
        return false;
    }
    HiPic_Header header{};
    const int code = ReadImageHead(run, file.get(), run.dark, header);
    struct stat info {};
    // An fstat failure gets the same damaged-header message, with code 0.
    if (code != 0 || fstat(fileno(file.get()), &info) != 0) {
        std::fprintf(stderr, "%s: %s has a damaged header or comment (code %d)\n", Program(options),
                     run.dark, code);
        return false;
    }
    scan.dark_width = header.width;
    // A width of zero or less is refused here, which also keeps the division below from dividing
    // by zero.
    if (scan.dark_width <= 0) {
        std::fprintf(stderr, "%s: %s has rows of %d pixels; there is nothing to make\n", Program(options),
                     run.dark, scan.dark_width);
        return false;
    }
    const long long data = static_cast<long long>(info.st_size) - kHeaderBytes - header.comment_length;
    scan.dark_rows = std::max(data, 0LL) / (2LL * scan.dark_width);
    return true;
}

// Declared ahead because SettleRange calls both before they are defined.
bool SettleBinnedRange(const BatchOptions& options, BatchScan& scan);
bool SettleStride(const BatchOptions& options, BatchScan& scan);

// The range asked for, or every row of the dark image.
bool SettleRange(const BatchOptions& options, BatchScan& scan)
{
    // Starts from the range asked for; all_layers replaces it below.
    scan.first = options.first_layer;
    scan.last = options.last_layer;
    scan.bin = std::max(options.bin, 1);
    if (scan.bin > 1) {
        return SettleBinnedRange(options, scan);
    }
    if (options.all_layers) {
        if (scan.dark_rows < 1) {
            std::fprintf(stderr, "%s: %s holds no whole row\n", Program(options), scan.run->dark);
            return false;
        }
        scan.first = 0;
        // The cap of 2^30 rows keeps the last layer number inside int.
        scan.last = static_cast<int>(std::min<long long>(scan.dark_rows, 1LL << 30) - 1);
    } else if (scan.last >= scan.dark_rows) {
        std::fprintf(stderr, "%s: layers %s go past the %lld rows of %s\n", Program(options),
                     RangeText(scan.first, scan.last).c_str(), scan.dark_rows, scan.run->dark);
        return false;
    }
    return SettleStride(options, scan);
}

// --bin: layers are groups of bin rows; trailing rows that make no whole
// group belong to no layer.
bool SettleBinnedRange(const BatchOptions& options, BatchScan& scan)
{
    // Whole groups only: 1001 rows with --bin 4 make 250 layers, and row 1000 is in none.
    const long long groups = scan.dark_rows / scan.bin;
    if (options.all_layers) {
        if (groups < 1) {
            std::fprintf(stderr, "%s: %s holds %lld whole rows, fewer than --bin %d\n",
                         Program(options), scan.run->dark, scan.dark_rows, scan.bin);
            return false;
        }
        scan.first = 0;
        scan.last = static_cast<int>(std::min<long long>(groups, 1LL << 28) - 1);
    } else if (scan.last >= groups) {
        // The message turns binned layers into detector rows: layers 2:3 with --bin 4 are rows
        // 8:15.
        std::fprintf(stderr, "%s: binned layers %s (--bin %d: rows %lld:%lld) go past the "
                             "%lld rows of %s\n",
                     Program(options), RangeText(scan.first, scan.last).c_str(), scan.bin,
                     static_cast<long long>(scan.first) * scan.bin,
                     (static_cast<long long>(scan.last) + 1) * scan.bin - 1, scan.dark_rows,
                     scan.run->dark);
        return false;
    }
    return SettleStride(options, scan);
}

// A stride ends at its last layer; a split shares out the layers of the stride.
bool SettleStride(const BatchOptions& options, BatchScan& scan)
{
    scan.step = std::max(options.layer_step, 1);
    // Trims last down to the last layer the stride reaches: first 0, last 10, step 3 gives last 9.
    scan.last = scan.first + (scan.last - scan.first) / scan.step * scan.step;
    scan.range_first = scan.first;
    scan.range_last = scan.last;
    if (options.split_count > 0) {
        // The split shares out stride indices 0 to count-1, which are mapped back through the
        // step, so each task gets whole stride positions; range_first/range_last keep the run's
        // range for messages.
        const LayerShare share = ShareOfRange(0, scan.layer_count() - 1,
                                              SplitTask{options.split_index, options.split_count});
        scan.first = scan.range_first + share.first * scan.step;
        scan.last = scan.range_first + share.last() * scan.step;
    }
    return true;
}

}  // namespace

int OpenBatchScan(const BatchOptions& options, BatchScan& scan)
{
    const Edition& ed = GetEdition(options.edition);
    // The names are bounded before the snprintf copies into RunState's fixed fields, which would
    // otherwise cut them short without a word.
    if (options.head.size() > static_cast<size_t>(kMaxNameLength) ||
        options.dark.size() > static_cast<size_t>(kMaxNameLength)) {
        std::fprintf(stderr, "%s: --head and --dark take at most %d characters\n", Program(options),
                     kMaxNameLength);
        return kBatchBadOptions;
    }
    scan.run = std::make_unique<RunState>();
    RunState& run = *scan.run;
    InitRunState(run, options.edition);
    std::snprintf(run.head, sizeof run.head, "%s", options.head.c_str());
    std::snprintf(run.dark, sizeof run.dark, "%s", options.dark.c_str());
    run.blackarea = options.blackarea;

    // --quiet hides the counts line of the log; its errors still show.
    FileHandle discard(options.quiet ? std::fopen("/dev/null", "w") : nullptr);
    // While the log is read under --quiet, its console stream is /dev/null; it is set back to
    // stderr right after, whatever the result. If /dev/null cannot be opened, the messages still
    // show.
    if (discard) {
        run.console_err = discard.get();
    }
    const int log_result = ReadScanLog(run);
    run.console_err = stderr;
    if (log_result != 0) {
        // The edition's failure line takes the log status as its format argument.
        std::fprintf(stderr, ed.log_failure_line, log_result);
        if (log_result == kLogCannotOpen) {
            // A run started in the wrong directory: say where it looked.
            std::error_code ec;
            const std::string here = std::filesystem::current_path(ec).string();
            std::fprintf(stderr, "%s: %s", Program(options),
                         LogOpenAdvice("the current directory " + here).c_str());
        }
        return kBatchFailed;
    }
    // The dark image's geometry must come first: SettleRange uses dark_rows, and the load list
    // uses dark_width.
    if (!ReadDarkGeometry(options, run, scan) || !SettleRange(options, scan)) {
        return kBatchFailed;
    }
    scan.list = BuildLoadList(run, scan.dark_width);
    if (scan.list.bad_number != 0) {
        std::fprintf(stderr,
                     "%s: output.log puts image %d in the walk; image numbers start at 1\n", Program(options),
                     scan.list.bad_number == -1 ? 0 : scan.list.bad_number);
        return kBatchFailed;
    }
    return kBatchDone;
}

int ScanOfLayers(const BatchOptions& options, const BatchScan& opened, BatchScan& scan)
{
    scan.run = opened.run;  // shared, not copied: the record is large
    scan.dark_width = opened.dark_width;
    scan.dark_rows = opened.dark_rows;
    scan.list = opened.list;
    // Only the range is settled again; the width, rows and load list come from the opened scan as
    // they are.
    return SettleRange(options, scan) ? kBatchDone : kBatchFailed;
}

int LayerWidth(const BatchScan& scan)
{
    // Binned layers are narrower, as BinnedWidth derives; unbinned, a layer is as wide as the dark
    // image.
    return scan.bin > 1 ? BinnedWidth(scan.dark_width, scan.bin) : scan.dark_width;
}
