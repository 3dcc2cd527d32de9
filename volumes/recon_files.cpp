#include "volumes/recon_files.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <unordered_map>

#include "engine/batch_options.h"
#include "recon/centre_estimate.h"
#include "imageio/hdf5_sinogram_reader.h"
#include "engine/batch_text.h"
#include "safety/output_directory.h"
#include "engine/progress.h"
#include "engine/run_stages.h"
#include "volumes/recon_centres.h"
#include "safety/run_inputs.h"
#include "safety/run_lock.h"
#include "imageio/sinogram_input.h"
#include "safety/stop_cleanup.h"
#include "engine/worker_pool.h"

namespace {

// One sinogram to reconstruct: a file, and its layer.
struct Item {
    std::string path;
    int read_layer = -1;  // --layer of the reader: an HDF5 file's layer; -1 otherwise
    int layer = -1;
};

int Refuse(const std::string& problem)
{
    std::fprintf(stderr, "sinorecon: %s\n", problem.c_str());
    return kBatchBadOptions;
}

bool IsHdf5(const std::string& path)
{
    return std::regex_search(path, std::regex(R"(\.(h5|hdf5)$)"));
}

// The layers of --layers in the HDF5 file `path`, in order: every one must
// be in the file, which is checked in one walk over the file's layers (never
// over the request, which may name far more). kBatchDone, or the status
// after printing why not.
int FileLayers(const FileRun& files, const std::string& path, std::vector<int>& layers)
{
    std::vector<int> numbers;
    long long count = 0;
    std::string error;
    if (!ReadHdf5SinogramLayers(path, numbers, count, error)) {
        std::fprintf(stderr, "sinorecon: %s\n", error.c_str());
        return kBatchFailed;
    }
    std::vector<int> held = numbers;
    std::sort(held.begin(), held.end());
    // Each layer found uses up one of the file's, so the walk ends within
    // as many steps as the file has layers.
    size_t at = 0;
    for (long long layer = files.first_layer; layer <= files.last_layer;
         layer += files.layer_step) {
        if (numbers.empty()) {
            if (layer >= count) {
                return Refuse(Hdf5NoLayer(path, numbers, count, static_cast<int>(layer)));
            }
        } else {
            while (at < held.size() && held[at] < layer) {
                ++at;
            }
            if (at == held.size() || held[at] != layer) {
                return Refuse(Hdf5NoLayer(path, numbers, count, static_cast<int>(layer)));
            }
            ++at;
        }
        layers.push_back(static_cast<int>(layer));
    }
    return kBatchDone;
}

// The items in order; kBatchDone, or the status after printing why a file's
// layer is unknown or not in it.
int ListItems(const FileRun& files, std::vector<Item>& items)
{
    const std::regex named(R"((^|/)s(\d+)\.(sin|tif|tiff)$)");
    for (const std::string& path : files.files) {
        std::smatch match;
        if (IsHdf5(path)) {
            if (files.all_layers) {
                items.push_back({path, -1, -1});  // its one layer, numbered by the file
                continue;
            }
            std::vector<int> layers;
            if (const int status = FileLayers(files, path, layers); status != kBatchDone) {
                return status;
            }
            for (const int layer : layers) {
                items.push_back({path, layer, layer});
            }
        } else if (std::regex_search(path, match, named)) {
            items.push_back({path, -1, std::stoi(match[2].str())});
        } else {
            std::fprintf(stderr, "sinorecon: %s: the layer of a sinogram comes from its name, "
                                 "s%%04d.sin or s%%04d.tif; rename it\n", path.c_str());
            return kBatchFailed;
        }
    }
    return kBatchDone;
}

// The item's rows; the arc its file records must be `arc` (0: any, which
// `arc` then receives).
SinogramInputFault ReadFault(const Item& item, double& arc, SinogramInput& input,
                             std::string& error)
{
    SinogramInputOptions options;
    options.layer = item.read_layer;
    options.layer_choice = "--layers L";
    options.arc_degrees = arc;
    const SinogramInputFault fault = LoadSinogramInput(item.path, options, input, error);
    if (fault == SinogramInputFault::kNone) {
        arc = input.arc_degrees;
    }
    return fault;
}

bool Read(const Item& item, double& arc, SinogramInput& input, std::string& error)
{
    return ReadFault(item, arc, input, error) == SinogramInputFault::kNone;
}

// The first item's geometry and layer, every file's inputs, the layers
// unique; kBatchDone, or the status after printing why not (an --arc or a
// layer the file contradicts is a bad option).
int Survey(std::vector<Item>& items, SinogramGeometry& first, double& arc, RunInputs& inputs)
{
    std::string error;
    std::unordered_map<int, size_t> first_of;
    for (size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        // The first is read whole for its shape and arc; the others only
        // recorded, their shape is checked as they are read.
        if (i == 0 || item.layer < 0) {
            SinogramInput input;
            const SinogramInputFault fault = ReadFault(item, arc, input, error);
            if (fault != SinogramInputFault::kNone) {
                std::fprintf(stderr, "sinorecon: %s\n", error.c_str());
                return fault == SinogramInputFault::kOption ? kBatchBadOptions : kBatchFailed;
            }
            if (i == 0) {
                inputs = input.inputs;  // the sinogram and its summary
            } else {
                inputs.Add(item.path, "the sinogram " + item.path);
            }
            const SinogramGeometry& geometry = input.geometry;
            if (item.layer < 0) {
                item.layer = geometry.layer;
            }
            if (i == 0) {
                first = geometry;
            }
        } else {
            inputs.Add(item.path, "the sinogram " + item.path);
        }
        if (item.layer < 0) {
            std::fprintf(stderr, "sinorecon: %s does not say its layer; give --layers\n",
                         item.path.c_str());
            return kBatchFailed;
        }
        // The first item of each layer, so that many layers are checked at once.
        const auto [earlier, added] = first_of.emplace(item.layer, i);
        if (!added) {
            std::fprintf(stderr, "sinorecon: %s and %s are both layer %d\n",
                         items[earlier->second].path.c_str(), item.path.c_str(), item.layer);
            return kBatchFailed;
        }
    }
    return kBatchDone;
}

// The refined centres of spread items, and the line through them.
bool FitLine(const std::vector<Item>& items, const SinogramGeometry& shape, ReconRun& run,
             std::vector<CentreRow>& rows)
{
    std::string error;
    CentreFinder finder;
    if (!finder.Prepare(shape.width, shape.shots, run.settings.arc_degrees,
                        DefaultCentreRange(shape.width), error)) {
        std::fprintf(stderr, "sinorecon: --centre fit: %s\n", error.c_str());
        return false;
    }
    CentreSample sample;
    SinogramInput input;
    for (const int index : FitLayers(0, static_cast<int>(items.size()) - 1, 1)) {
        const Item& item = items[static_cast<size_t>(index)];
        double arc = run.settings.arc_degrees;
        if (!Read(item, arc, input, error)) {
            std::fprintf(stderr, "sinorecon: %s\n", error.c_str());
            return false;
        }
        const SinogramGeometry& geometry = input.geometry;
        if (geometry.width != shape.width || geometry.shots != shape.shots) {
            std::fprintf(stderr, "sinorecon: %s holds %d x %d values, not %d x %d as %s\n",
                         item.path.c_str(), geometry.shots, geometry.width, shape.shots,
                         shape.width, items[0].path.c_str());
            return false;
        }
        const CentreEstimate estimate = finder.Find(input.rows.data());
        sample.layers.push_back({item.layer, estimate.centre, estimate.confidence});
    }
    std::sort(sample.layers.begin(), sample.layers.end(),
              [](const LayerCentre& a, const LayerCentre& b) { return a.layer < b.layer; });
    SettleLine(sample, sample.layers.front().layer, sample.layers.back().layer, run, rows);
    return true;
}

// What one job holds from item to item: the sinogram read, and the
// scratch of the chain's stages.
struct ItemWork {
    SinogramInput input;
    StagesWork stages;
};

// One item through the chain's stages and the output: read, cleaned,
// reconstructed, written.
bool Reconstruct(const Item& item, const SinogramGeometry& shape, double arc,
                 const RunStages& stages, RunOutput& output, ItemWork& work, std::string& problem)
{
    SinogramInput& input = work.input;
    if (!Read(item, arc, input, problem)) {
        return false;
    }
    const SinogramGeometry& geometry = input.geometry;
    std::vector<double>& rows = input.rows;
    if (geometry.width != shape.width || geometry.shots != shape.shots) {
        problem = Printf("%s holds %d x %d values, not %d x %d as the first file", item.path.c_str(),
                         geometry.shots, geometry.width, shape.shots, shape.width);
        return false;
    }
    if (!ApplyStages(stages, item.layer, rows.data(), shape.width, shape.shots, work.stages,
                     problem)) {
        return false;
    }
    std::unique_ptr<LayerOutput> layer = output.OpenLayer(item.layer, shape.width, shape.shots, problem);
    if (!layer || !layer->WriteRows(rows.data(), shape.shots, problem) ||
        !layer->Finish({item.layer, 0, 0, 0}, problem)) {
        if (layer) {
            layer->Abandon();
        }
        return false;
    }
    return true;
}

int Fail(const std::string& problem, int status)
{
    std::fprintf(stderr, "sinorecon: %s\n", problem.c_str());
    return status;
}

}  // namespace

