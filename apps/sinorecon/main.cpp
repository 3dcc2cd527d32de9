// sinorecon: the reconstructed volume of the scan in the current directory.
// The batch engine makes each layer's sinogram in memory, as sinobatch
// does, and hands it to a reconstruction instead of a file.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/edition.h"
#include "core/real_number.h"
#include "engine/batch_files.h"
#include "engine/batch_text.h"
#include "engine/centre_csv.h"
#include "volumes/centre_fit_column.h"
#include "cli/help_format.h"
#include "cli/ring_command_line.h"
#include "engine/layer_batch.h"
#include "engine/layer_split.h"
#include "safety/memory_shortage.h"
#include "safety/output_directory.h"
#include "volumes/recon_centres.h"
#include "volumes/recon_files.h"
#include "volumes/recon_merge.h"
#include "volumes/recon_output.h"
#include "engine/run_directory.h"
#include "recon/sinogram_bin.h"
#include "cli/unknown_option.h"

namespace {

constexpr const char* kReconVersion = "sinorecon " SINOTOOLS_VERSION;

int Refuse(const std::string& message)
{
    std::fprintf(stderr, "sinorecon: %s\nRun with --help for more information.\n",
                 message.c_str());
    return kBatchBadOptions;
}

// What the command line asks for beyond the batch's options.
struct ReconOptions {
    std::string centre = "fit";
    std::string centre_table;
    std::string format = "tiff";
    std::string method = "fast";
    std::string filter = "ramp";
    std::string outside = "zero";
    int size = 0;
    double arc = 180;
    double pixel_size = 0;
    std::string bin;  // --bin, as typed
};

// How the sinograms are made, for the outputs' record where that is not
// the default edition's: a slice of other sinograms is not kept by --resume.
std::string SinogramsMade(const BatchOptions& options)
{
    switch (options.edition) {
    case EditionId::kStream:
        return Printf("edition stream, blackarea %d", options.blackarea);
    case EditionId::kBlock:
        if (options.head == "q" && options.dark == "dark.img") {
            return "";
        }
        return "edition block, head " + options.head + ", dark " + options.dark;
    case EditionId::kLarge:
        break;
    }
    return "edition large, head " + options.head + ", dark " + options.dark;
}

// --centre and --centre-table into the run; false after the refusal.
bool SettleCentre(const ReconOptions& o, ReconRun& run, int& status)
{
    if (!o.centre_table.empty()) {
        std::string error;
        if (!ReadFitColumn(o.centre_table, run.table, error)) {
            std::fprintf(stderr, "sinorecon: %s\n", error.c_str());
            status = kBatchFailed;
            return false;
        }
        run.mode = CentreMode::kTable;
        run.centre_text = "the fit column of " + o.centre_table;
        if (run.bin > 1) {
            run.table = BinnedTable(run.table, run.bin);
            run.centre_text += ", the mean of each layer's rows";
        }
        return true;
    }
    if (o.centre == "fit") {
        run.mode = CentreMode::kLine;
        return true;
    }
    if (o.centre == "refined") {
        run.mode = CentreMode::kRefined;
        run.centre_text = "each layer's refined estimate";
        return true;
    }
    if (!ParseRealNumber(o.centre, run.fixed)) {
        status = Refuse("--centre takes fit, refined or a number of pixels, not '" + o.centre + "'");
        return false;
    }
    run.mode = CentreMode::kFixed;
    run.centre_text = "--centre " + o.centre;
    return true;
}

// The options of the first pass: the layers of FitLayers, evenly spaced,
// made by the batch engine in one strided pass over the images.
BatchOptions FirstPassOptions(const BatchOptions& options, const BatchScan& scan)
{
    const std::vector<int> layers = FitLayers(scan.range_first, scan.range_last, scan.step);
    BatchOptions pass = options;
    pass.all_layers = false;
    pass.first_layer = layers.front();
    pass.last_layer = layers.back();
    pass.layer_step = layers.size() > 1 ? layers[1] - layers[0] : 1;
    pass.split_count = 0;
    pass.split_index = 0;
    pass.quiet = true;
    pass.resume = false;  // a sample is always taken whole
    pass.check_quietly = options.check;
    pass.log_name.clear();
    return pass;
}

// The first pass's output: each layer's refined centre into `sample`.
MakeOutput Sampler(double arc, CentreSample& sample, bool say_why)
{
    return [arc, &sample, say_why](const BatchScan& s, const RunStages&,
                                   RunFiles&) -> std::unique_ptr<RunOutput> {
        std::string error;
        auto sampler = MakeCentreSampler(LayerWidth(s), s.run->catalog.nshot, arc, sample, error,
                                         s.bin);
        if (!sampler && say_why) {
            std::fprintf(stderr, "sinorecon: --centre fit: %s\n", error.c_str());
        }
        return sampler;
    };
}

// The first pass: the refined centre of each layer of FitLayers.
int SampleCentres(const BatchOptions& pass, double arc, CentreSample& sample)
{
    const int status = RunLayerBatch(pass, Sampler(arc, sample, true));
    if (status != kBatchDone && status != kBatchBadOptions) {
        std::fprintf(stderr, "sinorecon: the first pass of --centre fit stopped; no slice was "
                             "made\n");
    }
    return status;
}

// --centre fit runs two batches, and the first leaves the process holding
// more than before it (kFirstPassHeld): both are planned before either
// runs, and each takes the larger of their least bounds, so that the bound
// a refusal names, or its check's, lets the whole run through. A batch that
// cannot be planned is left to say why when it runs, as without this.
void SettleLeastMemory(BatchOptions& options, const BatchScan& scan, double arc,
                       const ReconRun& run)
{
    ReconRun quiet_run = run;
    quiet_run.check = true;  // makes no folder
    const MakeOutput quiet_make = [&quiet_run](const BatchScan& s, const RunStages&,
                                               RunFiles& files) -> std::unique_ptr<RunOutput> {
        const ReconTally* tally = nullptr;
        std::string error;
        return MakeReconOutput(quiet_run, s, files, tally, error);
    };
    BatchOptions later = options;
    later.held_later = kFirstPassHeld;
    long long run_least = 0;
    long long pass_least = 0;
    CentreSample unused;
    if (LeastBatchMemory(FirstPassOptions(options, scan), Sampler(arc, unused, false),
                         pass_least) == kBatchDone &&
        LeastBatchMemory(later, quiet_make, run_least) == kBatchDone) {
        // In whole MiB, as the refusal names it: what the process holds at
        // the plans varies by some KiB from run to run, and from its check.
        constexpr long long kMiB = 1LL << 20;
        options.least_memory = (std::max(run_least, pass_least) + kMiB - 1) / kMiB * kMiB;
    }
}

// Before the first pass, for the run and its check alike: a directory the
// run cannot write in (a read-only scan without --output-dir) is refused,
// so that a job script that checks first queues no task sure to fail. An
// --output-dir that is no directory the engine refuses for both.
bool DirectoriesWritable(const BatchOptions& options)
{
    DirectoryRefusal refusal;
    if (CheckOutputDirectories(OutputDirectories(options), refusal) || refusal.bad_option) {
        return true;
    }
    std::fprintf(stderr, "sinorecon: %s\n", refusal.message.c_str());
    return false;
}

// Every layer of this task's share must be in the table.
bool TableHoldsLayers(const ReconRun& run, const BatchScan& scan, const std::string& table)
{
    std::vector<int> missing;
    for (int layer = scan.first; layer <= scan.last; layer += scan.step) {
        if (run.table.count(layer) == 0) {
            missing.push_back(layer);
        }
    }
    if (missing.empty()) {
        return true;
    }
    const std::string rows =
        run.bin > 1 ? Printf(" (--bin %d: for every row of those binned layers)", run.bin) : "";
    std::fprintf(stderr,
                 "sinorecon: --centre-table %s has no fit for layers %s%s; give a table of "
                 "every layer of --layers, or --centre refined\n",
                 table.c_str(), RangeList(missing).c_str(), rows.c_str());
    return false;
}

int RunRecon(BatchOptions& options, ReconRun& run, const ReconOptions& o)
{
    // Both passes clean each sinogram in the engine's chain, before its
    // centre and its slice.
    options.stages.rings = run.rings;
    // The range, to choose the layers of the first pass and check the table.
    BatchOptions quiet = options;
    quiet.quiet = true;
    BatchScan scan;
    if (const int opened = OpenBatchScan(quiet, scan); opened != kBatchDone) {
        return opened;
    }
    if (run.mode == CentreMode::kTable && !TableHoldsLayers(run, scan, o.centre_table)) {
        return kBatchBadOptions;
    }
    if (!DirectoriesWritable(options)) {
        return kBatchFailed;
    }
    std::vector<CentreRow> rows;
    if (run.mode == CentreMode::kLine) {
        SettleLeastMemory(options, scan, o.arc, run);
        CentreSample sample;
        if (const int status = SampleCentres(FirstPassOptions(options, scan), o.arc, sample);
            status != kBatchDone) {
            return status;
        }
        if (options.check) {
            // The first pass was planned, not run: the line needs the
            // images' rows. The check says which layers it reads.
            run.centre_text = Printf("a line through the refined centres of %zu layers spread "
                                     "over %s, fitted by a first pass",
                                     FitLayers(scan.range_first, scan.range_last, scan.step).size(),
                                     RangeText(scan.range_first, scan.range_last).c_str());
        } else {
            SettleLine(sample, scan.range_first, scan.range_last, run, rows);
        }
    }
    const ReconTally* tally = nullptr;
    const MakeOutput make = [&](const BatchScan& s, const RunStages&,
                                RunFiles& files) -> std::unique_ptr<RunOutput> {
        std::string error;
        auto output = MakeReconOutput(run, s, files, tally, error);
        if (!output) {
            std::fprintf(stderr, "sinorecon: %s\n", error.c_str());
        }
        return output;
    };
    const int status = RunLayerBatch(options, make);
    if (status == kBatchDone && run.mode == CentreMode::kLine) {
        PrintLeftOut(run, rows);
    }
    return status;
}

int Main(int argc, char** argv)
{
    CLI::App app{"Reconstructs the slices of a range of layers of the scan in the current "
                 "directory, or in the one --scan names: each layer's sinogram is made in "
                 "memory, as sinobatch makes it, and reconstructed at its rotation centre; no "
                 "sinogram file is written.",
                 "sinorecon"};
    UseWrappedHelp(app);
    app.set_version_flag("--version", kReconVersion);
    app.footer("See also man sinorecon, and docs/sinorecon.md of sinotools for the centre "
               "line, the outputs and the memory plan.");
    BatchOptions options;
    options.program = "sinorecon";
    options.log_name = "sinorecon.log";
    ReconOptions o;
    ReconRun run;
    std::string layers;
    std::string edition = EditionName(EditionId::kBlock);
    std::string memory;
    std::string split;
    std::string output_name;
    app.add_option("--layers", layers,
                   "FIRST:LAST, inclusive, FIRST:LAST:STEP for every STEP-th layer, or one layer N "
                   "(default: every row of the dark image)");
    app.add_option("--edition", edition, EditionNameList() + ": whose sinograms to make")
        ->check(CLI::IsMember(EditionNames()))
        ->capture_default_str();
    CLI::Option* blackarea =
        app.add_option("--blackarea", options.blackarea, "leading rows made zeros (stream)");
    CLI::Option* head = app.add_option("--head", options.head, "image name prefix (block, large)")
                            ->capture_default_str();
    CLI::Option* dark = app.add_option("--dark", options.dark, "dark image name (block, large)")
                            ->capture_default_str();
    app.add_option("--jobs", options.jobs, "threads (default: every core the process may use)")
        ->check(CLI::Range(1, 4096));
    app.add_option("--memory", memory,
                   "bound on the process's peak resident memory: bytes, or with K, M, G, T");
    app.add_flag("--quiet", options.quiet, "errors and warnings only");
    app.add_flag("--sync", options.sync, "flush every output to the disk before it takes its name");
    app.add_option("--log", options.log_name, "file of every warning, by layer")
        ->capture_default_str();
    app.add_option("--split", split, "I/N: only share I (from 0) of N of the layers; slurm: I and "
                                     "N of this task of the job array");
    app.add_option("--format", o.format, "tiff: rec/recon_%04d.tif; hdf5: one volume file")
        ->check(CLI::IsMember({"tiff", "hdf5"}))
        ->capture_default_str();
    CLI::Option* output =
        app.add_option("--output", output_name, "the HDF5 file (hdf5; default volume.h5)");
    CLI::Option* compress =
        app.add_flag("--compress", run.compress, "deflate each slice with shuffle (hdf5)");
    app.add_option("--centre,--center", o.centre,
                   "fit: a line through the refined centres of layers spread over the range; "
                   "refined: each layer's own; or a number of pixels")
        ->capture_default_str();
    CLI::Option* table = app.add_option("--centre-table,--center-table", o.centre_table,
                                        "the fit column of this centre table (sinobatch --centres)");
    app.add_option("--method", o.method, "fast (gridding in Fourier space) or direct")
        ->check(CLI::IsMember({"fast", "direct"}))
        ->capture_default_str();
    app.add_option("--filter", o.filter, "window of the ramp: ramp, shepp-logan, cosine or hann")
        ->capture_default_str();
    app.add_option("--size", o.size, "N, pixels per side of a slice (default: the width)")
        ->check(CLI::Range(1, kMaxReconSize));
    app.add_option("--arc", o.arc, "degrees the shots span (180 or 360)")->capture_default_str();
    app.add_option("--outside", o.outside, "zero: pixels outside the covered circle are 0; keep")
        ->check(CLI::IsMember({"zero", "keep"}))
        ->capture_default_str();
    app.add_option("--pixel-size", o.pixel_size, "micrometres per pixel, recorded in the outputs");
    app.add_option("--bin", o.bin,
                   "2 or 4: a preview, each slice from the mean of N adjacent rows and N adjacent "
                   "columns, N times smaller; --layers then names binned layers (k: rows kN to "
                   "kN+N-1), --size binned pixels; centres stay in full-row columns");
    app.add_option("--output-dir", options.output_dir,
                   "where rec/, the HDF5 file and the log go, made with its parents when "
                   "missing (default: the scan directory)");
    app.add_flag("--check", options.check,
                 "read the log and the dark image, plan the blocks, the split and the slices, "
                 "print the plan and end: nothing is written");
    app.add_flag("--resume", options.resume,
                 "keep the slices an earlier run with these options left complete and make "
                 "only the others (hdf5: with --split, each part whole)");
    AddRingOptions(app, run.rings);
    std::string scan;
    app.add_option("--scan", scan,
                   "the scan directory, when the run starts elsewhere: its outputs go there "
                   "as in a run started there; --output-dir, --log, --output and "
                   "--centre-table given relative stay relative to the current directory");
    std::vector<std::string> files;
    app.add_option("FILE", files,
                   "sinograms already made instead of the scan: s%04d.sin (with their summaries), "
                   "s%04d.tif, or an HDF5 file of sinobatch with --layers");

    ReconMergeOptions merging;
    CLI::App* merge = app.add_subcommand(
        "merge", "Joins what the tasks of a split run left in this directory: the parts "
                 "volume.I-of-N.h5 into one volume whose slices are a virtual dataset over the "
                 "parts, and the tables rec/centres.I-of-N.csv into rec/centres.csv");
    merge->add_option("--output", merging.output, "the merged HDF5 file")->capture_default_str();
    merge->add_flag("--sync", merging.sync, "flush the merged files to the disk before they "
                                            "take their names");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = ExitNamingNearest(app, e, "sinorecon");
        return code == 0 ? kBatchDone : kBatchBadOptions;
    }
    if (merge->parsed()) {
        for (const CLI::Option* option : app.get_options()) {
            if (option->count() > 0 && option->get_name() != "--help") {
                return Refuse("merge takes no options of a run, such as " + option->get_name());
            }
        }
        return RunReconMerge(merging);
    }
    EditionNamed(edition, options.edition);  // one of them: CLI11 checked it
    const bool stream = options.edition == EditionId::kStream;
    if (!stream && blackarea->count() > 0) {
        return Refuse("--blackarea applies to --edition stream only");
    }
    if (stream && (head->count() > 0 || dark->count() > 0)) {
        return Refuse("--edition stream reads q*.img and dark.img: --head and --dark do not apply");
    }
    if (!layers.empty() || app.count("--layers") > 0) {
        options.all_layers = false;
        if (!ParseLayerStride(layers, options.first_layer, options.last_layer,
                              options.layer_step)) {
            return Refuse("--layers takes FIRST:LAST or FIRST:LAST:STEP with 0 <= FIRST <= LAST "
                          "and STEP >= 1, or one layer N, not '" + layers + "'");
        }
    }
    if (!memory.empty() || app.count("--memory") > 0) {
        if (!ParseByteSize(memory, options.memory)) {
            return Refuse("--memory takes a size such as 512M, 2G or 1000000, not '" + memory + "'");
        }
    }
    if (!(std::isfinite(o.arc) && (o.arc == 180 || o.arc == 360))) {
        return Refuse("--arc takes 180 or 360 degrees, not " + Printf("%g", o.arc));
    }
    if (!(std::isfinite(o.pixel_size) && o.pixel_size >= 0)) {
        return Refuse("--pixel-size takes a positive number of micrometres");
    }
    if (app.count("--bin") > 0) {
        char* end = nullptr;
        const long bin = std::strtol(o.bin.c_str(), &end, 10);
        if (o.bin.empty() || *end != '\0' || !ValidBin(static_cast<int>(bin)) ||
            bin != static_cast<int>(bin)) {
            return Refuse("--bin takes 2 or 4, not '" + o.bin + "'");
        }
        options.bin = run.bin = static_cast<int>(bin);
    }
    if (table->count() > 0 && app.count("--centre") > 0) {
        return Refuse("--centre and --centre-table: give one of them");
    }
    if (o.format != "hdf5" && output->count() > 0) {
        return Refuse("--output applies to --format hdf5 only");
    }
    if (o.format != "hdf5" && compress->count() > 0) {
        return Refuse("--compress applies to --format hdf5 only");
    }
    std::string rings_problem;
    if (!CheckRingOptions(run.rings, rings_problem)) {
        return Refuse(rings_problem);
    }
    run.version = kReconVersion;
    run.settings.arc_degrees = o.arc;
    run.settings.size = o.size;
    run.settings.keep_outside = o.outside == "keep";
    if (!ParseFilterWindow(o.filter, run.settings.filter)) {
        return Refuse("--filter takes ramp, shepp-logan, cosine or hann, not '" + o.filter + "'");
    }
    ParseReconMethod(o.method, run.settings.method);
    run.hdf5 = o.format == "hdf5";
    run.volume_name = output->count() > 0 ? output_name : "volume.h5";
    if (run.volume_name.empty()) {
        return Refuse("--output takes a file name");
    }
    run.centres_name = "centres.csv";
    run.pixel_size_um = o.pixel_size * run.bin;
    for (int k = 0; k < argc; ++k) {
        run.command_line += (k > 0 ? " " : "") + std::string(argv[k]);
    }
    run.check = options.check;
    if (options.resume && run.hdf5 && app.count("--split") == 0) {
        return Refuse("--resume with --format hdf5 needs --split: a part volume.I-of-N.h5 is "
                      "what is kept or made again, whole; one file of the whole range is made "
                      "again whole");
    }
    run.sinograms = SinogramsMade(options);
    if (!split.empty() || app.count("--split") > 0) {
        SplitTask task;
        std::string error;
        const bool ok = split == "slurm" ? SplitFromSlurm(SlurmArrayEnvOfProcess(), task, error)
                                         : ParseSplit(split, task, error);
        if (!ok) {
            return Refuse(error);
        }
        if (output->count() > 0) {
            return Refuse("--split writes its share as volume.I-of-N.h5; --output applies to "
                          "sinorecon merge");
        }
        options.split_index = run.split_index = task.index;
        options.split_count = run.split_count = task.count;
        const std::string share = Printf("%d-of-%d", task.index, task.count);
        run.volume_name = "volume." + share + ".h5";
        run.centres_name = "centres." + share + ".csv";
        if (app.count("--log") == 0) {
            options.log_name = "sinorecon-" + share + ".log";
        }
    }
    if (options.log_name.empty()) {
        return Refuse("--log takes a file name");
    }
    if (app.count("--output-dir") > 0 && options.output_dir.empty()) {
        return Refuse("--output-dir takes a directory");
    }
    if (app.count("--scan") > 0) {
        NamesFromHere(options.output_dir, {app.count("--log") > 0 ? &options.log_name : nullptr,
                                           output->count() > 0 ? &run.volume_name : nullptr});
    }
    // Every file of the run under --output-dir; the scan is only read.
    options.log_name = UnderDirectory(options.output_dir, options.log_name);
    run.volume_name = UnderDirectory(options.output_dir, run.volume_name);
    run.directory = UnderDirectory(options.output_dir, run.directory);
    // Its directory is checked with the run's own before anything is read.
    if (run.hdf5) {
        options.other_outputs.emplace_back(run.volume_name, "--output");
    }
    int status = kBatchDone;
    if (!SettleCentre(o, run, status)) {
        return status;
    }
    if (run.mode == CentreMode::kTable) {
        options.other_inputs.emplace_back(o.centre_table, "--centre-table " + o.centre_table);
    }
    if (!files.empty()) {
        for (const std::string& file : files) {
            if (std::error_code ec; std::filesystem::is_directory(file, ec)) {
                return Refuse(file + " is a directory; FILE takes sinogram files: to "
                                     "reconstruct the scan in it, give --scan " + file);
            }
        }
        for (const char* scan_only : {"--edition", "--head", "--dark", "--blackarea", "--memory",
                                      "--split", "--log", "--check", "--resume", "--scan",
                                      "--bin"}) {
            if (app.count(scan_only) > 0) {
                return Refuse(std::string(scan_only) + " applies to a run from the scan, not to "
                                                       "sinogram files");
            }
        }
        run.files = true;
        FileRun file_run;
        file_run.files = files;
        file_run.jobs = options.jobs;
        file_run.quiet = options.quiet;
        file_run.sync = options.sync;
        file_run.arc = app.count("--arc") > 0 ? o.arc : 0;
        file_run.output_dir = options.output_dir;
        file_run.other_inputs = options.other_inputs;
        file_run.all_layers = options.all_layers;
        file_run.first_layer = options.first_layer;
        file_run.last_layer = options.last_layer;
        file_run.layer_step = options.layer_step;
        if ((status = MakeRunDirectory("sinorecon", options)) != kBatchDone) {
            return status;
        }
        return ReconstructFiles(file_run, run);
    }
    if ((app.count("--scan") > 0 && (status = EnterScan("sinorecon", scan)) != kBatchDone) ||
        (status = MakeRunDirectory("sinorecon", options)) != kBatchDone) {
        return status;
    }
    return RunRecon(options, run, o);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc& failure) {
        std::fprintf(stderr,
                     "sinorecon: %s; free memory, or give a smaller --memory or fewer --layers\n",
                     ShortageText(failure).c_str());
        return kBatchFailed;
    }
}
