// sinobatch: the sinograms of a range of detector rows of the scan in the
// current directory, in one pass over the images per block of layers.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "core/edition.h"
#include "engine/centre_csv.h"
#include "imageio/hdf5_merge.h"
#include "cli/help_format.h"
#include "cli/ring_command_line.h"
#include "engine/layer_batch.h"
#include "engine/layer_split.h"
#include "safety/memory_shortage.h"
#include "safety/output_directory.h"
#include "engine/run_directory.h"
#include "sinograms/sinogram_output.h"
#include "sinograms/split_merge.h"
#include "cli/unknown_option.h"

namespace {

// CLI11's own codes for bad options differ per kind of mistake; every one of
// them is status 2 here.
int Refuse(const std::string& message)
{
    std::fprintf(stderr, "sinobatch: %s\nRun with --help for more information.\n",
                 message.c_str());
    return kBatchBadOptions;
}

// --split I/N or slurm, into the options; false after the refusal.
bool SettleSplit(const std::string& text, BatchOptions& options, int& status)
{
    SplitTask task;
    std::string error;
    const bool ok = text == "slurm" ? SplitFromSlurm(SlurmArrayEnvOfProcess(), task, error)
                                    : ParseSplit(text, task, error);
    if (!ok) {
        status = Refuse(error);
        return false;
    }
    options.split_index = task.index;
    options.split_count = task.count;
    return true;
}

// A layer's summary path is held in a fixed room of the per-layer run: the
// directory leaves space for "/s%04d.tmp.part" of any layer.
constexpr size_t kOutputDirMost = 224;

// --output-dir: the run's own file names go under it; false after the refusal.
bool SettleOutputDir(bool given, BatchOptions& options, SinogramFormatOptions& format,
                     int& status)
{
    if (given && options.output_dir.empty()) {
        status = Refuse("--output-dir takes a directory");
        return false;
    }
    if (options.output_dir.size() > kOutputDirMost) {
        status = Refuse("--output-dir takes at most " + std::to_string(kOutputDirMost) +
                        " characters; give a shorter path to the directory");
        return false;
    }
    for (std::string* name : {&options.log_name, &format.output_name, &format.centres_name}) {
        *name = UnderDirectory(options.output_dir, *name);
    }
    return true;
}

// The program, within main's net for a refused allocation.
int Main(int argc, char** argv)
{
    CLI::App app{
        "Makes the sinogram s%04d.sin and the summary s%04d.tmp of every layer of a range, "
        "as the per-layer program of the edition does for one layer, reading each image file "
        "once per block of layers. Run it in the scan directory, or name it with --scan.",
        "sinobatch"};
    UseWrappedHelp(app);
    app.set_version_flag("--version", kBatchVersion);
    app.footer("See also man sinobatch, and docs/sinobatch.md, formats.md and cluster.md of "
               "sinotools for the memory plan, the formats and the cluster script.");

    BatchOptions options;
    SinogramFormatOptions sinograms;
    std::string layers;
    std::string edition = EditionName(EditionId::kBlock);
    std::string memory;
    app.add_option("--layers", layers,
                   "FIRST:LAST, inclusive, or one layer N (default: every row of the dark image)");
    app.add_option("--edition", edition, EditionNameList() + ": whose outputs to make")
        ->check(CLI::IsMember(EditionNames()))
        ->capture_default_str();
    CLI::Option* blackarea =
        app.add_option("--blackarea", options.blackarea, "leading rows written as zeros (stream)");
    CLI::Option* head = app.add_option("--head", options.head, "image name prefix (block, large)")
                            ->capture_default_str();
    CLI::Option* dark = app.add_option("--dark", options.dark, "dark image name (block, large)")
                            ->capture_default_str();
    app.add_option("--jobs", options.jobs, "threads (default: every core the process may use)")
        ->check(CLI::Range(1, 4096));
    app.add_option("--memory", memory,
                   "bound on the process's peak resident memory: bytes, or with K, M, G, T "
                   "(default: a quarter of physical memory)");
    app.add_option("--log", options.log_name, "file of every warning, by layer")
        ->capture_default_str();
    app.add_flag("--quiet", options.quiet, "errors and warnings only");
    app.add_flag("--sync", options.sync,
                 "flush every output to the disk before it takes its name, and the directory "
                 "after, so that a power cut leaves the earlier file or the new one, whole");
    app.add_flag("!--no-read-ahead", options.read_ahead,
                 "read each block only once the one before is computed (to measure the gain)");
    std::string format = "raw";
    app.add_option("--format", format,
                   "raw: s%04d.sin; tiff: s%04d.tif, float32; hdf5: one file of every layer")
        ->check(CLI::IsMember({"raw", "tiff", "hdf5"}))
        ->capture_default_str();
    CLI::Option* output = app.add_option("--output", sinograms.output_name, "the HDF5 file (hdf5)")
                              ->capture_default_str();
    CLI::Option* arc = app.add_option("--arc", sinograms.arc_degrees,
                                      "degrees the shots span, for the HDF5 file's angles (hdf5)")
                           ->capture_default_str();
    app.add_flag("--centres,--centers", sinograms.centres,
                 "also estimate each layer's centre from its whole sinogram (sub-pixel, every "
                 "axis position where the row and its mirror overlap by a quarter of the "
                 "width): centres.csv, and a straight line through them printed at the end");
    CLI::Option* compress =
        app.add_flag("--compress", sinograms.compress, "deflate with shuffle (hdf5)");
    app.add_flag("--check", options.check,
                 "read the log and the dark image, plan the blocks and the split, print the "
                 "plan and end: nothing is written");
    app.add_option("--output-dir", options.output_dir,
                   "write every file of the run (sinograms, summaries, log, tables, locks, "
                   "temporaries) in this directory, made with its parents when missing, "
                   "instead of the scan's, which is then only read");
    AddRingOptions(app, options.stages.rings);
    app.add_flag("--resume", options.resume,
                 "keep the layers an earlier run left complete and make only the others "
                 "(hdf5: with --split, each part whole)");
    std::string scan;
    app.add_option("--scan", scan,
                   "the scan directory, when the run starts elsewhere: its outputs go there "
                   "as in a run started there; --output-dir, --log and --output given "
                   "relative stay relative to the current directory");
    std::string split;
    app.add_option("--split", split,
                   "I/N: make only share I (from 0) of N of the layers; slurm: I and N of this "
                   "task of the job array (default log sinobatch-I-of-N.log)");
    MergeOptions merging;
    CLI::App* merge = app.add_subcommand(
        "merge", "Joins what the tasks of a split run left in this directory: the parts "
                 "sinograms.I-of-N.h5 into one file whose sinograms are a virtual dataset over "
                 "the parts, and the centre tables centres.I-of-N.csv into centres.csv with the "
                 "line fitted through every layer");
    merge->add_option("--output", merging.output, "the merged HDF5 file")->capture_default_str();
    merge->add_option("--output-dir", merging.directory,
                      "the directory of the parts and tables, where the merged files go "
                      "(default: the current one)");
    merge->add_flag("--sync", merging.sync, "flush the merged files to the disk before they "
                                            "take their names");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = ExitNamingNearest(app, e, "sinobatch");
        return code == 0 ? kBatchDone : kBatchBadOptions;
    }

