/*
 * Turns each layer's sinogram into a reconstructed slice for sinorecon, and also provides the
 * first pass of --centre fit. The batch engine drives ReconOutput: Start opens the volume part or
 * registers the centre table's part; OpenLayer hands out a ReconLayer holding a SliceWorker from a
 * pool; WriteRows copies rows into it; and Finish calls MakeSlice, which picks the centre,
 * reconstructs the slice, writes it as a TIFF or into the HDF5 volume, and records the centre in
 * the shared tally. FinishRun completes the volume or writes the table from the tally, and each
 * ReconLayer returns its worker to the pool when destroyed. CentreSampler and SampleLayer instead
 * only gather refined centres into a CentreSample.
 */
#include "volumes/recon_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "engine/batch_text.h"
#include "engine/centre_csv.h"
#include "recon/centre_estimate.h"
#include "safety/file_failure.h"
#include "safety/output_directory.h"
#include "imageio/hdf5_volume.h"
#include "recon/layer_centre.h"
#include "volumes/recon_resume.h"
#include "core/resources.h"
#include "recon/sinogram_bin.h"
#include "imageio/tiff_writer.h"

namespace {

// What one job holds from layer to layer: the sinogram's copy, the slice,
// the reconstruction's scratch and, for refined centres, a finder.
struct SliceWorker {
    // Cleared and reserved for each layer by OpenLayer; it must hold exactly width x shots values
    // before Finish.
    std::vector<double> rows;
    // size x size floats, resized for each slice.
    std::vector<float> slice;
    // Made on the first slice this worker reconstructs and reused after that.
    std::unique_ptr<ReconWorkspace> workspace;
    // Made only for --centre refined, by PrepareFinder.
    std::unique_ptr<CentreFinder> finder;
};

// A free list of workers; FFTW's double-precision planner (the finder's)
// runs under its lock, on one thread at a time.
class WorkerPool {
public:
    // A new worker is made only when none is free, so the number of workers grows to the number of
    // layers open at once. A reused worker keeps its buffers, workspace and finder.
    std::unique_ptr<SliceWorker> Take()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (free_.empty()) {
            return std::make_unique<SliceWorker>();
        }
        std::unique_ptr<SliceWorker> w = std::move(free_.back());
        free_.pop_back();
        return w;
    }
    // A null worker is ignored.
    void Give(std::unique_ptr<SliceWorker> worker)
    {
        if (worker) {
            std::lock_guard<std::mutex> guard(mutex_);
            free_.push_back(std::move(worker));
        }
    }
    // Makes `worker`'s finder under the pool's lock; false with `error`.
    bool PrepareFinder(SliceWorker& worker, int width, int shots, double arc, std::string& error)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A worker that has already been prepared is left as it is, so each worker's finder is
        // planned only once.
        if (worker.finder) {
            return true;
        }
        auto finder = std::make_unique<CentreFinder>();
        // On failure `worker.finder` stays null, so the next layer with this worker tries again.
        if (!finder->Prepare(width, shots, arc, DefaultCentreRange(width), error)) {
            return false;
        }
        worker.finder = std::move(finder);
        return true;
    }
    ~WorkerPool()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        free_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<SliceWorker>> free_;
};

// Takes a layer's rows into a worker's copy.
bool CopyRows(std::vector<double>& copy, size_t expected, int layer, const double* rows,
              size_t values, std::string& error)
{
    // The check compares against the room left rather than adding to copy.size(), so the sum
    // cannot overflow. Example: expected 1000, holding 800, 300 more gives 300 > 200, which is
    // refused. `copy` never exceeds `expected`, because only rows that fit are inserted.
    if (values > expected - copy.size()) {
        error = Printf("layer %d: more sinogram rows than its shots", layer);
        return false;
    }
    copy.insert(copy.end(), rows, rows + values);
    return true;
}

std::string PixelSizeText(double um)
{
    // Example: 6.5 gives "6.5 um"; 0 or a negative value gives "not given".
    return um > 0 ? Printf("%g um", um) : std::string("not given");
}

