/*
 * Registers sinorecon's options on a CLI11 app and settles them into a ReconRequest: BatchOptions
 * for the engine that makes the sinograms, and ReconRun for the reconstruction and its outputs.
 * Options that need parsing (layers, memory, format, centre, method, filter, bin, split) are held
 * in ReconCommandLine until SettleRequest converts them. SettleRequest runs SettleScan,
 * SettleSliceOptions, SettleRun, SettleSplit, SettleNames and SettleCentre in that order and stops
 * at the first that returns false. Each of them refuses through Refuse, except an unreadable
 * centre table, which gives kBatchFailed. The order carries data: run.bin is set before SettleRun
 * scales the pixel size, and SettleSplit renames the volume and log before SettleNames rebases and
 * registers them.
 */
#include "apps/sinorecon/recon_command_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/ring_command_line.h"
#include "core/edition.h"
#include "core/real_number.h"
#include "engine/batch_text.h"
#include "engine/layer_split.h"
#include "engine/run_directory.h"
#include "recon/sinogram_bin.h"
#include "volumes/centre_fit_column.h"
#include "volumes/recon_centres.h"

namespace {

// What the batch reads: the scan, the layers, the jobs and the run's files.
void AddScanOptions(CLI::App& app, ReconCommandLine& c)
{
    BatchOptions& options = c.request.options;
    // Set before the options are bound, so that --log's captured default is sinorecon.log and a
    // typed --log replaces it.
    options.program = "sinorecon";
    options.log_name = "sinorecon.log";
    // Parsed by ParseLayerStride in SettleScan; for example "0:100:10" is layers 0, 10, ..., 100.
    app.add_option("--layers", c.layers,
                   "FIRST:LAST, inclusive, FIRST:LAST:STEP for every STEP-th layer, or one layer N "
                   "(default: every row of the dark image)");
    app.add_option("--edition", c.edition, EditionNameList() + ": whose sinograms to make")
        ->check(CLI::IsMember(EditionNames()))
        ->capture_default_str();
    app.add_option("--blackarea", options.blackarea, "leading rows made zeros (stream)");
    app.add_option("--head", options.head, "image name prefix (block, large)")
        ->capture_default_str();
    app.add_option("--dark", options.dark, "dark image name (block, large)")
        ->capture_default_str();
    app.add_option("--jobs", options.jobs, "threads (default: every core the process may use)")
        ->check(CLI::Range(1, 4096));
    // Text until SettleScan converts it with ParseByteSize; when absent, options.memory keeps its
    // default.
    app.add_option("--memory", c.memory,
                   "bound on the process's peak resident memory: bytes, or with K, M, G, T");
    app.add_flag("--quiet", options.quiet, "errors and warnings only");
    app.add_flag("--sync", options.sync, "flush every output to the disk before it takes its name");
    app.add_option("--log", options.log_name, "file of every warning, by layer")
        ->capture_default_str();
    app.add_option("--split", c.split, "I/N: only share I (from 0) of N of the layers; slurm: I and "
                                       "N of this task of the job array");
}

// What the slices are, and how they are written.
void AddSliceOptions(CLI::App& app, ReconCommandLine& c)
{
    ReconRequest& r = c.request;
    // Kept as text and compared with "hdf5" in SettleSliceOptions and SettleRun.
    app.add_option("--format", c.format, "tiff: rec/recon_%04d.tif; hdf5: one volume file")
        ->check(CLI::IsMember({"tiff", "hdf5"}))
        ->capture_default_str();
    // Stays empty unless typed; SettleRun then uses volume.h5, and SettleSplit replaces it with a
    // per-share name.
    app.add_option("--output", c.output_name, "the HDF5 file (hdf5; default volume.h5)");
    app.add_flag("--compress", r.run.compress, "deflate each slice with shuffle (hdf5)");
    // Resolved in SettleCentre to fit, refined or a number of pixels; a centre table, when given,
    // is used in place of this value.
    app.add_option("--centre,--center", c.centre,
                   "fit: a line through the refined centres of layers spread over the range; "
                   "refined: each layer's own; or a number of pixels")
        ->capture_default_str();
    app.add_option("--centre-table,--center-table", r.centre_table,
                   "the fit column of this centre table (sinobatch --centres)");
    app.add_option("--method", c.method, "fast (gridding in Fourier space) or direct")
        ->check(CLI::IsMember({"fast", "direct"}))
        ->capture_default_str();
    app.add_option("--filter", c.filter, "window of the ramp: ramp, shepp-logan, cosine or hann")
        ->capture_default_str();
    // CLI11 refuses sizes outside 1 to kMaxReconSize during the parse; when --size is absent,
    // c.size keeps its default.
    app.add_option("--size", c.size, "N, pixels per side of a slice (default: the width)")
        ->check(CLI::Range(1, kMaxReconSize));
    // CLI11 accepts any number here; SettleSliceOptions narrows it to 180 or 360.
    app.add_option("--arc", r.arc, "degrees the shots span (180 or 360)")->capture_default_str();
    app.add_option("--outside", c.outside, "zero: pixels outside the covered circle are 0; keep")
        ->check(CLI::IsMember({"zero", "keep"}))
        ->capture_default_str();
    app.add_option("--pixel-size", c.pixel_size, "micrometres per pixel, recorded in the outputs");
    // Text until SettleSliceOptions checks it with strtol and ValidBin.
    app.add_option("--bin", c.bin,
                   "2 or 4: a preview, each slice from the mean of N adjacent rows and N adjacent "
                   "columns, N times smaller; --layers then names binned layers (k: rows kN to "
                   "kN+N-1), --size binned pixels; centres stay in full-row columns");
}

// Where the run's files go, what it does with them, and its inputs.
void AddRunOptions(CLI::App& app, ReconCommandLine& c)
{
    ReconRequest& r = c.request;
    app.add_option("--output-dir", r.options.output_dir,
                   "where rec/, the HDF5 file and the log go, made with its parents when "
                   "missing (default: the scan directory)");
    app.add_flag("--check", r.options.check,
                 "read the log and the dark image, plan the blocks, the split and the slices, "
                 "print the plan and end: nothing is written");
    app.add_flag("--resume", r.options.resume,
                 "keep the slices an earlier run with these options left complete and make "
                 "only the others (hdf5: with --split, each part whole)");
    // Ring options go to r.run.rings, for the reconstruction, not to the batch options.
    AddRingOptions(app, r.run.rings);
    app.add_option("--scan", r.scan,
                   "the scan directory, when the run starts elsewhere: its outputs go there "
                   "as in a run started there; --output-dir, --log, --output and "
                   "--centre-table given relative stay relative to the current directory");
    // Positional; any file given switches the request to sinograms already made, and SettleFiles
    // then refuses the scan-only options.
    app.add_option("FILE", r.files,
                   "sinograms already made instead of the scan: s%04d.sin (with their summaries), "
                   "s%04d.tif, or an HDF5 file of sinobatch with --layers");
}

// How the sinograms are made, for the outputs' record where that is not
// the default edition's: a slice of other sinograms is not kept by --resume.
std::string SinogramsMade(const BatchOptions& options)
{
    // Block with head q and dark dark.img gives the empty string; every other block setting and
    // every stream or large edition gives a description. For example, stream with blackarea 20
    // gives "edition stream, blackarea 20".
    switch (options.edition) {
    case EditionId::kStream:
        return Printf("edition stream, blackarea %d", options.blackarea);
    case EditionId::kBlock:
        if (options.head == "q" && options.dark == "dark.img") {
            return "";
        }
        return "edition block, head " + options.head + ", dark " + options.dark;
    case EditionId::kLarge:
        // Breaking out of the switch reaches the final return, which is also where a value outside
        // the three cases would go.
        break;
    }
    return "edition large, head " + options.head + ", dark " + options.dark;
}

// --edition and what applies to it, --layers and --memory; false after the refusal.
bool SettleScan(const CLI::App& app, ReconCommandLine& c, int& status)
{
    BatchOptions& options = c.request.options;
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
    if (!c.layers.empty() || app.count("--layers") > 0) {
        options.all_layers = false;
        // Fills first, last and step at once; a plain FIRST:LAST or a single N is also accepted,
        // as the refusal below lists.
        if (!ParseLayerStride(c.layers, options.first_layer, options.last_layer,
                              options.layer_step)) {
            status = Refuse("--layers takes FIRST:LAST or FIRST:LAST:STEP with 0 <= FIRST <= LAST "
                            "and STEP >= 1, or one layer N, not '" + c.layers + "'");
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

// --arc, --pixel-size, --bin and which options go together; false after the refusal.
bool SettleSliceOptions(const CLI::App& app, ReconCommandLine& c, int& status)
{
    ReconRequest& r = c.request;
    // Only the exact values 180 and 360 pass; for example 270 or a non-finite value is refused.
    if (!(std::isfinite(r.arc) && (r.arc == 180 || r.arc == 360))) {
        status = Refuse("--arc takes 180 or 360 degrees, not " + Printf("%g", r.arc));
        return false;
    }
    // Zero and any finite positive value pass; negative, infinite and non-finite values are
    // refused.
    if (!(std::isfinite(c.pixel_size) && c.pixel_size >= 0)) {
        status = Refuse("--pixel-size takes a positive number of micrometres");
        return false;
    }
    if (app.count("--bin") > 0) {
        char* end = nullptr;
        // The whole text must be a base-10 number: "2x" leaves end on 'x' and is refused, and the
        // long-to-int comparison refuses values that do not fit an int.
        const long bin = std::strtol(c.bin.c_str(), &end, 10);
        if (c.bin.empty() || *end != '\0' || !ValidBin(static_cast<int>(bin)) ||
            bin != static_cast<int>(bin)) {
            status = Refuse("--bin takes 2 or 4, not '" + c.bin + "'");
            return false;
        }
        // The engine and the reconstruction both read the bin, so both copies take the same value.
        r.options.bin = r.run.bin = static_cast<int>(bin);
    }
    const char* refusal = nullptr;
    // Only typed options count here, so --centre's captured default never conflicts with a table.
    if (app.count("--centre-table") > 0 && app.count("--centre") > 0) {
        refusal = "--centre and --centre-table: give one of them";
    } else if (c.format != "hdf5" && app.count("--output") > 0) {
        refusal = "--output applies to --format hdf5 only";
    } else if (c.format != "hdf5" && app.count("--compress") > 0) {
        refusal = "--compress applies to --format hdf5 only";
    }
    if (refusal != nullptr) {
        status = Refuse(refusal);
        return false;
    }
    std::string rings_problem;
    // Ring options are checked after the conflicts above, so a conflict is reported before a ring
    // problem.
    if (!CheckRingOptions(r.run.rings, rings_problem)) {
        status = Refuse(rings_problem);
        return false;
    }
    return true;
}

// The run's settings and records; false after the refusal.
bool SettleRun(const CLI::App& app, ReconCommandLine& c, int argc, char** argv, int& status)
{
    ReconRequest& r = c.request;
    ReconRun& run = r.run;
    run.version = kReconVersion;
    run.settings.arc_degrees = r.arc;
    run.settings.size = c.size;
    // Only "keep" keeps the outside pixels; "zero" is the only other value IsMember allows.
    run.settings.keep_outside = c.outside == "keep";
    if (!ParseFilterWindow(c.filter, run.settings.filter)) {
        status = Refuse("--filter takes ramp, shepp-logan, cosine or hann, not '" + c.filter + "'");
        return false;
    }
    // Its result is not tested: IsMember already limited the text to fast or direct.
    ParseReconMethod(c.method, run.settings.method);
    run.hdf5 = c.format == "hdf5";
    // An --output typed as an empty string is refused, not replaced by volume.h5.
    run.volume_name = app.count("--output") > 0 ? c.output_name : "volume.h5";
    if (run.volume_name.empty()) {
        status = Refuse("--output takes a file name");
        return false;
    }
    run.centres_name = "centres.csv";
    // run.bin is already settled here; for example 0.65 micrometres with --bin 4 is recorded as
    // 2.6 micrometres per binned pixel.
    run.pixel_size_um = c.pixel_size * run.bin;
    for (int k = 0; k < argc; ++k) {
        run.command_line += (k > 0 ? " " : "") + std::string(argv[k]);
    }
    run.check = r.options.check;
    // Resuming keeps whole files, and only the per-share parts of --split can be kept or remade
    // whole.
    if (r.options.resume && run.hdf5 && app.count("--split") == 0) {
        status = Refuse("--resume with --format hdf5 needs --split: a part volume.I-of-N.h5 is "
                        "what is kept or made again, whole; one file of the whole range is made "
                        "again whole");
        return false;
    }
    // Reads the edition, head and dark that SettleScan settled, for the outputs' record.
    run.sinograms = SinogramsMade(r.options);
    return true;
}

// --split: this task's share, and the names of its files; false after the refusal.
bool SettleSplit(const CLI::App& app, ReconCommandLine& c, int& status)
{
    if (c.split.empty() && app.count("--split") == 0) {
        return true;
    }
    ReconRequest& r = c.request;
    SplitTask task;
    std::string error;
    // "slurm" reads the job array of this process; any other text is parsed as I/N.
    const bool ok = c.split == "slurm" ? SplitFromSlurm(SlurmArrayEnvOfProcess(), task, error)
                                       : ParseSplit(c.split, task, error);
    if (!ok) {
        status = Refuse(error);
        return false;
    }
    if (app.count("--output") > 0) {
        status = Refuse("--split writes its share as volume.I-of-N.h5; --output applies to "
                        "sinorecon merge");
        return false;
    }
    // The share goes both to the engine, which picks the layers, and to the run, which names and
    // records the outputs.
    r.options.split_index = r.run.split_index = task.index;
    r.options.split_count = r.run.split_count = task.count;
    // For example, task 1 of 4 gives volume.1-of-4.h5 and centres.1-of-4.csv, and, unless --log
    // was typed, sinorecon-1-of-4.log; the merge joins parts named this way.
    const std::string share = Printf("%d-of-%d", task.index, task.count);
    r.run.volume_name = "volume." + share + ".h5";
    r.run.centres_name = "centres." + share + ".csv";
    if (app.count("--log") == 0) {
        r.options.log_name = "sinorecon-" + share + ".log";
    }
    return true;
}

// Where the files go: --log, --output-dir, --scan; false after the refusal.
bool SettleNames(const CLI::App& app, ReconCommandLine& c, int& status)
{
    BatchOptions& options = c.request.options;
    ReconRun& run = c.request.run;
    // Checked after SettleSplit, which may have filled in a per-share name; only an empty --log
    // reaches this refusal.
    if (options.log_name.empty()) {
        status = Refuse("--log takes a file name");
        return false;
    }
    if (app.count("--output-dir") > 0 && options.output_dir.empty()) {
        status = Refuse("--output-dir takes a directory");
        return false;
    }
    // Stored in the request for the later run; only names that were typed are rebased here, and
    // the null entries leave defaults to resolve in the scan.
    c.request.enter_scan = app.count("--scan") > 0;
    if (c.request.enter_scan) {
        NamesFromHere(options.output_dir, {app.count("--log") > 0 ? &options.log_name : nullptr,
                                           app.count("--output") > 0 ? &run.volume_name : nullptr});
    }
    // Its directory is checked with the run's own before anything is read
    // (the engine places it under --output-dir).
    if (run.hdf5) {
        options.other_outputs.emplace_back(run.volume_name, "--output");
    }
    return true;
}

// --centre and --centre-table into the run; false after the refusal, or
// after the table could not be read.
bool SettleCentre(const ReconCommandLine& c, ReconRun& run, int& status)
{
    // A non-empty table takes the place of --centre altogether.
    const std::string& table = c.request.centre_table;
    if (!table.empty()) {
        std::string error;
        // A table that cannot be read is a failed run, not a bad command line: the message has no
        // --help hint, and the status is kBatchFailed.
        if (!ReadFitColumn(table, run.table, error)) {
            std::fprintf(stderr, "sinorecon: %s\n", error.c_str());
            status = kBatchFailed;
            return false;
        }
        run.mode = CentreMode::kTable;
        run.centre_text = "the fit column of " + table;
        if (run.bin > 1) {
            // With --bin the table is converted to binned layers with BinnedTable, and centre_text
            // records that each layer's rows were averaged.
            run.table = BinnedTable(run.table, run.bin);
            run.centre_text += ", the mean of each layer's rows";
        }
        return true;
    }
    if (c.centre == "fit") {
        // The line mode leaves centre_text unset here.
        run.mode = CentreMode::kLine;
        return true;
    }
    if (c.centre == "refined") {
        run.mode = CentreMode::kRefined;
        run.centre_text = "each layer's refined estimate";
        return true;
    }
    // Any other text must be a real number; for example "1024.5" selects the fixed mode with that
    // centre in pixels.
    if (!ParseRealNumber(c.centre, run.fixed)) {
        status = Refuse("--centre takes fit, refined or a number of pixels, not '" + c.centre + "'");
        return false;
    }
    run.mode = CentreMode::kFixed;
    run.centre_text = "--centre " + c.centre;
    return true;
}

// FILE...: sinogram files, and none of the options of a run from the scan;
// false after the refusal.
bool SettleFiles(const CLI::App& app, const ReconRequest& r, int& status)
{
    for (const std::string& file : r.files) {
        // The error_code form does not throw; a path whose status cannot be read is not treated as
        // a directory.
        if (std::error_code ec; std::filesystem::is_directory(file, ec)) {
            status = Refuse(file + " is a directory; FILE takes sinogram files: to "
                                   "reconstruct the scan in it, give --scan " + file);
            return false;
        }
    }
    // These options only affect a run from the scan; count() sees only typed options, so their
    // defaults, such as the log name, never trip this.
    for (const char* scan_only : {"--edition", "--head", "--dark", "--blackarea", "--memory",
                                  "--split", "--log", "--check", "--resume", "--scan", "--bin"}) {
        if (app.count(scan_only) > 0) {
            status = Refuse(std::string(scan_only) + " applies to a run from the scan, not to "
                                                     "sinogram files");
            return false;
        }
    }
    return true;
}

}  // namespace

void AddReconOptions(CLI::App& app, ReconCommandLine& c)
{
    AddScanOptions(app, c);
    AddSliceOptions(app, c);
    AddRunOptions(app, c);
    // The subcommand's options fill c.merging; main tests c.merge->parsed() to run the merge
    // instead of a reconstruction.
    c.merge = app.add_subcommand(
        "merge", "Joins what the tasks of a split run left in this directory: the parts "
                 "volume.I-of-N.h5 into one volume whose slices are a virtual dataset over the "
                 "parts, and the tables rec/centres.I-of-N.csv into rec/centres.csv");
    c.merge->add_option("--output", c.merging.output, "the merged HDF5 file")
        ->capture_default_str();
    c.merge->add_flag("--sync", c.merging.sync, "flush the merged files to the disk before they "
                                                "take their names");
}

// Writes to stderr with the program's name and a pointer to --help, and returns kBatchBadOptions
// so that callers can return its result directly.
int Refuse(const std::string& message)
{
    std::fprintf(stderr, "sinorecon: %s\nRun with --help for more information.\n",
                 message.c_str());
    return kBatchBadOptions;
}

int SettleRequest(const CLI::App& app, ReconCommandLine& c, int argc, char** argv)
{
    ReconRequest& r = c.request;
    int status = kBatchDone;
    // The short circuit stops at the first helper that returns false, and that helper has already
    // set status and printed the reason.
    if (!SettleScan(app, c, status) || !SettleSliceOptions(app, c, status) ||
        !SettleRun(app, c, argc, argv, status) || !SettleSplit(app, c, status) ||
        !SettleNames(app, c, status) || !SettleCentre(c, r.run, status)) {
        return status;
    }
    // Only the table mode, which SettleCentre sets exactly when a table was named, registers the
    // table as an input.
    if (r.run.mode == CentreMode::kTable) {
        r.options.other_inputs.emplace_back(r.centre_table, "--centre-table " + r.centre_table);
    }
    // r.arc always holds a value, either its default or the typed one, so whether --arc was typed
    // has to be recorded separately.
    r.arc_given = app.count("--arc") > 0;
    // FILE runs still go through every check above; SettleFiles then refuses the options that only
    // a scan run uses.
    if (!r.files.empty() && !SettleFiles(app, r, status)) {
        return status;
    }
    return kBatchDone;
}