int ReconstructFiles(const FileRun& files, ReconRun& run)
{
    if (!files.output_dir.empty()) {
        DirectoryRefusal refusal;
        if (!CheckOutputDirectories({{files.output_dir, kOutputDirOption, true}}, refusal)) {
            return Fail(refusal.message, refusal.bad_option ? kBatchBadOptions : kBatchFailed);
        }
    }
    std::vector<Item> items;
    SinogramGeometry shape;
    RunInputs inputs;
    double arc = files.arc;
    if (const int status = ListItems(files, items); status != kBatchDone) {
        return status;
    }
    if (const int status = Survey(items, shape, arc, inputs); status != kBatchDone) {
        return status;
    }
    for (const auto& [path, role] : files.other_inputs) {
        inputs.Add(path, role);
    }
    // The arc the files record wins over the default.
    run.settings.arc_degrees = arc;
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.layer < b.layer; });
    std::vector<int> layers;
    for (const Item& item : items) {
        if (run.mode == CentreMode::kTable && run.table.count(item.layer) == 0) {
            return Fail(Printf("the centre table has no fit for layer %d (%s)", item.layer,
                               item.path.c_str()), kBatchBadOptions);
        }
        layers.push_back(item.layer);
    }
    std::vector<CentreRow> sampled;
    if (run.mode == CentreMode::kLine && !FitLine(items, shape, run, sampled)) {
        return kBatchFailed;
    }
    RunFiles written(files.sync, files.output_dir);
    StopCleanup stop(written.temporaries);  // before any thread
    const ReconTally* tally = nullptr;
    std::string problem;
    const RunStages stages = MakeStages(StageOptions{run.rings});
    std::unique_ptr<RunOutput> output =
        MakeReconOutput(run, shape.width, shape.shots, layers, stages, written, tally, problem);
    if (!output) {
        return Fail(problem, kBatchBadOptions);
    }
    std::vector<OutputName> names = output->RunNames();
    for (const int layer : layers) {
        for (const OutputName& name : output->LayerNames(layer)) {
            names.push_back(name);
        }
    }
    if (!CheckOutputs(names, inputs, problem)) {
        return Fail(problem, kBatchBadOptions);
    }
    RunLock lock(written.temporaries);
    std::vector<std::string> claimed;
    for (const OutputName& name : output->RunNames()) {
        claimed.push_back(name.final_name);
    }
    RunClaim claim;
    claim.program = "sinorecon";
    if (!ClaimOutputs(lock, "sinorecon", claimed, claim, problem) || !output->Start(problem)) {
        return Fail(problem, kBatchFailed);
    }
    const Clock::time_point start = Clock::now();
    const int jobs = files.jobs > 0 ? files.jobs : DefaultJobs();
    std::vector<ItemWork> work_of(static_cast<size_t>(jobs));
    std::vector<std::string> problems(items.size());
    SharedWork work(jobs, static_cast<int>(items.size()), [&](int i, int worker) {
        return Reconstruct(items[static_cast<size_t>(i)], shape, arc, stages, *output,
                           work_of[static_cast<size_t>(worker)], problems[static_cast<size_t>(i)]);
    });
    const bool done = work.Wait([] { return true; });
    if (!done) {
        output->AbandonRun();
        for (const std::string& p : problems) {
            if (!p.empty()) {
                return Fail(p, kBatchFailed);
            }
        }
        return Fail("a slice could not be made", kBatchFailed);
    }
    if (!output->FinishRun(problem) || !written.at_end.Commit(problem)) {
        output->AbandonRun();
        return Fail(problem, kBatchFailed);
    }
    if (run.mode == CentreMode::kLine) {
        PrintLeftOut(run, sampled);
    }
    if (!files.quiet) {
        std::fprintf(stderr, "sinorecon: %zu slices (layers %s) made in %.2f s\n", items.size(),
                     RangeList(layers).c_str(), SecondsSince(start));
    }
    return kBatchDone;
}
