// The run of a batch, top to bottom: open the scan, plan the blocks, then
// for each block load its rows and compute its layers, and report.
#include "layer_batch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "batch_scan.h"
#include "batch_text.h"
#include "block_loader.h"
#include "layer_output.h"
#include "layer_run.h"
#include "progress.h"
#include "resources.h"
#include "warning_log.h"
#include "worker_pool.h"

namespace {

// What the run has made so far.
struct Tally {
    // Layers that had black rows, with the counts, for the report printed after the log is closed.
    std::vector<std::pair<int, int>> black;  // layer, black rows
    // Completed layers in block order, listed as ranges when the run fails.
    std::vector<int> completed;
};

bool Plan(const BatchOptions& options, const BatchScan& scan, const BatchSizes& sizes,
          BlockPlan& plan)
{
    // A zero option falls back to the machine default: a quarter of physical memory, and every
    // core the process may run on.
    const long long memory = options.memory > 0 ? options.memory : DefaultMemory();
    const int jobs = options.jobs > 0 ? options.jobs : DefaultJobs();
    // PlanBlocks fails when even one layer on one job does not fit; the message prints that
    // minimum as fixed, job and layer bytes.
    if (PlanBlocks(sizes, memory, jobs, scan.layer_count(), plan)) {
        return true;
    }
    std::fprintf(stderr,
                 "sinobatch: --memory %lld is too small for this scan: one layer on one job "
                 "needs %lld bytes\n",
                 memory, sizes.fixed_bytes + sizes.job_bytes + sizes.layer_bytes);
    return false;
}

void PrintPlan(const BatchScan& scan, const BlockPlan& plan, const BatchSizes& sizes)
{
    std::fprintf(stderr,
                 "sinobatch: layers %s in %d block%s of up to %d, %d job%s; %d images, %s of "
                 "rows per layer\n",
                 RangeText(scan.first, scan.last).c_str(), plan.blocks, plan.blocks == 1 ? "" : "s",
                 plan.block_layers, plan.jobs, plan.jobs == 1 ? "" : "s",
                 static_cast<int>(scan.list.items.size()), SizeText(sizes.layer_bytes).c_str());
}

// Computes every layer of the block on the plan's jobs, each worker with its
// own working record.
std::vector<LayerOutcome> ComputeBlock(const LayerJob& job, const Block& block,
                                       std::vector<std::unique_ptr<RunState>>& states,
                                       Progress& progress)
{
    // One outcome per layer, indexed by its place in the block, so each worker writes only its own
    // entries.
    std::vector<LayerOutcome> outcomes(static_cast<size_t>(block.count));
    RunShared(
        static_cast<int>(states.size()), block.count,
        [&](int i, int worker) {
            LayerOutcome& outcome = outcomes[static_cast<size_t>(i)];
            // States are indexed by worker, not by layer, so each worker reuses its own record and
            // no two threads share one.
            RunLayer(job, *states[static_cast<size_t>(worker)], block.first + i, outcome);
            if (outcome.done) {
                progress.layers_done += 1;
            }
            // Returning false marks a failure; layers never started after it keep an outcome with
            // no problem text.
            return outcome.done;
        },
        [&] {
            progress.Tick();
            return true;
        });
    return outcomes;
}

// Logs the block's warnings and counts its layers; false when a layer failed.
bool RecordBlock(const Block& block, const std::vector<LayerOutcome>& outcomes, FILE* log,
                 Progress& progress, Tally& tally)
{
    bool ok = true;
    for (int i = 0; i < block.count; ++i) {
        const LayerOutcome& outcome = outcomes[static_cast<size_t>(i)];
        const int layer = block.first + i;
        LogWarnings(log, layer, outcome.text);
        if (outcome.done) {
            if (outcome.black_rows > 0) {
                tally.black.emplace_back(layer, outcome.black_rows);
            }
            tally.completed.push_back(layer);
        } else if (!outcome.problem.empty()) {
            // Progress is closed before the layer's problem and printed text go to stderr.
            progress.Close();
            std::fprintf(stderr, "sinobatch: layer %d: %s; what it printed:\n%s", layer,
                         outcome.problem.c_str(), outcome.text.c_str());
            ok = false;
        } else {
            ok = false;  // never started after a failure in the block
        }
    }
    // Flushing per block leaves each finished block's warnings in the log even if a later block
    // fails.
    std::fflush(log);
    return ok;
}

}  // namespace

