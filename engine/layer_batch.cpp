// The run of a batch, top to bottom: open the scan, plan the blocks, then
// for each block wait for its rows, hand its layers to the jobs, start
// reading the next, and record the block once its layers are done; at the
// end finish or abandon the outputs and report.
#include "engine/layer_batch.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/batch_check.h"
#include "engine/batch_files.h"
#include "engine/batch_scan.h"
#include "engine/batch_text.h"
#include "engine/block_loader.h"
#include "engine/layer_output.h"
#include "engine/layer_resume.h"
#include "engine/layer_run.h"
#include "safety/output_directory.h"
#include "engine/progress.h"
#include "core/resources.h"
#include "core/scan_log.h"
#include "engine/stop_signals.h"
#include "engine/warning_log.h"
#include "engine/worker_pool.h"

namespace {

// What the run has made so far.
struct Tally {
    std::vector<std::pair<int, int>> black;  // layer, black rows
    std::vector<int> completed;  // made now or kept
    std::vector<int> made;       // made now: not kept by --resume
};

// Everything the blocks of a run share.
struct Batch {
    const BatchOptions& options;
    const BatchScan& scan;
    const BlockPlan& plan;
    const RunStages& stages;
    RunOutput& output;
    RunFiles& files;
    FILE* log;
    StopSignals& signals;
    Progress& progress;
    BlockLoader& loader;
    std::vector<std::unique_ptr<WorkerState>>& workers;  // one per job
    Tally& tally;
    const ResumeState& resume;  // the layers --resume keeps
};

// A layer --resume keeps: what it logged before, and what the output
// records of it. On the worker thread, like a layer that is made.
void KeepLayer(Batch& batch, int layer, LayerOutcome& outcome)
{
    const auto text = batch.resume.texts.find(layer);
    outcome.text = text == batch.resume.texts.end() ? "" : text->second;
    if (!batch.output.KeepLayer(layer, outcome.problem)) {
        return;
    }
    outcome.black_rows = CountBlackRows(outcome.text);
    outcome.done = true;
}

// Every layer of block `index` is kept: it need not be read.
bool BlockKept(const Batch& batch, const Block& block)
{
    for (int i = 0; i < block.count; ++i) {
        if (!batch.resume.Kept(batch.scan.IndexOf(block.first) + i)) {
            return false;
        }
    }
    return true;
}

// "FIRST:LAST", with ":STEP" for a stride.
std::string LayersText(const BatchScan& scan)
{
    const std::string range = RangeText(scan.first, scan.last);
    return scan.step > 1 ? range + Printf(":%d", scan.step) : range;
}

// One layer on one job: the least bound the plan takes.
long long LeastOf(const BatchSizes& sizes)
{
    return sizes.fixed_bytes + sizes.job_bytes + sizes.buffer_bytes + sizes.layer_bytes;
}

// The sizes the plan counts for the scan, the chain's stages and the writer.
BatchSizes SizesFor(const BatchOptions& options, const BatchScan& scan, const RunStages& stages,
                    const RunOutput& output)
{
    BatchSizes sizes = SizesOf(*scan.run, scan.list, scan.dark_width);
    sizes.job_bytes += output.LayerBytes(LayerWidth(scan), scan.run->catalog.nshot);
    sizes.job_bytes += StagedLayerBytes(stages, LayerWidth(scan), scan.run->catalog.nshot);
    // A layer reads bin rows of every image, and a block the rows around
    // its layers that the projection stages need.
    const BlockRowShape rows = RowShape(scan.step, scan.bin, stages.rows_around);
    sizes.buffer_bytes += sizes.layer_bytes * rows.beside;
    sizes.layer_bytes *= rows.per_layer;
    if (scan.bin > 1) {
        // It sums their binned sinograms.
        sizes.job_bytes += 8LL * LayerWidth(scan) * std::max(scan.run->catalog.nshot, 0);
    }
    sizes.fixed_bytes += output.RunBytes();
#ifndef SINO_SANITIZED
    // What the process already holds, where that is more than the plan's
    // allowance for the program (larger libraries, a first centre finder),
    // and what an earlier pass will leave. Not under the sanitizers, whose
    // shadow memory is not the program's.
    sizes.fixed_bytes += std::max(0LL, ResidentBytes() + options.held_later - kProgramBytes);
#endif
    return sizes;
}

bool Plan(const BatchOptions& options, const BatchScan& scan, const BatchSizes& sizes,
          BlockPlan& plan)
{
    const long long memory = options.memory > 0 ? options.memory : DefaultMemory();
    const int jobs = options.jobs > 0 ? options.jobs : DefaultJobs();
    if (memory >= options.least_memory &&
        PlanBlocks(sizes, memory, jobs, scan.layer_count(), plan, options.read_ahead)) {
        return true;
    }
    const long long needed = std::max(LeastOf(sizes), options.least_memory);
    std::fprintf(stderr,
                 "%s: --memory %lld is too small for this scan: one layer on one job "
                 "needs %lld bytes (%s); give --memory %lldM or more\n", Program(options),
                 memory, needed, SizeText(needed).c_str(), (needed + (1LL << 20) - 1) >> 20);
    return false;
}

void PrintPlan(const BatchOptions& options, const BatchScan& scan, const RunStages& stages,
               const BlockPlan& plan, const BatchSizes& sizes, FILE* out)
{
    // Said only when the stages read rows beyond the layers'.
    const std::string around =
        stages.rows_around > 0
            ? Printf("; and %d row%s above and below each block's layers for the stages, "
                     "within rows 0 to %lld",
                     stages.rows_around, stages.rows_around == 1 ? "" : "s", scan.dark_rows - 1)
            : std::string();
    std::fprintf(out,
                 "%s: layers %s in %d block%s of up to %d%s, %d job%s; %d images, %s of "
                 "rows per layer%s\n", Program(options),
                 LayersText(scan).c_str(), plan.blocks, plan.blocks == 1 ? "" : "s",
                 plan.block_layers, plan.buffers == 2 ? " (one read ahead)" : "", plan.jobs, plan.jobs == 1 ? "" : "s",
                 static_cast<int>(scan.list.items.size()), SizeText(sizes.layer_bytes).c_str(),
                 around.c_str());
}

void PrintStaleParts(const BatchOptions& options, const std::vector<std::string>& removed)
{
    if (removed.empty()) {
        return;
    }
    std::string names;
    for (const std::string& name : removed) {
        names += (names.empty() ? "" : ", ") + name;
    }
    std::fprintf(stderr, "%s: removed %zu unfinished file%s of an earlier run: %s\n", Program(options),
                 removed.size(), removed.size() == 1 ? "" : "s", names.c_str());
}

// Run on the waiting thread while threads work: looks for signals and
// redraws the bar; false once a stop is asked for.
bool Tick(Batch& batch)
{
    const bool stop = batch.signals.Poll();
    batch.progress.Tick(batch.signals.TakeResize());
    return !stop;
}

// Logs the block's warnings, counts its layers and reports failed ones.
void RecordBlock(Batch& batch, const Block& block, std::vector<LayerOutcome>& outcomes,
                 BlockReport& report)
{
    for (int i = 0; i < block.count; ++i) {
        const int index = batch.scan.IndexOf(block.first) + i;
        LayerOutcome& outcome = outcomes[static_cast<size_t>(index)];
        const int layer = block.first + i * block.step;
        LogWarnings(batch.log, layer, outcome.text);
        if (outcome.done) {
            if (outcome.black_rows > 0) {
                batch.tally.black.emplace_back(layer, outcome.black_rows);
            }
            batch.tally.completed.push_back(layer);
            if (batch.resume.Kept(index)) {
                ++report.kept;
            } else {
                batch.tally.made.push_back(layer);
                ++report.made;
            }
        } else if (!outcome.problem.empty()) {
            batch.progress.Close();
            std::fprintf(stderr, "%s: layer %d: %s; what it printed:\n%s", Program(batch.options), layer,
                         outcome.problem.c_str(), outcome.text.c_str());
            ++report.failed;
        } else {
            ++report.not_run;  // not started after a failure or a stop
        }
        outcome = LayerOutcome{};  // its texts are logged: free them
    }
    std::fflush(batch.log);
}

// Starts reading block `index` of the plan.
void StartReading(Batch& batch, int index)
{
    batch.progress.StartBlock(index);
    const Block block = BlockOf(batch.plan, batch.scan.first, batch.scan.last, index, batch.scan.step);
    if (!BlockKept(batch, block)) {
        batch.loader.Start(
            RowsOf(block, batch.scan.bin, batch.stages.rows_around, batch.scan.dark_rows));
    }
}

// The layers of the run, handed to the jobs block by block as the blocks
// are read; each job computes with its own working record.
struct Computing {
    std::vector<RowStore> stores;        // by block, once read
    std::vector<LayerOutcome> outcomes;  // by layer of the range
    TaskQueue queue;