// Stored as text in the volume's description. Example: with N = 5, N/2 rounds down to 2, so pixel
// (0, 0) lies at x = -2, y = -2.
const char* kPixels =
    "pixel (ix, iy) of the N x N slice at x = ix - N/2, y = iy - N/2 pixels from the axis "
    "(N/2 rounded down); projection k, at k * arc / shots degrees, sees it at detector "
    "position centre + x cos + y sin";
const char* kValues = "attenuation per detector pixel; 0 outside the circle every projection "
                      "covers unless --outside keep";

// Whether `centre`, in columns of the detector's row, lies on the row that
// the binned row of `width` pixels covers (--bin groups of whole columns).
bool CentreOnFullRow(const ReconRun& run, double centre, int width, const std::string& from,
                     std::string& error)
{
    // Centres are kept in full-row columns, so the binned width is scaled back before checking.
    // Example: width 512 with --bin 4 is checked against 2048 columns; a bin of 0 or 1 leaves the
    // width as it is.
    return CentreOnRow(centre, width * std::max(run.bin, 1), from, error);
}

class ReconOutput;

// One layer of a ReconOutput run: it owns a worker from the pool for its lifetime, and nothing is
// written until Finish.
class ReconLayer : public LayerOutput {
public:
    ReconLayer(ReconOutput& run, std::unique_ptr<SliceWorker> worker, int layer);
    ~ReconLayer() override;
    bool WriteRows(const double* rows, int count, std::string& error) override;
    std::string FileName() const override;
    // Slices add nothing to a summary, so this is always the empty member.
    const std::string& SummaryPart() const override { return no_summary_; }
    bool Finish(const LayerSummary& summary, std::string& error) override;
    // Nothing to undo: the slice is written only by Finish, and the worker goes back to the pool
    // in the destructor.
    void Abandon() override {}

private:
    ReconOutput& run_;
    std::unique_ptr<SliceWorker> worker_;
    int layer_;
    std::string no_summary_;
};

// Handles the whole run: it holds the plan, the worker pool, the volume file and the tally of
// centres shared by the layers' jobs.
class ReconOutput : public RunOutput {
public:
    ReconOutput(const ReconRun& run, std::vector<int> layers, RunFiles& files,
                std::unique_ptr<ReconPlan> plan)
        : run_(run), files_(files), plan_(std::move(plan)), layers_(std::move(layers))
    {
    }

