/*
 * Registers sinobatch's options on a CLI11 app and, after the parse, checks them against one
 * another and settles them into BatchOptions and SinogramFormatOptions. The Add* functions bind
 * each option to a field of BatchCommandLine. Options that need parsing (layers, memory, format,
 * split, edition) stay text until SettleBatchOptions converts them. SettleBatchOptions runs
 * SettleFormat, records the command line, then runs SettleScan, SettleSplit, the log-name check,
 * the --scan rebasing and SettleOutputDir, and stops at the first helper that prints a refusal
 * through Refuse and returns false. SettleSplit must run before the later steps, because it
 * replaces the output, table and log names they read.
 */
#include "apps/sinobatch/batch_command_line.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "cli/ring_command_line.h"
#include "core/edition.h"
#include "engine/centre_csv.h"
#include "imageio/hdf5_merge.h"
#include "engine/layer_split.h"
#include "engine/run_directory.h"

namespace {

// What the batch reads: the scan, the layers, the jobs and the log.
void AddScanOptions(CLI::App& app, BatchCommandLine& c)
{
    BatchOptions& options = c.options;
    // Kept as text for SettleScan to parse; all_layers keeps its default only when --layers was
    // neither given nor filled in.
    app.add_option("--layers", c.layers,
                   "FIRST:LAST, inclusive, or one layer N (default: every row of the dark image)");
    // The IsMember check is why EditionNamed in SettleScan cannot meet an unknown name.
    app.add_option("--edition", c.edition, EditionNameList() + ": whose outputs to make")
        ->check(CLI::IsMember(EditionNames()))
        ->capture_default_str();
    app.add_option("--blackarea", options.blackarea, "leading rows written as zeros (stream)");
    app.add_option("--head", options.head, "image name prefix (block, large)")
        ->capture_default_str();
    app.add_option("--dark", options.dark, "dark image name (block, large)")
        ->capture_default_str();
    // CLI11 refuses values outside 1 to 4096 during the parse; when --jobs is not given,
    // BatchOptions' own default stays.
    app.add_option("--jobs", options.jobs, "threads (default: every core the process may use)")
        ->check(CLI::Range(1, 4096));
    // Text until SettleScan turns it into bytes with ParseByteSize; when --memory is absent,
    // options.memory keeps its default.
    app.add_option("--memory", c.memory,
                   "bound on the process's peak resident memory: bytes, or with K, M, G, T "
                   "(default: a quarter of physical memory)");
    app.add_option("--log", options.log_name, "file of every warning, by layer")
        ->capture_default_str();
    app.add_flag("--quiet", options.quiet, "errors and warnings only");
    app.add_flag("--sync", options.sync,
                 "flush every output to the disk before it takes its name, and the directory "
                 "after, so that a power cut leaves the earlier file or the new one, whole");
    // The leading '!' makes this a negating flag: giving --no-read-ahead sets read_ahead to false,
    // and without it the field keeps its default.
    app.add_flag("!--no-read-ahead", options.read_ahead,
                 "read each block only once the one before is computed (to measure the gain)");
}

// What the batch writes.
void AddOutputOptions(CLI::App& app, BatchCommandLine& c)
{
    BatchOptions& options = c.options;
    SinogramFormatOptions& sinograms = c.sinograms;
    // The text is mapped to SinogramFormat in SettleFormat, and the IsMember check keeps that
    // lookup from failing.
    app.add_option("--format", c.format,
                   "raw: s%04d.sin; tiff: s%04d.tif, float32; hdf5: one file of every layer")
        ->check(CLI::IsMember({"raw", "tiff", "hdf5"}))
        ->capture_default_str();
    app.add_option("--output", sinograms.output_name, "the HDF5 file (hdf5)")
        ->capture_default_str();
    app.add_option("--arc", sinograms.arc_degrees,
                   "degrees the shots span, for the HDF5 file's angles (hdf5)")
        ->capture_default_str();
    // Two spellings of one flag, both setting sinograms.centres.
    app.add_flag("--centres,--centers", sinograms.centres,
                 "also estimate each layer's centre from its whole sinogram (sub-pixel, every "
                 "axis position where the row and its mirror overlap by a quarter of the "
                 "width): centres.csv, and a straight line through them printed at the end");
    app.add_flag("--compress", sinograms.compress, "deflate with shuffle (hdf5)");
    app.add_flag("--check", options.check,
                 "read the log and the dark image, plan the blocks and the split, print the "
                 "plan and end: nothing is written");
    app.add_option("--output-dir", options.output_dir,
                   "write every file of the run (sinograms, summaries, log, tables, locks, "
                   "temporaries) in this directory, made with its parents when missing, "
                   "instead of the scan's, which is then only read");
    // Ring options land in options.stages.rings and are checked by CheckRingOptions in
    // SettleFormat.
    AddRingOptions(app, options.stages.rings);
    app.add_flag("--resume", options.resume,
                 "keep the layers an earlier run left complete and make only the others "
                 "(hdf5: with --split, each part whole)");
}

// Where the run starts, its share of a split run, and the merge of the shares.
void AddRunOptions(CLI::App& app, BatchCommandLine& c)
{
    app.add_option("--scan", c.scan,
                   "the scan directory, when the run starts elsewhere: its outputs go there "
                   "as in a run started there; --output-dir, --log and --output given "
                   "relative stay relative to the current directory");
    // Text until SettleSplit reads it as I/N or as the job array of this process.
    app.add_option("--split", c.split,
                   "I/N: make only share I (from 0) of N of the layers; slurm: I and N of this "
                   "task of the job array (default log sinobatch-I-of-N.log)");
    // The subcommand's own options write into c.merging, not c.options; main asks
    // c.merge->parsed() to choose between a merge and a run.
    c.merge = app.add_subcommand(
        "merge", "Joins what the tasks of a split run left in this directory: the parts "
                 "sinograms.I-of-N.h5 into one file whose sinograms are a virtual dataset over "
                 "the parts, and the centre tables centres.I-of-N.csv into centres.csv with the "
                 "line fitted through every layer");
    c.merge->add_option("--output", c.merging.output, "the merged HDF5 file")
        ->capture_default_str();
    c.merge->add_option("--output-dir", c.merging.directory,
                        "the directory of the parts and tables, where the merged files go "
                        "(default: the current one)");
    c.merge->add_flag("--sync", c.merging.sync, "flush the merged files to the disk before they "
                                                "take their names");
}

// --format and what applies to it; false after the refusal.
bool SettleFormat(const CLI::App& app, BatchCommandLine& c, int& status)
{
    const BatchOptions& options = c.options;
    SinogramFormatOptions& sinograms = c.sinograms;
    // Holds exactly the three names IsMember allows for --format, so at() finds every value the
    // parse lets through.
    const std::map<std::string, SinogramFormat> formats = {{"raw", SinogramFormat::kRaw},
                                                           {"tiff", SinogramFormat::kTiff},
                                                           {"hdf5", SinogramFormat::kHdf5}};
    sinograms.format = formats.at(c.format);
    // Points at a string literal or at ring_problem's text; both live until Refuse has copied the
    // message.
    const char* refusal = nullptr;
    // count() is nonzero only when the option was typed, so the captured defaults of --output and
    // --arc never trip this for raw or tiff.
    if (sinograms.format != SinogramFormat::kHdf5 &&
        (app.count("--output") > 0 || app.count("--arc") > 0 || app.count("--compress") > 0)) {
        status = Refuse("--output, --arc and --compress apply to --format hdf5 only");
        return false;
    }
    // This test also sees the default arc when --arc is absent; for example --arc 0, --arc -90 or
    // a non-finite value is refused.
    if (!(std::isfinite(sinograms.arc_degrees) && sinograms.arc_degrees > 0)) {
        status = Refuse("--arc takes a positive number of degrees, not " +
                        app.get_option("--arc")->as<std::string>());
        return false;
    }
    std::string ring_problem;
    // Only the first failing condition of this chain is reported; an --output given as an empty
    // string is refused here.
    if (sinograms.output_name.empty()) {
        refusal = "--output takes a file name";
    } else if (!CheckRingOptions(options.stages.rings, ring_problem)) {
        refusal = ring_problem.c_str();
    } else if (options.resume && sinograms.format == SinogramFormat::kHdf5 &&
               app.count("--split") == 0) {
        // A single HDF5 file cannot be partly kept, so resuming needs the per-share parts that
        // --split names.
        refusal = "--resume with --format hdf5 needs --split: a part sinograms.I-of-N.h5 "
                  "is what is kept or made again, whole; one file of the whole range is "
                  "made again whole";
    } else if (options.stages.rings.enabled && sinograms.format == SinogramFormat::kRaw) {
        // The ring stage is refused with raw, which keeps raw output the same bytes as the
        // per-layer programs.
        refusal = "--rings applies to --format tiff and hdf5: the raw files stay the bytes "
                  "of the per-layer programs";
    }
    if (refusal != nullptr) {
        status = Refuse(refusal);
        return false;
    }
    return true;
}

// --edition and what applies to it, --layers and --memory; false after the refusal.
bool SettleScan(const CLI::App& app, BatchCommandLine& c, int& status)
{
    BatchOptions& options = c.options;
    EditionNamed(c.edition, options.edition);  // one of them: CLI11 checked it
    const bool stream = options.edition == EditionId::kStream;
    if (!stream && app.count("--blackarea") > 0) {
        status = Refuse("--blackarea applies to --edition stream only");
        return false;
    }
    if (stream && (app.count("--head") > 0 || app.count("--dark") > 0)) {
        status = Refuse("--edition stream reads q*.img and dark.img: --head and --dark do not apply");
        return false;
    }
    // Text given as empty still counts as given and reaches the parser, which refuses it.
    if (!c.layers.empty() || app.count("--layers") > 0) {
        options.all_layers = false;
        // Fills first_layer and last_layer; for example "10:20" gives layers 10 to 20 inclusive,
        // and "7" gives layer 7 alone.
        if (!ParseLayerRange(c.layers, options.first_layer, options.last_layer)) {
            status = Refuse("--layers takes FIRST:LAST with 0 <= FIRST <= LAST, or one layer N, "
                            "not '" + c.layers + "'");
            return false;
        }
    }
    if (!c.memory.empty() || app.count("--memory") > 0) {
        if (!ParseByteSize(c.memory, options.memory)) {
            status = Refuse("--memory takes a size such as 512M, 2G or 1000000, not '" + c.memory +
                            "'");
            return false;
        }
    }
    return true;
}

// --split I/N or slurm: the share, and the names of its files; false after the refusal.
bool SettleSplit(const CLI::App& app, BatchCommandLine& c, int& status)
{
    // Without --split the share fields keep their defaults and every layer of the range belongs to
    // this run.
    if (c.split.empty() && app.count("--split") == 0) {
        return true;
    }
    BatchOptions& options = c.options;
    SplitTask task;
    std::string error;
    // For example "2/8" makes index 2 of count 8, which gives the log sinobatch-2-of-8.log and the
    // part and table names of share 2 of 8.
    const bool ok = c.split == "slurm" ? SplitFromSlurm(SlurmArrayEnvOfProcess(), task, error)
                                       : ParseSplit(c.split, task, error);
    if (!ok) {
        status = Refuse(error);
        return false;
    }
    options.split_index = task.index;
    options.split_count = task.count;
    // A typed --log is kept; only the default name is replaced by one per share, so that the tasks
    // of an array do not share one log.
    if (app.count("--log") == 0) {
        options.log_name = "sinobatch-" + std::to_string(options.split_index) + "-of-" +
                           std::to_string(options.split_count) + ".log";
    }
    // The merge finds the parts by these names.
    if (app.count("--output") > 0) {
        status = Refuse("--split writes its part of the HDF5 file as sinograms.I-of-N.h5; "
                        "--output applies to sinobatch merge");
        return false;
    }
    // Both names are set whatever the format, replacing the captured defaults.
    c.sinograms.output_name = SplitPartName(options.split_index, options.split_count);
    c.sinograms.centres_name = ShareTableName(options.split_index, options.split_count);
    return true;
}

// A layer's summary path is held in a fixed room of the per-layer run: the
// directory leaves space for "/s%04d.tmp.part" of any layer.
constexpr size_t kOutputDirMost = 224;

// --output-dir, under which the engine names every file of the run; false
// after the refusal.
bool SettleOutputDir(bool given, BatchOptions& options, int& status)
{
    // An empty directory is accepted only when --output-dir was not typed.
    if (given && options.output_dir.empty()) {
        status = Refuse("--output-dir takes a directory");
        return false;
    }
    // For example a directory of 225 characters is refused here, since the bound is 224.
    if (options.output_dir.size() > kOutputDirMost) {
        status = Refuse("--output-dir takes at most " + std::to_string(kOutputDirMost) +
                        " characters; give a shorter path to the directory");
        return false;
    }
    return true;
}

}  // namespace