    explicit Computing(Batch& batch)
        : stores(static_cast<size_t>(batch.plan.blocks)),
          outcomes(static_cast<size_t>(batch.scan.layer_count())),
          queue(batch.plan.jobs, [this, &batch](int i, int worker) {
              const int block = i / batch.plan.block_layers;
              const LayerJob job{*batch.scan.run, stores[static_cast<size_t>(block)],
                                 batch.scan.dark_width, batch.output, batch.scan.bin,
                                 &batch.stages};
              LayerOutcome& outcome = outcomes[static_cast<size_t>(i)];
              if (batch.resume.Kept(i)) {
                  KeepLayer(batch, batch.scan.LayerAt(i), outcome);
              } else {
                  RunLayer(job, *batch.workers[static_cast<size_t>(worker)],
                           batch.scan.LayerAt(i), outcome);
              }
              if (outcome.done) {
                  batch.progress.layers_done += 1;
              }
              return outcome.done;
          })
    {
    }
};

// Waits for block `index` to be read and hands its layers to the jobs.
// False when it cannot be read; `problem` says why, empty after a stop.
bool HandOut(Batch& batch, Computing& computing, int index, const WaitTick& tick,
             std::string& problem, BlockReport& report)
{
    const Block block = BlockOf(batch.plan, batch.scan.first, batch.scan.last, index, batch.scan.step);
    if (BlockKept(batch, block)) {
        report = BlockReport{index + 1, batch.plan.blocks, block.first, block.last(), 0, 0, 0.0,
                             0, 0, 0, 0.0, 0};
        computing.queue.Add(block.count);
        return !batch.signals.Poll();
    }
    if (!batch.loader.Wait(tick, problem) || batch.signals.Poll()) {
        return false;
    }
    computing.stores[static_cast<size_t>(index)] = batch.loader.store();
    report = BlockReport{index + 1, batch.plan.blocks, block.first, block.last(),
                         static_cast<int>(batch.scan.list.items.size()), batch.loader.bytes(),
                         batch.loader.seconds(), 0, 0, 0, 0.0, 0};
    computing.queue.Add(block.count);
    return true;
}

// The blocks in order. With two buffers the next block is read while the
// current one is computed, and its layers go to the jobs as soon as it is
// read, so that no job waits for the last layer of a block. Returns the
// status of the run so far.
int RunBlocks(Batch& batch)
{
    const BlockPlan& plan = batch.plan;
    const WaitTick tick = [&] { return Tick(batch); };
    Computing computing(batch);
    std::vector<BlockReport> reports(static_cast<size_t>(plan.blocks));
    std::vector<Clock::time_point> handed(static_cast<size_t>(plan.blocks));
    std::string problem;
    int unread = -1;  // the block that could not be read
    int added = 0;  // blocks handed out
    auto read_next = [&](int index) {
        StartReading(batch, index);
        if (HandOut(batch, computing, index, tick, problem, reports[static_cast<size_t>(index)])) {
            handed[static_cast<size_t>(index)] = Clock::now();
            ++added;
        } else {
            unread = index;
        }
    };
    read_next(0);
    for (int b = 0; b < added; ++b) {
        const Block block = BlockOf(plan, batch.scan.first, batch.scan.last, b, batch.scan.step);
        const bool more = b + 1 < plan.blocks;
        if (more && plan.buffers == 2 && unread < 0) {
            read_next(b + 1);  // into the other buffer, while this block is computed
        }
        const bool done = computing.queue.WaitDone(batch.scan.IndexOf(block.last()) + 1, tick);
        BlockReport& report = reports[static_cast<size_t>(b)];
        report.compute_seconds = SecondsSince(handed[static_cast<size_t>(b)]);
        RecordBlock(batch, block, computing.outcomes, report);
        batch.progress.BlockDone(report);
        if (!done) {
            // A failure or a stop: the layers of a block handed out after
            // this one may have been made too.
            for (int later = b + 1; later < added; ++later) {
                RecordBlock(batch, BlockOf(plan, batch.scan.first, batch.scan.last, later, batch.scan.step),
                            computing.outcomes, reports[static_cast<size_t>(later)]);
            }
            break;
        }
        if (batch.signals.Poll()) {
            break;
        }
        if (more && plan.buffers == 1 && unread < 0) {
            read_next(b + 1);  // into the buffer this block no longer needs
        }
    }
    if (batch.signals.Poll()) {
        return batch.signals.ExitStatus();
    }
    if (unread >= 0) {
        const Block block = BlockOf(plan, batch.scan.first, batch.scan.last, unread, batch.scan.step);
        batch.progress.Close();
        std::fprintf(stderr, "%s: %s; layers %s not made\n", Program(batch.options), problem.c_str(),
                     RangeText(block.first, block.last()).c_str());
        return kBatchFailed;
    }
    return batch.tally.completed.size() == static_cast<size_t>(batch.scan.layer_count())
               ? kBatchDone
               : kBatchFailed;
}

// The run's last line: the layers made, and those --resume kept apart.
void PrintMade(const Batch& batch)
{
    const size_t kept = batch.tally.completed.size() - batch.tally.made.size();
    if (kept == 0) {
        std::fprintf(stderr, "%s: %d layers (%s) made in %.2f s\n", Program(batch.options),
                     batch.scan.layer_count(), LayersText(batch.scan).c_str(),
                     batch.progress.Elapsed());
        return;
    }
    const std::string made =
        batch.tally.made.empty() ? "no layer" : Printf("%zu layers (%s)", batch.tally.made.size(),
                                                       RangeList(batch.tally.made).c_str());
    std::fprintf(stderr, "%s: %s made in %.2f s; %zu kept\n", Program(batch.options),
                 made.c_str(), batch.progress.Elapsed(), kept);
}

// The log of warnings. A file is written under its temporary name and put
// in place at the end of the run, however the run ends (the layers made
// keep their warnings), so that a symbolic link under its name is replaced,
// never written through; a device or a pipe is written where it is.
struct RunLog {
    RunLog(TemporaryFiles& temporaries, bool sync) : group(temporaries, sync) {}
    OutputGroup group;  // the file's temporary; empty when written in place
    FileHandle file;
};

// Opens the log of `options`; false after saying why.
bool OpenLog(const BatchOptions& options, RunLog& log)
{
    // No log named: a pass whose warnings the run that follows logs again.
    std::string path = options.log_name.empty() ? "/dev/null" : options.log_name;
    if (!WrittenInPlace(path)) {
        path = log.group.Add(options.log_name);
    }
    log.file.reset(std::fopen(path.c_str(), "w"));
    if (!log.file) {
        std::fprintf(stderr, "%s: cannot create %s (%s)\n", Program(options), options.log_name.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// Closes the log and puts it in place; a log not written whole leaves the
// earlier one. Returns the run's status after it.
int CloseLog(const BatchOptions& options, RunLog& log, int status)
{
    if (std::fclose(log.file.release()) != 0) {
        log.group.Abandon();
        if (status == kBatchDone) {
            std::fprintf(stderr, "%s: cannot write %s\n", Program(options), options.log_name.c_str());
            return kBatchFailed;
        }
        return status;
    }
    std::string error;
    if (!log.group.empty() && !log.group.Commit(error)) {
        std::fprintf(stderr, "%s: %s\n", Program(options), error.c_str());
        return status == kBatchDone ? kBatchFailed : status;
    }
    return status;
}

// Completes or removes the outputs, closes the log and says how the run
// ended. Returns the run's exit status.
int EndRun(Batch& batch, int status, RunLog& log)
{
    batch.progress.Close();
    status = CloseLog(batch.options, log, status);
    if (status == kBatchDone && batch.signals.Poll()) {
        status = batch.signals.ExitStatus();
    }
    std::string error;
    if (status == kBatchDone &&
        !(batch.output.FinishRun(error) && batch.files.at_end.Commit(error))) {
        std::fprintf(stderr, "%s: %s\n", Program(batch.options), error.c_str());
        status = kBatchFailed;
    }
    if (status != kBatchDone) {
        batch.output.AbandonRun();
        batch.files.at_end.Abandon();
    }
    PrintBlackRows(batch.tally.black, batch.options.log_name);
    if (batch.signals.stop_signal() != 0) {
        std::fprintf(stderr, "%s: stopped by SIG%s; unfinished files removed\n", Program(batch.options),
                     sigabbrev_np(batch.signals.stop_signal()));
    }
    if (status != kBatchDone) {
        // One file for the whole range keeps none of the layers made.
        if (!batch.tally.completed.empty() && batch.output.LayersOutliveFailure()) {
            std::fprintf(stderr, "%s: complete: layers %s\n", Program(batch.options),
                         RangeList(batch.tally.completed).c_str());
        }
        return status;
    }
    batch.output.PrintResults(stdout);
    if (!batch.options.quiet) {
        PrintMade(batch);
    }
    return kBatchDone;
}

// --resume: finds the complete layers, says which it keeps, and gathers
// their warnings from the earlier log before the new one replaces it.
ResumeState Resume(const BatchOptions& options, const BatchScan& scan, RunOutput& output)
{
    ResumeState resume = FindCompleteLayers(scan, output);
    const std::vector<int> kept = resume.KeptLayers(scan);
    if (resume.whole_file) {
        output.KeepEarlierFile();
    }
    if (!kept.empty() && !options.quiet) {
        if (resume.whole_file) {
            std::fprintf(stderr, "%s: --resume: %s is complete (layers %s); kept\n",
                         Program(options), output.WholeFile().c_str(), LayersText(scan).c_str());
        } else {
            std::fprintf(stderr, "%s: --resume: layers %s are complete; kept\n", Program(options),
                         RangeList(kept).c_str());
        }
    }
    ReadEarlierWarnings(options.log_name, resume);
    return resume;
}

// The run on the scan `given`, opened quietly with these options, or on the
// scan it opens itself (`given` null). The options' names lie under their
// directory already (UnderOutputDir).
int RunBatch(const BatchOptions& options, const RunStages& stages, const BatchScan* given,
             const MakeOutput& make_output)
{
    // Before anything is printed: a run that cannot write says so first,
    // not after the scan's counts. A check, which writes nothing, passes on
    // a read-only scan, but not with an --output-dir that is no directory.
    DirectoryRefusal refusal;
    if (!CheckOutputDirectories(OutputDirectories(options), refusal) &&
        (!options.check || refusal.bad_option)) {
        std::fprintf(stderr, "%s: %s\n", Program(options), refusal.message.c_str());
        return refusal.bad_option ? kBatchBadOptions : kBatchFailed;
    }
    StopSignals signals;  // before any thread, so that every thread leaves them to it
    // A fixed threshold: sinograms and other large blocks go back to the
    // system when freed. Left to adjust itself, the allocator keeps a freed
    // sinogram in the pool of the thread that made it, and the next layer,
    // on another thread, takes a new one: --memory would not hold.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    BatchScan own;
    if (given == nullptr) {
        if (const int opened = OpenBatchScan(options, own); opened != kBatchDone) {
            return opened;
        }
    } else if (!options.quiet) {
        PrintScanCounts(given->run->catalog, stderr);  // as the opening would have said them
    }
    const BatchScan& scan = given != nullptr ? *given : own;
    if (scan.layer_count() == 0) {
        // More tasks than layers: this one has nothing to make, which is no failure.
        std::fprintf(stderr, "%s: --split %d/%d: no layer of %s falls to this task; nothing to make\n", Program(options),
                     options.split_index, options.split_count,
                     RangeText(scan.range_first, scan.range_last).c_str());
        return kBatchDone;
    }
    RunFiles files(options.sync, options.output_dir);
    // Made before the plan, without writing anything yet: a writer may hold
    // memory per job. Null after it said why (the shape does not suit it).
    std::unique_ptr<RunOutput> output = make_output(scan, stages, files);
    if (!output) {
        return kBatchBadOptions;
    }
    std::string problem;
    if (!CheckOutputs(BatchOutputs(options, scan, *output), BatchInputs(options, scan), problem)) {
        std::fprintf(stderr, "%s: %s\n", Program(options), problem.c_str());
        return kBatchBadOptions;
    }
    const BatchSizes sizes = SizesFor(options, scan, stages, *output);
    BlockPlan plan{};
    if (!Plan(options, scan, sizes, plan)) {
        return kBatchBadOptions;
    }
    if (options.check) {
        if (!options.check_quietly) {
            PrintPlan(options, scan, stages, plan, sizes, stdout);
            PrintCheck(options, scan, *output);
        }
        return kBatchDone;
    }
    RunLock lock(files.temporaries);
    if (!ClaimBatchOutputs(options, scan, *output, lock, problem)) {
        std::fprintf(stderr, "%s: %s\n", Program(options), problem.c_str());
        return kBatchFailed;
    }
    PrintStaleParts(options, RemoveStaleParts(*output, scan.first, scan.last));
    ResumeState resume;
    if (options.resume) {
        resume = Resume(options, scan, *output);
    }
    const std::string replaced = resume.whole_file ? std::string() : output->ReplacedText();
    if (!replaced.empty() && !options.quiet) {
        std::fprintf(stderr, "%s: %s\n", Program(options), replaced.c_str());
    }
    // The HDF5 file is made before any image is read: a file that cannot be
    // made stops the run at once. Every early return below removes it again.
    if (!output->Start(problem)) {
        std::fprintf(stderr, "%s: %s\n", Program(options), problem.c_str());
        return kBatchFailed;
    }
    RunLog log(files.temporaries, options.sync);
    if (!OpenLog(options, log)) {
        return kBatchFailed;
    }
    Progress progress(options.quiet, plan.blocks, static_cast<int>(scan.list.items.size()),
                      scan.layer_count(), options.program);
    // A reading thread per job: the plan counts each job's two threads.
    BlockLoader loader(*scan.run, scan.list, scan.dark_width, plan.jobs, progress);
    size_t rows_bytes = 0;
    const BlockRowShape rows = RowShape(scan.step, scan.bin, stages.rows_around);
    if (!loader.Allocate(plan.buffers, plan.block_layers * rows.per_layer + rows.beside,
                         rows_bytes)) {
        std::fprintf(stderr, "%s: cannot allocate %zu bytes for the rows of a block\n", Program(options),
                     rows_bytes);
        return kBatchFailed;
    }
    std::vector<std::unique_ptr<WorkerState>> workers;
    for (int j = 0; j < plan.jobs; ++j) {
        workers.push_back(std::make_unique<WorkerState>());
    }
    if (!options.quiet) {
        PrintPlan(options, scan, stages, plan, sizes, stderr);
    }
    Tally tally;
    Batch batch{options,  scan,   plan,    stages, *output, files,   log.file.get(),
                signals,  progress, loader, workers, tally, resume};
    const int status = RunBlocks(batch);
    return EndRun(batch, status, log);
}

}  // namespace

int RunLayerBatch(const BatchOptions& options, const MakeOutput& make_output)
{
    return RunBatch(UnderOutputDir(options), MakeStages(options.stages), nullptr, make_output);
}

int RunLayerBatch(const BatchOptions& options, const RunStages& stages,
                  const MakeOutput& make_output)
{
    return RunBatch(UnderOutputDir(options), stages, nullptr, make_output);
}

int RunLayerBatch(const BatchOptions& options, const BatchScan& scan, const MakeOutput& make_output)
{
    return RunBatch(UnderOutputDir(options), MakeStages(options.stages), &scan, make_output);
}

int LeastBatchMemory(const BatchOptions& given, const BatchScan& scan,
                     const MakeOutput& make_output, long long& least)
{
    const BatchOptions options = UnderOutputDir(given);
    least = 0;
    // As the run sets it (RunLayerBatch): the planned output's large blocks
    // go back to the system when it is freed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    BatchOptions quiet = options;
    quiet.quiet = true;
    if (scan.layer_count() == 0) {
        return kBatchDone;
    }
    RunFiles files(options.sync, options.output_dir);
    const RunStages stages = MakeStages(options.stages);
    const std::unique_ptr<RunOutput> output = make_output(scan, stages, files);
    if (!output) {
        return kBatchBadOptions;
    }
    least = LeastOf(SizesFor(options, scan, stages, *output));
    return kBatchDone;
}