    // With --resume keeping a complete volume, nothing is created. Otherwise the volume part is
    // registered for the run's final commit and then created.
    bool Start(std::string& error) override
    {
        if (run_.hdf5) {
            if (keep_file_) {
                return true;
            }
            part_ = files_.at_end.Add(run_.volume_name);
            return volume_.Create(part_, VolumeInfo(), error);
        }
        // For TIFF slices, only the table's part is registered here; WriteCentres fills it in
        // FinishRun.
        const std::string table = run_.directory + "/" + run_.centres_name;
        part_ = files_.at_end.Add(table, table + kPartSuffix);
        return true;
    }

    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int shots,
                                           std::string& error) override
    {
        // Every layer must match the shape the plan was made for; the reconstruction's workspace
        // assumes it.
        if (width != plan_->settings.width || shots != plan_->settings.shots) {
            error = Printf("layer %d: %d x %d values, not the plan's %d x %d", layer, width, shots,
                           plan_->settings.width, plan_->settings.shots);
            return nullptr;
        }
        std::unique_ptr<SliceWorker> worker = pool_.Take();
        // A reused worker still holds the previous layer's rows, so they are cleared before this
        // layer's rows are copied in.
        worker->rows.clear();
        worker->rows.reserve(Values());
        return std::make_unique<ReconLayer>(*this, std::move(worker), layer);
    }

    bool FinishRun(std::string& error) override
    {
        // A kept volume is already complete; otherwise Complete finishes the part written slice by
        // slice.
        if (run_.hdf5) {
            return keep_file_ || volume_.Complete(error);
        }
        return WriteCentres(error);
    }
    // Only the volume has anything to discard here; TIFF slices are committed one by one as they
    // are written.
    void AbandonRun() override { volume_.Abandon(); }

    // The HDF5 volume holds every slice, so layers add no files of their own; each TIFF layer adds
    // one slice with its ".part" temporary.
    std::vector<OutputName> LayerNames(int layer) const override
    {
        if (run_.hdf5) {
            return {};
        }
        const std::string name = SliceName(run_.directory, layer);
        return {{name, name + kPartSuffix, "the slice"}};
    }
    std::vector<OutputName> RunNames() const override
    {
        if (run_.hdf5) {
            return {{run_.volume_name, HiddenPartName(run_.volume_name), "the volume file"}};
        }
        const std::string table = run_.directory + "/" + run_.centres_name;
        return {{table, table + kPartSuffix, "the centre table"}};
    }
    // Memory per open layer: the double rows, the float slice, the workspace and 1 MiB more.
    // Example: width 2048, 1800 shots and size 2048 give 29,491,200 bytes of rows plus 16,777,216
    // for the slice.
    long long LayerBytes(int width, int shots) const override
    {
        const long long rows = 8LL * width * shots;
        const long long n = plan_->settings.size;
        long long bytes = rows + 4 * n * n +
                          static_cast<long long>(ReconWorkspaceBytes(*plan_, 1)) + (1LL << 20);
        if (run_.mode == CentreMode::kRefined) {
            bytes += 4 * rows;  // the finder's spectrum, as the centre table counts it
        }
        if (run_.hdf5) {
            bytes += Hdf5VolumeFile::SliceBytes(static_cast<int>(n), run_.compress);
        }
        return bytes;
    }
    long long RunBytes() const override
    {
        // The HDF5 library's own memory, counted once for the run.
        return run_.hdf5 ? Hdf5VolumeFile::kLibraryBytes : 0;
    }
    std::string WholeFile() const override
    {
        return run_.hdf5 ? run_.volume_name : std::string();
    }
    void KeepEarlierFile() override { keep_file_ = true; }
    // The centres are compared only when every layer's centre is known before its sinogram is
    // made; with any refined layer, or any layer the table lacks, VolumeKept gets no centres.
    bool EarlierRunComplete() override
    {
        std::vector<double> centres;
        for (const int layer : layers_) {
            double centre = 0;
            if (!KnownCentre(layer, centre)) {
                return VolumeKept(run_.volume_name, VolumeInfo(), nullptr);
            }
            centres.push_back(centre);
        }
        return VolumeKept(run_.volume_name, VolumeInfo(), &centres);
    }
    // The description and the known centre go to SliceKept. On success the centre that SliceKept
    // found is kept, so that KeepLayer can put it in the table.
    bool EarlierLayerComplete(int layer) override
    {
        double centre = 0;
        const bool known = KnownCentre(layer, centre);
        double found = 0;
        if (!SliceKept(SliceName(run_.directory, layer), plan_->settings.size,
                       Description(layer, centre), known, found)) {
            return false;
        }
        kept_centres_[layer] = found;
        return true;
    }
    // The tally takes the kept centre, so that WriteCentres lists kept layers as well as remade
    // ones.
    bool KeepLayer(int layer, std::string& error) override
    {
        if (run_.hdf5) {
            return true;  // the part is kept whole, with its centres
        }
        // Read only: the map was filled before the run.
        const auto kept = kept_centres_.find(layer);
        if (kept == kept_centres_.end()) {
            error = Printf("layer %d: its slice was not found complete", layer);
            return false;
        }
        // The tally is shared by the jobs finishing layers, hence the lock.
        std::lock_guard<std::mutex> guard(tally_mutex_);
        tally_.centres[layer] = kept->second;
        return true;
    }
    std::vector<std::string> PlanLines() const override
    {
        const ReconSettings& s = plan_->settings;
        // Two lines. Example with --bin 2: "layer k is the mean of detector rows k*2 to k*2+1".
        return {Printf("slices of %d x %d pixels, method %s, filter %s, arc %g degrees, outside "
                       "the circle %s, pixel size %s; %s",
                       s.size, s.size, ReconMethodName(s.method), FilterName().c_str(),
                       s.arc_degrees, s.keep_outside ? "kept" : "0",
                       PixelSizeText(run_.pixel_size_um).c_str(),
                       run_.cleaning.c_str()),
                "centre from " + run_.centre_text +
                    (run_.bin > 1 ? Printf("; binned %d x %d: layer k is the mean of detector "
                                           "rows k*%d to k*%d+%d, centres in full-row columns",
                                           run_.bin, run_.bin, run_.bin, run_.bin, run_.bin - 1)
                                  : std::string())};
    }
    std::string PlannedFiles() const override
    {
        if (run_.hdf5) {
            return run_.volume_name;
        }
        return run_.directory + "/recon_%04d.tif of each layer, " + run_.directory + "/" +
               run_.centres_name;
    }

    // The count of sinogram values one layer must have, width x shots, in size_t so the product
    // does not overflow int.
    size_t Values() const
    {
        return static_cast<size_t>(plan_->settings.width) *
               static_cast<size_t>(plan_->settings.shots);
    }
    size_t Width() const { return static_cast<size_t>(plan_->settings.width); }
    // The worker goes back to the free list; this is called by ~ReconLayer.
    void Return(std::unique_ptr<SliceWorker> worker) { pool_.Give(std::move(worker)); }
    // A reference into this object, so it is valid only while the output lives.
    const ReconTally& tally() const { return tally_; }

    // The layer's slice from the worker's rows, written out.
    bool MakeSlice(SliceWorker& worker, int layer, std::string& error)
    {
        if (worker.rows.size() != Values()) {
            error = Printf("layer %d: %zu sinogram values, not %zu", layer, worker.rows.size(),
                           Values());
            return false;
        }
        double centre = 0;
        if (!CentreOf(worker, layer, centre, error)) {
            return false;
        }
        if (!worker.workspace) {
            worker.workspace = MakeReconWorkspace(*plan_, 1);
            if (!worker.workspace) {
                error = Printf("layer %d: no memory for the reconstruction's workspace", layer);
                return false;
            }
        }
        const size_t n = static_cast<size_t>(plan_->settings.size);
        worker.slice.resize(n * n);
        // With --bin, the centre is held in full-row columns and converted to the binned row's
        // columns only for reconstruction; the slice's description and the tally keep the full-row
        // centre.
        if (!ReconstructSlice(*plan_, *worker.workspace, worker.rows.data(),
                              run_.bin > 1 ? BinnedCentre(centre, run_.bin) : centre,
                              worker.slice.data(), error)) {
            error = Printf("layer %d: %s", layer, error.c_str());
            return false;
        }
        if (!WriteSlice(layer, centre, worker.slice.data(), error)) {
            return false;
        }
        // Several jobs may finish layers at once, so the shared tally is guarded.
        std::lock_guard<std::mutex> guard(tally_mutex_);
        tally_.centres[layer] = centre;
        return true;
    }