// Registration order: scan options, then output options, then the run options and the merge
// subcommand.
void AddBatchOptions(CLI::App& app, BatchCommandLine& c)
{
    AddScanOptions(app, c);
    AddOutputOptions(app, c);
    AddRunOptions(app, c);
}

// Writes to stderr with the program's name and a pointer to --help, and returns kBatchBadOptions
// so that callers can return its result directly.
int Refuse(const std::string& message)
{
    std::fprintf(stderr, "sinobatch: %s\nRun with --help for more information.\n",
                 message.c_str());
    return kBatchBadOptions;
}

int SettleBatchOptions(const CLI::App& app, BatchCommandLine& c, int argc, char** argv)
{
    BatchOptions& options = c.options;
    // Each helper overwrites status only when it refuses, so kBatchDone survives a command line
    // that passes every check.
    int status = kBatchDone;
    if (!SettleFormat(app, c, status)) {
        return status;
    }
    // Arguments are joined with single spaces and without quoting; for example sinobatch --layers
    // 0:9 is recorded as "sinobatch --layers 0:9".
    for (int k = 0; k < argc; ++k) {
        c.sinograms.command_line += (k > 0 ? " " : "") + std::string(argv[k]);
    }
    // The short circuit runs SettleSplit only after SettleScan has passed.
    if (!SettleScan(app, c, status) || !SettleSplit(app, c, status)) {
        return status;
    }
    // Checked after SettleSplit, which may have filled in a per-share name; only an empty --log
    // reaches this refusal.
    if (options.log_name.empty()) {
        return Refuse("--log takes a file name");
    }
    if (app.count("--scan") > 0) {
        // The null entries leave names that were not typed, such as the default log or a split
        // part, to resolve in the scan directory. Typed names stay relative to the starting
        // directory, as --scan's help promises.
        NamesFromHere(options.output_dir,
                      {app.count("--log") > 0 ? &options.log_name : nullptr,
                       app.count("--output") > 0 ? &c.sinograms.output_name : nullptr});
    }
    // The length check sees output_dir only after NamesFromHere has received it.
    if (!SettleOutputDir(app.count("--output-dir") > 0, options, status)) {
        return status;
    }
    // Its directory is checked with the run's own before anything is read;
    // the engine places it under --output-dir as the writer does.
    if (c.sinograms.format == SinogramFormat::kHdf5) {
        options.other_outputs.emplace_back(c.sinograms.output_name, "--output");
    }
    return kBatchDone;
}