int RunLayerBatch(const BatchOptions& options)
{
    BatchScan scan;
    const int opened = OpenBatchScan(options, scan);
    // OpenBatchScan's own status is passed on, so its failures keep their exit codes.
    if (opened != kBatchDone) {
        return opened;
    }
    const BatchSizes sizes = SizesOf(*scan.run, scan.list, scan.dark_width);
    BlockPlan plan{};
    if (!Plan(options, scan, sizes, plan)) {
        return kBatchBadOptions;
    }
    // The log is created before any block runs and written in place, not under a part name.
    FileHandle log(std::fopen(options.log_name.c_str(), "w"));
    if (!log) {
        std::fprintf(stderr, "sinobatch: cannot create %s (%s)\n", options.log_name.c_str(),
                     std::strerror(errno));
        return kBatchFailed;
    }
    BlockRows rows;
    size_t rows_bytes = 0;
    // One arena, sized for the largest block, is allocated once and reused by every block.
    if (!rows.Allocate(scan.list, plan.block_layers, rows_bytes)) {
        std::fprintf(stderr, "sinobatch: cannot allocate %zu bytes for the rows of a block\n",
                     rows_bytes);
        return kBatchFailed;
    }
    std::vector<std::unique_ptr<RunState>> states;
    for (int j = 0; j < plan.jobs; ++j) {
        states.push_back(std::make_unique<RunState>());
    }
    // Loading uses the requested or default job count, while computing uses one state per planned
    // job.
    const int load_threads = options.jobs > 0 ? options.jobs : DefaultJobs();
    const int items = static_cast<int>(scan.list.items.size());
    // Progress expects each image to be read once per block: 40 images over 3 blocks gives 120
    // reads.
    Progress progress(options.quiet, static_cast<long long>(items) * plan.blocks,
                      scan.layer_count());
    if (!options.quiet) {
        PrintPlan(scan, plan, sizes);
    }
    std::unique_ptr<RunOutput> output = MakeRawOutput();

    Tally tally;
    int status = kBatchDone;
    // The loop stops after the first block with a failed layer; a failed load breaks out at once.
    for (int b = 0; b < plan.blocks && status == kBatchDone; ++b) {
        const Block block = BlockOf(plan, scan.first, scan.last, b);
        progress.StartLoad();
        const auto load_start = Clock::now();
        // The count before loading lets BlockDone report only this block's bytes.
        const long long bytes_before = progress.bytes_read.load();
        std::string problem;
        if (!rows.Load(*scan.run, scan.list, scan.dark_width, block, load_threads, progress,
                       [&] {
                           progress.Tick();
                           return true;
                       },
                       problem)) {
            progress.Close();
            std::fprintf(stderr, "sinobatch: %s; layers %s not made\n", problem.c_str(),
                         RangeText(block.first, block.last()).c_str());
            status = kBatchFailed;
            break;
        }
        const double load_seconds = SecondsSince(load_start);

        progress.StartCompute();
        const auto compute_start = Clock::now();
        const LayerJob job{*scan.run, rows.store(), scan.dark_width, *output};
        const std::vector<LayerOutcome> outcomes = ComputeBlock(job, block, states, progress);
        progress.EndCompute();
        const double compute_seconds = SecondsSince(compute_start);

        // A block with failed layers is still reported to progress before the loop ends.
        if (!RecordBlock(block, outcomes, log.get(), progress, tally)) {
            status = kBatchFailed;
        }
        progress.BlockDone(block.first, block.last(), b + 1, plan.blocks, items,
                           progress.bytes_read.load() - bytes_before, load_seconds,
                           compute_seconds);
    }
    progress.Close();
    // Buffered log writes may fail only at close, so fclose's result decides the status too.
    if (std::fclose(log.release()) != 0) {
        std::fprintf(stderr, "sinobatch: cannot write %s\n", options.log_name.c_str());
        status = kBatchFailed;
    }
    // Black rows are reported whether or not the run failed.
    PrintBlackRows(tally.black, options.log_name);
    if (status != kBatchDone) {
        // On failure, the layers that were completed are listed as ranges.
        if (!tally.completed.empty()) {
            std::fprintf(stderr, "sinobatch: complete: layers %s\n",
                         RangeList(tally.completed).c_str());
        }
        return status;
    }
    if (!options.quiet) {
        std::fprintf(stderr, "sinobatch: %d layers (%s) made in %.2f s\n", scan.layer_count(),
                     RangeText(scan.first, scan.last).c_str(), progress.Elapsed());
    }
    return kBatchDone;
}