private:
    // The centre of `layer` where it is known before its sinogram is made:
    // false for a refined centre, and for a layer the table lacks.
    bool KnownCentre(int layer, double& centre) const
    {
        // Example for kLine: the centre is the fitted line evaluated at this layer, so a layer
        // left out of the fit still gets one.
        switch (run_.mode) {
        case CentreMode::kLine:
            centre = run_.line.At(layer);
            return true;
        case CentreMode::kFixed:
            centre = run_.fixed;
            return true;
        case CentreMode::kTable: {
            const auto it = run_.table.find(layer);
            if (it == run_.table.end()) {
                return false;
            }
            centre = it->second;
            return true;
        }
        case CentreMode::kRefined:
            break;
        }
        return false;
    }

    // A centre known before the run is checked against the row for each layer, because a line or a
    // table can give a different centre per layer. A refined centre is estimated from this layer's
    // rows.
    bool CentreOf(SliceWorker& worker, int layer, double& centre, std::string& error)
    {
        if (run_.mode != CentreMode::kRefined) {
            if (!KnownCentre(layer, centre)) {
                error = Printf("layer %d is not in the centre table", layer);
                return false;
            }
            // The line's, where it runs off the row at this layer.
            return CentreOn(layer, centre, error);
        }
        if (!pool_.PrepareFinder(worker, plan_->settings.width, plan_->settings.shots,
                                 plan_->settings.arc_degrees, error)) {
            return false;
        }
        // A sinogram without structure has no centre: the middle of the
        // range would be an invented one.
        CentreEstimate estimate;
        if (FindCentre(*worker.finder, worker.rows.data(), estimate, error) != CentreFault::kNone) {
            // Only file runs add the layer to the error text; other runs keep FindCentre's text as
            // it is.
            if (run_.files) {
                error = Printf("layer %d: %s", layer, error.c_str());
            }
            return false;
        }
        centre = estimate.centre;
        if (run_.bin > 1) {
            // The finder works on the binned row, so its estimate is scaled back to full-row
            // columns, matching centres from --centre and the table.
            centre = FullCentre(centre, run_.bin);
        }
        return true;
    }

    // Whether a centre known before the run lies on the row; else `error`,
    // as sinoview words it.
    bool CentreOn(int layer, double centre, std::string& error) const
    {
        // Names the source of the centre in the error: the option for a fixed centre, otherwise
        // the layer and how its centre was chosen.
        const std::string from =
            run_.mode == CentreMode::kFixed ? std::string("--centre")
                                            : Printf("layer %d, %s", layer, run_.centre_text.c_str());
        return CentreOnFullRow(run_, centre, plan_->settings.width, from, error);
    }

    // The volume's header. The fields that Difference in recon_merge.cpp compares between parts
    // are set here, range and split included.
    Hdf5VolumeInfo VolumeInfo() const
    {
        Hdf5VolumeInfo info;
        info.size = plan_->settings.size;
        info.layers = layers_;
        info.version = run_.version;
        info.method = ReconMethodName(plan_->settings.method);
        info.filter = FilterName();
        info.centre_mode = run_.centre_text;
        info.pixels = kPixels;
        info.values = kValues;
        info.rings = run_.cleaning;
        info.sinograms = run_.sinograms;
        info.command_line = run_.command_line;
        info.pixel_size_um = run_.pixel_size_um;
        info.arc_degrees = plan_->settings.arc_degrees;
        info.compress = run_.compress;
        info.bin = run_.bin;
        info.split_index = run_.split_index;
        info.split_count = run_.split_count;
        info.range_first = run_.range_first;
        info.range_last = run_.range_last;
        info.range_step = run_.range_step;
        return info;
    }

    std::string FilterName() const
    {
        // Indexed by the filter's enum value, so this array's order must follow the enum's.
        static const char* names[] = {"ramp", "shepp-logan", "cosine", "hann"};
        return names[static_cast<int>(plan_->settings.filter)];
    }

    // The description's line of --bin; "" when not binned.
    std::string BinText(int layer) const
    {
        if (run_.bin <= 1) {
            return {};
        }
        // Worked in long long so that layer times bin cannot overflow. Example: layer 10 with
        // --bin 4 covers detector rows 40 to 43.
        return Printf("bin: %d, detector rows %lld to %lld, columns averaged in groups of %d; "
                      "centre in full-row columns\n",
                      run_.bin, static_cast<long long>(layer) * run_.bin,
                      static_cast<long long>(layer) * run_.bin + run_.bin - 1, run_.bin);
    }

    // Embedded in each TIFF slice, and passed to SliceKept on --resume when checking an earlier
    // slice.
    std::string Description(int layer, double centre) const
    {
        const ReconSettings& s = plan_->settings;
        const std::string sinograms =
            run_.sinograms.empty() ? std::string() : "sinograms: " + run_.sinograms + "\n";
        return Printf("sinorecon slice\nlayer: %d\n%scentre: %.6f px\nmethod: %s\nfilter: %s\n"
                      "size: %d\narc: %g degrees\npixel size: %s\ncentre from: %s\n%s"
                      "%s\noutside the circle: %s\nversion: %s\n",
                      layer, BinText(layer).c_str(), centre, ReconMethodName(s.method),
                      FilterName().c_str(), s.size,
                      s.arc_degrees, PixelSizeText(run_.pixel_size_um).c_str(),
                      run_.centre_text.c_str(), sinograms.c_str(),
                      run_.cleaning.c_str(),
                      s.keep_outside ? "kept" : "0",
                      run_.version.c_str());
    }

    bool WriteSlice(int layer, double centre, const float* slice, std::string& error)
    {
        if (run_.hdf5) {
            return volume_.WriteSlice(layer, centre, slice, error);
        }
        // Each TIFF slice has its own group committed at once, so a finished slice is in place
        // even if later layers fail; a failed write abandons only this slice's temporary.
        OutputGroup group(files_.temporaries, files_.sync);
        const std::string name = SliceName(run_.directory, layer);
        const std::string part = group.Add(name, name + kPartSuffix);
        const int n = plan_->settings.size;
        FloatTiffWriter writer;
        if (!writer.Open(part, n, n, error, Description(layer, centre), run_.pixel_size_um) ||
            !writer.WriteRows(slice, n, error) || !writer.Close(error)) {
            group.Abandon();
            return false;
        }
        return group.Commit(error);
    }

    bool WriteCentres(std::string& error)
    {
        FileHandle file(std::fopen(part_.c_str(), "w"));
        if (!file) {
            error = FileFailure("cannot create " + part_, errno);
            return false;
        }
        // Only a task of a split writes the share line, which ReadTable in recon_merge.cpp
        // requires as its first line.
        if (run_.split_count > 0) {
            const TableShare share{run_.split_index, run_.split_count, run_.range_first,
                                   run_.range_last, run_.range_step};
            std::fprintf(file.get(), "%s\n",
                         ShareLine(share, "sinorecon merge joins the shares into centres.csv")
                             .c_str());
        }
        std::fprintf(file.get(), "layer,centre\n");
        // The tally is a map, so the lines come out in ascending layer order.
        for (const auto& [layer, centre] : tally_.centres) {
            std::fprintf(file.get(), "%d,%.6f\n", layer, centre);
        }
        // Errors from each fprintf are collected in the stream's error flag and checked once,
        // together with fclose.
        const bool written = std::ferror(file.get()) == 0;
        if (std::fclose(file.release()) != 0 || !written) {
            error = FileFailure("cannot write " + part_, errno != 0 ? errno : EIO);
            return false;
        }
        return true;
    }

    // A copy of the run, with its paths already under the output directory.
    const ReconRun run_;
    // Held by reference; the caller's RunFiles must outlive this output.
    RunFiles& files_;
    std::unique_ptr<ReconPlan> plan_;
    std::vector<int> layers_;
    std::string part_;
    WorkerPool pool_;
    Hdf5VolumeFile volume_;
    std::mutex tally_mutex_;
    ReconTally tally_;
    bool keep_file_ = false;               // --resume keeps the complete volume part
    std::map<int, double> kept_centres_;  // --resume: the kept slices' centres
};

