/*
 * Reconstructs a list of sinogram files into one run output. ListItems gives each file one item or
 * more, with the layer taken from the name or from the listed HDF5 layers. Survey reads the first
 * item for the shape and checks that the layers are unique. The items are then sorted by layer,
 * and the centres are checked against a table or fitted to a line. Next the output is made, its
 * names are checked against the inputs and claimed under a lock, and the items are shared among
 * worker threads, each with its own row buffer. Any failed item abandons the whole run; otherwise
 * the run is finished and its files committed.
 */
#include "recon_files.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>

#include "batch_options.h"
#include "centre_estimate.h"
#include "batch_text.h"
#include "progress.h"
#include "recon_centres.h"
#include "run_inputs.h"
#include "run_lock.h"
#include "sinogram_reader.h"
#include "stop_cleanup.h"
#include "worker_pool.h"

namespace {

// One sinogram to reconstruct: a file, and its layer.
struct Item {
    std::string path;
    int read_layer = -1;  // --layer of the reader: an HDF5 file's layer; -1 otherwise
    // The layer that the slice is written as; -1 until Survey learns it from the file.
    int layer = -1;
};

bool IsHdf5(const std::string& path)
{
    // Matches only a name ending in .h5 or .hdf5, in lower case.
    return std::regex_search(path, std::regex(R"(\.(h5|hdf5)$)"));
}

// The items in order; false after printing why a file's layer is unknown.
bool ListItems(const FileRun& files, std::vector<Item>& items)
{
    // A name s<digits> with .sin, .tif or .tiff, at the start or after a slash; for example,
    // data/s0042.sin gives layer 42.
    const std::regex named(R"((^|/)s(\d+)\.(sin|tif|tiff)$)");
    for (const std::string& path : files.files) {
        std::smatch match;
        if (IsHdf5(path)) {
            // An HDF5 file with no layer list gives one item whose layer Survey reads from the
            // file; with a list, the same file gives one item for each listed layer.
            if (files.layers.empty()) {
                items.push_back({path, -1, -1});  // its one layer, numbered by the file
            }
            for (const int layer : files.layers) {
                items.push_back({path, layer, layer});
            }
        } else if (std::regex_search(path, match, named)) {
            items.push_back({path, -1, std::stoi(match[2].str())});
        } else {
            std::fprintf(stderr, "sinorecon: %s: the layer of a sinogram comes from its name, "
                                 "s%%04d.sin or s%%04d.tif; rename it\n", path.c_str());
            return false;
        }
    }
    return true;
}

bool Read(const Item& item, std::vector<double>& rows, SinogramGeometry& geometry,
          RunInputs* inputs, std::string& error)
{
    SinogramReadOptions options;
    options.layer = item.read_layer;
    options.inputs = inputs;
    return ReadSinogram(item.path, options, rows, geometry, error);
}

// The first item's geometry and layer, every file's inputs, the layers
// unique; false after printing why not.
bool Survey(std::vector<Item>& items, SinogramGeometry& first, RunInputs& inputs)
{
    std::vector<double> rows;
    std::string error;
    for (size_t i = 0; i < items.size(); ++i) {
        Item& item = items[i];
        SinogramGeometry geometry;
        // The first is read whole for its shape; the others only recorded,
        // their shape is checked as they are read.
        if (i == 0 || item.layer < 0) {
            if (!Read(item, rows, geometry, &inputs, error)) {
                std::fprintf(stderr, "sinorecon: %s\n", error.c_str());
                return false;
            }
            // Only an HDF5 file read without --layers gets its layer here, from the geometry the
            // reader returns.
            if (item.layer < 0) {
                item.layer = geometry.layer;
            }
            if (i == 0) {
                first = geometry;
            }
        } else {
            // Files that are not read are still recorded as inputs, so the outputs can be checked
            // against every file of the run.
            inputs.Add(item.path, "the sinogram " + item.path);
        }
        if (item.layer < 0) {
            std::fprintf(stderr, "sinorecon: %s does not say its layer; give --layers\n",
                         item.path.c_str());
            return false;
        }
        // Each item is compared with every earlier one, so any repeated layer, even from different
        // files, stops the run.
        for (size_t j = 0; j < i; ++j) {
            if (items[j].layer == item.layer) {
                std::fprintf(stderr, "sinorecon: %s and %s are both layer %d\n",
                             items[j].path.c_str(), item.path.c_str(), item.layer);
                return false;
            }
        }
    }
    return true;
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
    std::vector<double> values;
    for (const int index : FitLayers(0, static_cast<int>(items.size()) - 1, 1)) {
        const Item& item = items[static_cast<size_t>(index)];
        SinogramGeometry geometry;
        if (!Read(item, values, geometry, nullptr, error)) {
            std::fprintf(stderr, "sinorecon: %s\n", error.c_str());
            return false;
        }
        if (geometry.width != shape.width || geometry.shots != shape.shots) {
            std::fprintf(stderr, "sinorecon: %s holds %d x %d values, not %d x %d as %s\n",
                         item.path.c_str(), geometry.shots, geometry.width, shape.shots,
                         shape.width, items[0].path.c_str());
            return false;
        }
        const CentreEstimate estimate = finder.Find(values.data());
        sample.layers.push_back({item.layer, estimate.centre, estimate.confidence});
    }
    // The sort makes front() and back() the lowest and highest sampled layers, whatever order
    // FitLayers returned.
    std::sort(sample.layers.begin(), sample.layers.end(),
              [](const LayerCentre& a, const LayerCentre& b) { return a.layer < b.layer; });
    SettleLine(sample, sample.layers.front().layer, sample.layers.back().layer, run, rows);
    return true;
}

// One item through the output: read, reconstructed, written.
bool Reconstruct(const Item& item, const SinogramGeometry& shape, RunOutput& output,
                 std::vector<double>& rows, std::string& problem)
{
    SinogramGeometry geometry;
    if (!Read(item, rows, geometry, nullptr, problem)) {
        return false;
    }
    if (geometry.width != shape.width || geometry.shots != shape.shots) {
        problem = Printf("%s holds %d x %d values, not %d x %d as the first file", item.path.c_str(),
                         geometry.shots, geometry.width, shape.shots, shape.width);
        return false;
    }
    std::unique_ptr<LayerOutput> layer = output.OpenLayer(item.layer, shape.width, shape.shots, problem);
    // A reconstruction has no summary values, so the layer's summary carries zeros.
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
    std::vector<Item> items;
    SinogramGeometry shape;
    RunInputs inputs;
    if (!ListItems(files, items) || !Survey(items, shape, inputs)) {
        return kBatchFailed;
    }
    // The sort comes after Survey, so the shape is that of the first file listed, not that of the
    // lowest layer.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.layer < b.layer; });
    std::vector<int> layers;
    for (const Item& item : items) {
        // In table mode, a layer missing from the table is refused as bad options before any
        // output is made.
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
    RunFiles written(files.sync);
    StopCleanup stop(written.temporaries);  // before any thread
    const ReconTally* tally = nullptr;
    std::string problem;
    std::unique_ptr<RunOutput> output =
        MakeReconOutput(run, shape.width, shape.shots, layers, written, tally, problem);
    if (!output) {
        return Fail(problem, kBatchBadOptions);
    }
    // The run-wide names and every layer's names are all checked against the inputs before
    // anything is claimed or written.
    std::vector<OutputName> names = output->RunNames();
    for (const int layer : layers) {
        for (const OutputName& name : output->LayerNames(layer)) {
            names.push_back(name);
        }
    }
    if (!CheckOutputs(names, inputs, problem)) {
        return Fail(problem, kBatchBadOptions);
    }
    // Only the run-wide final names are claimed under the lock; per-layer names are not.
    RunLock lock(written.temporaries);
    std::vector<std::string> claimed;
    for (const OutputName& name : output->RunNames()) {
        claimed.push_back(name.final_name);
    }
    RunClaim claim;
    claim.program = "sinorecon";
    // The output starts only after the claim succeeds; a failure of either returns with nothing
    // committed.
    if (!ClaimOutputs(lock, "sinorecon", claimed, claim, problem) || !output->Start(problem)) {
        return Fail(problem, kBatchFailed);
    }
    const Clock::time_point start = Clock::now();
    const int jobs = files.jobs > 0 ? files.jobs : DefaultJobs();
    // There is one row buffer per worker, indexed by worker, and one problem slot per item, so no
    // two tasks write the same slot.
    std::vector<std::vector<double>> rows(static_cast<size_t>(jobs));
    std::vector<std::string> problems(items.size());
    SharedWork work(jobs, static_cast<int>(items.size()), [&](int i, int worker) {
        return Reconstruct(items[static_cast<size_t>(i)], shape, *output,
                           rows[static_cast<size_t>(worker)], problems[static_cast<size_t>(i)]);
    });
    const bool done = work.Wait([] { return true; });
    if (!done) {
        output->AbandonRun();
        // The first reason in layer order is reported; when no item left one, a general message is
        // used.
        for (const std::string& p : problems) {
            if (!p.empty()) {
                return Fail(p, kBatchFailed);
            }
        }
        return Fail("a slice could not be made", kBatchFailed);
    }
    // The output finishes before the files are committed, and a failure of either abandons the
    // run.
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