    if (merge->parsed()) {
        for (const CLI::Option* option : app.get_options()) {
            if (option->count() > 0 && option->get_name() != "--help") {
                return Refuse("merge takes no options of a run, such as " + option->get_name());
            }
        }
        return RunMerge(merging);
    }
    EditionNamed(edition, options.edition);  // one of them: CLI11 checked it
    const std::map<std::string, SinogramFormat> formats = {{"raw", SinogramFormat::kRaw},
                                                           {"tiff", SinogramFormat::kTiff},
                                                           {"hdf5", SinogramFormat::kHdf5}};
    sinograms.format = formats.at(format);
    const bool hdf5 = sinograms.format == SinogramFormat::kHdf5;
    if (!hdf5 &&
        (output->count() > 0 || arc->count() > 0 || compress->count() > 0)) {
        return Refuse("--output, --arc and --compress apply to --format hdf5 only");
    }
    if (!(std::isfinite(sinograms.arc_degrees) && sinograms.arc_degrees > 0)) {
        return Refuse("--arc takes a positive number of degrees, not " + arc->as<std::string>());
    }
    if (sinograms.output_name.empty()) {
        return Refuse("--output takes a file name");
    }
    std::string ring_problem;
    if (!CheckRingOptions(options.stages.rings, ring_problem)) {
        return Refuse(ring_problem);
    }
    if (options.resume && hdf5 && app.count("--split") == 0) {
        return Refuse("--resume with --format hdf5 needs --split: a part sinograms.I-of-N.h5 "
                      "is what is kept or made again, whole; one file of the whole range is "
                      "made again whole");
    }
    if (options.stages.rings.enabled && sinograms.format == SinogramFormat::kRaw) {
        return Refuse("--rings applies to --format tiff and hdf5: the raw files stay the bytes "
                      "of the per-layer programs");
    }
    for (int k = 0; k < argc; ++k) {
        sinograms.command_line += (k > 0 ? " " : "") + std::string(argv[k]);
    }
    const bool stream = options.edition == EditionId::kStream;
    if (!stream && blackarea->count() > 0) {
        return Refuse("--blackarea applies to --edition stream only");
    }
    if (stream && (head->count() > 0 || dark->count() > 0)) {
        return Refuse("--edition stream reads q*.img and dark.img: --head and --dark do not apply");
    }
    if (!layers.empty() || app.count("--layers") > 0) {
        options.all_layers = false;
        if (!ParseLayerRange(layers, options.first_layer, options.last_layer)) {
            return Refuse("--layers takes FIRST:LAST with 0 <= FIRST <= LAST, or one layer N, not '" +
                          layers + "'");
        }
    }
    if (!memory.empty() || app.count("--memory") > 0) {
        if (!ParseByteSize(memory, options.memory)) {
            return Refuse("--memory takes a size such as 512M, 2G or 1000000, not '" + memory + "'");
        }
    }
    if (!split.empty() || app.count("--split") > 0) {
        int status = kBatchDone;
        if (!SettleSplit(split, options, status)) {
            return status;
        }
        if (app.count("--log") == 0) {
            options.log_name = "sinobatch-" + std::to_string(options.split_index) + "-of-" +
                               std::to_string(options.split_count) + ".log";
        }
        // The merge finds the parts by these names.
        if (output->count() > 0) {
            return Refuse("--split writes its part of the HDF5 file as sinograms.I-of-N.h5; "
                          "--output applies to sinobatch merge");
        }
        sinograms.output_name = SplitPartName(options.split_index, options.split_count);
        sinograms.centres_name = ShareTableName(options.split_index, options.split_count);
    }
    if (options.log_name.empty()) {
        return Refuse("--log takes a file name");
    }
    if (app.count("--scan") > 0) {
        NamesFromHere(options.output_dir, {app.count("--log") > 0 ? &options.log_name : nullptr,
                                           output->count() > 0 ? &sinograms.output_name : nullptr});
    }
    int status = kBatchDone;
    if (!SettleOutputDir(app.count("--output-dir") > 0, options, sinograms, status)) {
        return status;
    }
    if (hdf5) {
        options.other_outputs.emplace_back(sinograms.output_name, "--output");
    }
    if ((app.count("--scan") > 0 && (status = EnterScan("sinobatch", scan)) != kBatchDone) ||
        (status = MakeRunDirectory("sinobatch", options)) != kBatchDone) {
        return status;
    }
    return RunLayerBatch(options, MakeSinogramOutput(sinograms, options));
}

}  // namespace

int main(int argc, char** argv)
{
    // Sizes come from files (a scan's header, a long range): an allocation
    // the system refuses ends the run with the size it could not have.
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc& failure) {
        std::fprintf(stderr,
                     "sinobatch: %s; free memory, or give a smaller --memory or fewer --layers\n",
                     ShortageText(failure).c_str());
        return kBatchFailed;
    }
}