ReconLayer::ReconLayer(ReconOutput& run, std::unique_ptr<SliceWorker> worker, int layer)
    : run_(run), worker_(std::move(worker)), layer_(layer)
{
}

ReconLayer::~ReconLayer()
{
    run_.Return(std::move(worker_));
}

bool ReconLayer::WriteRows(const double* rows, int count, std::string& error)
{
    // A negative count copies nothing; CopyRows refuses rows beyond the layer's width x shots.
    const size_t values = static_cast<size_t>(std::max(count, 0)) * run_.Width();
    return CopyRows(worker_->rows, run_.Values(), layer_, rows, values, error);
}

std::string ReconLayer::FileName() const
{
    return "the sinogram of layer " + std::to_string(layer_) + " in memory";
}

// The summary is unused; the slice is made from the rows gathered by WriteRows.
bool ReconLayer::Finish(const LayerSummary&, std::string& error)
{
    return run_.MakeSlice(*worker_, layer_, error);
}

// Refuses, before anything is read, the centres no layer can use: a
// number or a table's centre off the row, or a refined estimate over an
// arc it does not allow (so that a check finds the fault too).
bool CentresUsable(const ReconRun& run, const ReconSettings& settings,
                   const std::vector<int>& layers, std::string& error)
{
    // Only centres known before the run can be checked here. Layers missing from the table are
    // skipped, since they fail when their slice is made, and the line is checked layer by layer in
    // CentreOf.
    switch (run.mode) {
    case CentreMode::kFixed:
        return CentreOnFullRow(run, run.fixed, settings.width, "--centre", error);
    case CentreMode::kTable:
        for (const int layer : layers) {
            const auto it = run.table.find(layer);
            if (it != run.table.end() &&
                !CentreOnFullRow(run, it->second, settings.width,
                             Printf("layer %d, %s", layer, run.centre_text.c_str()), error)) {
                return false;
            }
        }
        return true;
    case CentreMode::kRefined:
        if (!CheckHalfTurn(settings.arc_degrees, error)) {
            error = "--centre refined: " + error;
            return false;
        }
        return true;
    case CentreMode::kLine:
        break;
    }
    return true;
}

}  // namespace

