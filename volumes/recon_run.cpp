#include "volumes/recon_run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/batch_files.h"
#include "engine/batch_scan.h"
#include "engine/batch_text.h"
#include "engine/layer_batch.h"
#include "engine/run_directory.h"
#include "safety/output_directory.h"
#include "volumes/recon_centres.h"
#include "volumes/recon_files.h"

namespace {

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

// The first pass over the scan and its layers: what it samples, and the
// scan with its layers.
struct FirstPass {
    BatchOptions options;
    BatchScan scan;
};

// The first pass: the refined centre of each layer of FitLayers.
int SampleCentres(const FirstPass& pass, double arc, CentreSample& sample)
{
    const int status = RunLayerBatch(pass.options, pass.scan, Sampler(arc, sample, true));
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
void SettleLeastMemory(BatchOptions& options, const BatchScan& scan, FirstPass& pass,
                       double arc, const ReconRun& run)
{
    ReconRun quiet_run = run;
    quiet_run.check = true;  // makes no folder
    const MakeOutput quiet_make = [&quiet_run](const BatchScan& s, const RunStages& stages,
                                               RunFiles& files) -> std::unique_ptr<RunOutput> {
        const ReconTally* tally = nullptr;
        std::string error;
        return MakeReconOutput(quiet_run, s, stages, files, tally, error);
    };
    BatchOptions later = options;
    later.held_later = kFirstPassHeld;
    long long run_least = 0;
    long long pass_least = 0;
    CentreSample unused;
    if (LeastBatchMemory(pass.options, pass.scan, Sampler(arc, unused, false),
                         pass_least) == kBatchDone &&
        LeastBatchMemory(later, scan, quiet_make, run_least) == kBatchDone) {
        // In whole MiB, as the refusal names it: what the process holds at
        // the plans varies by some KiB from run to run, and from its check.
        constexpr long long kMiB = 1LL << 20;
        options.least_memory = (std::max(run_least, pass_least) + kMiB - 1) / kMiB * kMiB;
        pass.options.least_memory = options.least_memory;
    }
}

// Before the first pass, for the run and its check alike: a directory the
// run cannot write in (a read-only scan without --output-dir) is refused,
// so that a job script that checks first queues no task sure to fail. An
// --output-dir that is no directory the engine refuses for both.
bool DirectoriesWritable(const BatchOptions& options)
{
    DirectoryRefusal refusal;
    if (CheckOutputDirectories(OutputDirectories(UnderOutputDir(options)), refusal) ||
        refusal.bad_option) {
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

// --centre fit: the first pass over the layers of FitLayers, and the line
// through their centres into `run` (for a check, the words of it).
int FitCentreLine(BatchOptions& options, const BatchScan& scan, double arc, ReconRun& run,
                  std::vector<CentreRow>& rows)
{
    FirstPass pass{FirstPassOptions(options, scan), {}};
    if (const int status = ScanOfLayers(pass.options, scan, pass.scan); status != kBatchDone) {
        return status;
    }
    SettleLeastMemory(options, scan, pass, arc, run);
    CentreSample sample;
    if (const int status = SampleCentres(pass, arc, sample); status != kBatchDone) {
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
    return kBatchDone;
}

// The run from the scan in the current directory, which is opened once:
// the first pass and the run take their layers of the same scan.
int RunFromScan(ReconRequest& r)
{
    BatchOptions& options = r.options;
    ReconRun& run = r.run;
    // Both passes clean each sinogram in the engine's chain, before its
    // centre and its slice.
    options.stages.rings = run.rings;
    // Quiet: the run says the scan's counts when it starts.
    BatchOptions quiet = options;
    quiet.quiet = true;
    BatchScan scan;
    if (const int opened = OpenBatchScan(quiet, scan); opened != kBatchDone) {
        return opened;
    }
    if (run.mode == CentreMode::kTable && !TableHoldsLayers(run, scan, r.centre_table)) {
        return kBatchBadOptions;
    }
    if (!DirectoriesWritable(options)) {
        return kBatchFailed;
    }
    std::vector<CentreRow> rows;
    if (run.mode == CentreMode::kLine) {
        if (const int status = FitCentreLine(options, scan, r.arc, run, rows);
            status != kBatchDone) {
            return status;
        }
    }
    const ReconTally* tally = nullptr;
    const MakeOutput make = [&](const BatchScan& s, const RunStages& stages,
                                RunFiles& files) -> std::unique_ptr<RunOutput> {
        std::string error;
        auto output = MakeReconOutput(run, s, stages, files, tally, error);
        if (!output) {
            std::fprintf(stderr, "sinorecon: %s\n", error.c_str());
        }
        return output;
    };
    const int status = RunLayerBatch(options, scan, make);
    if (status == kBatchDone && run.mode == CentreMode::kLine) {
        PrintLeftOut(run, rows);
    }
    return status;
}

// FILE...: the sinograms given, not the scan.
int RunFromFiles(ReconRequest& r)
{
    const BatchOptions& options = r.options;
    r.run.files = true;
    FileRun file_run;
    file_run.files = r.files;
    file_run.jobs = options.jobs;
    file_run.quiet = options.quiet;
    file_run.sync = options.sync;
    file_run.arc = r.arc_given ? r.arc : 0;
    file_run.output_dir = options.output_dir;
    file_run.other_inputs = options.other_inputs;
    file_run.all_layers = options.all_layers;
    file_run.first_layer = options.first_layer;
    file_run.last_layer = options.last_layer;
    file_run.layer_step = options.layer_step;
    if (const int status = MakeRunDirectory("sinorecon", options); status != kBatchDone) {
        return status;
    }
    return ReconstructFiles(file_run, r.run);
}

}  // namespace

int RunReconRequest(ReconRequest& request)
{
    if (!request.files.empty()) {
        return RunFromFiles(request);
    }
    int status = kBatchDone;
    if ((request.enter_scan && (status = EnterScan("sinorecon", request.scan)) != kBatchDone) ||
        (status = MakeRunDirectory("sinorecon", request.options)) != kBatchDone) {
        return status;
    }
    return RunFromScan(request);
}