// Example: directory "rec" and layer 7 give "rec/recon_0007.tif".
std::string SliceName(const std::string& directory, int layer)
{
    return directory + Printf("/recon_%04d.tif", layer);
}

std::unique_ptr<RunOutput> MakeReconOutput(const ReconRun& run, int width, int shots,
                                           std::vector<int> layers, const RunStages& stages,
                                           RunFiles& files, const ReconTally*& tally,
                                           std::string& error)
{
    ReconSettings settings = run.settings;
    settings.width = width;
    settings.shots = shots;
    // A size of 0 or below means square slices as wide as the detector row.
    if (settings.size <= 0) {
        settings.size = settings.width;
    }
    std::unique_ptr<ReconPlan> plan;
    // The plan and the centres are refused before any folder is made, so a bad option leaves
    // nothing on disk.
    if (!MakeReconPlan(settings, plan, error) || !CentresUsable(run, settings, layers, error)) {
        return nullptr;
    }
    // The volume and the folder of the slices under --output-dir, where the
    // run's files go (RunFiles::directory).
    ReconRun placed = run;
    placed.volume_name = UnderDirectory(files.directory, run.volume_name);
    placed.directory = UnderDirectory(files.directory, run.directory);
    const std::string provenance = stages.Provenance(width);
    // The cleaning text goes into every slice's description and into the volume's info; without
    // stages it reads "stripe removal: none".
    placed.cleaning = provenance.empty() ? "stripe removal: none" : provenance;
    // The folder of the slices exists before the run claims it with its lock.
    if (!placed.hdf5 && !placed.check && mkdir(placed.directory.c_str(), 0777) != 0 &&
        errno != EEXIST) {
        error = FileFailure("cannot make the folder " + placed.directory, errno);
        return nullptr;
    }
    auto output = std::make_unique<ReconOutput>(placed, std::move(layers), files, std::move(plan));
    // `tally` points into the returned output and is valid only while that output lives.
    tally = &output->tally();
    return output;
}

std::unique_ptr<RunOutput> MakeReconOutput(const ReconRun& run, const BatchScan& scan,
                                           const RunStages& stages, RunFiles& files,
                                           const ReconTally*& tally, std::string& error)
{
    std::vector<int> layers;
    // One layer per step from first to last inclusive. Example: 0, 10, step 5 gives layers 0, 5
    // and 10.
    for (int layer = scan.first; layer <= scan.last; layer += scan.step) {
        layers.push_back(layer);
    }
    // The scan's whole range goes into the run, which a task of a split records in its volume info
    // and its table's share line.
    ReconRun shared = run;
    shared.range_first = scan.range_first;
    shared.range_last = scan.range_last;
    shared.range_step = scan.step;
    return MakeReconOutput(shared, LayerWidth(scan), scan.run->catalog.nshot, std::move(layers),
                           stages, files, tally, error);
}

namespace {

// The first pass of --centre fit: each layer's rows, its refined centre.
class SampleLayer : public LayerOutput {
public:
    // The finder and mutex belong to the CentreSampler and are shared by every layer of the pass.
    SampleLayer(CentreFinder& finder, std::mutex& mutex, CentreSample& sample, int layer,
                size_t width, size_t values, int bin)
        : finder_(finder), mutex_(mutex), sample_(sample), layer_(layer), width_(width),
          values_(values), bin_(bin)
    {
        // Reserved once, so copying the rows in does not reallocate.
        rows_.reserve(values);
    }
    bool WriteRows(const double* rows, int count, std::string& error) override
    {
        return CopyRows(rows_, values_, layer_, rows,
                        static_cast<size_t>(std::max(count, 0)) * width_, error);
    }
    std::string FileName() const override
    {
        return "the sinogram of layer " + std::to_string(layer_) + " in memory";
    }
    const std::string& SummaryPart() const override { return no_summary_; }
    bool Finish(const LayerSummary&, std::string& error) override
    {
        // A short layer is refused, because the finder reads exactly width x shots values.
        if (rows_.size() != values_) {
            error = Printf("layer %d: %zu sinogram values, not %zu", layer_, rows_.size(), values_);
            return false;
        }
        // One finder: the first pass is short, and its metric's work arrays
        // are large.
        std::lock_guard<std::mutex> guard(mutex_);
        const CentreEstimate estimate = finder_.Find(rows_.data());
        // As in CentreOf, a binned estimate is scaled to full-row columns before it joins the
        // sample.
        const double centre = bin_ > 1 ? FullCentre(estimate.centre, bin_) : estimate.centre;
        // Still under the lock, since every layer appends to one sample.
        sample_.layers.push_back({layer_, centre, estimate.confidence});
        return true;
    }
    void Abandon() override {}

private:
    CentreFinder& finder_;
    std::mutex& mutex_;
    CentreSample& sample_;
    int layer_;
    size_t width_;
    size_t values_;
    int bin_;
    std::vector<double> rows_;
    std::string no_summary_;
};

// The RunOutput of the first pass: it writes no files and only gathers each layer's refined centre
// and confidence into `sample`, which the caller owns and must keep alive.
class CentreSampler : public RunOutput {
public:
    CentreSampler(int width, int shots, CentreSample& sample, int bin)
        : width_(width), shots_(shots), bin_(bin), sample_(sample)
    {
    }
    // Must succeed before any layer is opened; MakeCentreSampler calls it first.
    bool Prepare(double arc, std::string& error)
    {
        return finder_.Prepare(width_, shots_, arc, DefaultCentreRange(width_), error);
    }
    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int shots,
                                           std::string& error) override
    {
        if (width != width_ || shots != shots_) {
            error = Printf("layer %d: %d x %d values, not %d x %d", layer, width, shots, width_,
                           shots_);
            return nullptr;
        }
        return std::make_unique<SampleLayer>(finder_, mutex_, sample_, layer,
                                             static_cast<size_t>(width),
                                             static_cast<size_t>(width) * static_cast<size_t>(shots),
                                             bin_);
    }
    bool FinishRun(std::string&) override
    {
        // Jobs finish in any order, so the sample is sorted by layer once every layer has
        // finished.
        std::sort(sample_.layers.begin(), sample_.layers.end(),
                  [](const LayerCentre& a, const LayerCentre& b) { return a.layer < b.layer; });
        return true;
    }
    // No layer writes a file, so there are no names to check.
    std::vector<OutputName> LayerNames(int) const override { return {}; }
    long long LayerBytes(int width, int shots) const override
    {
        // The copy and the finder's workspace (measured below 1.5 times the
        // rows with VmHWM); the one finder is made before the plan.
        const long long rows = 8LL * width * shots;
        // Example: width 1000 and 900 shots give 7,200,000 bytes of rows, so 21,600,000 per layer.
        return rows + 2 * rows;
    }
    // The first batch of the process touches the code of the loader, the
    // workers and the finder after its plan, beyond what it holds then.
    long long RunBytes() const override { return kFirstPassCodeBytes; }
    // A pass keeps nothing of its layers but their centres in memory.
    bool LayersOutliveFailure() const override { return false; }

private:
    // The shape every layer must have, fixed when the finder is prepared.
    int width_;
    int shots_;
    int bin_;
    CentreSample& sample_;
    std::mutex mutex_;
    CentreFinder finder_;
};

}  // namespace

std::unique_ptr<RunOutput> MakeCentreSampler(int width, int shots, double arc_degrees,
                                             CentreSample& sample, std::string& error, int bin)
{
    // Returns null, with `error` set, when the finder cannot be prepared, so no pass starts
    // without one.
    auto sampler = std::make_unique<CentreSampler>(width, shots, sample, bin);
    if (!sampler->Prepare(arc_degrees, error)) {
        return nullptr;
    }
    return sampler;
}
