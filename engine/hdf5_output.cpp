// The hdf5 format: one file for the whole range (imageio/hdf5_sinograms.h).
// Each layer's rows are rounded to float32 into a buffer of the whole
// layer, which goes into the file as one chunk when the layer is finished;
// the file and the layers' summaries get their final names when the run is
// complete.
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "engine/batch_options.h"
#include "engine/batch_scan.h"
#include "engine/batch_text.h"
#include "imageio/hdf5_sinograms.h"
#include "engine/layer_output.h"

namespace {

// Layer buffers of whole sinograms in float32, kept between layers: a layer
// on each job at a time, as the plan of --memory counts them. Taking a new
// buffer per layer would have it zero-filled and faulted in every time, for
// values that are all overwritten.
class LayerBuffers {
public:
    explicit LayerBuffers(size_t values) : values_(values) {}
    // A buffer of `values` floats; null when none can be allocated.
    std::unique_ptr<float[]> Take()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<float[]> buffer = std::move(free_.back());
                free_.pop_back();
                return buffer;
            }
        }
        return std::unique_ptr<float[]>(new (std::nothrow) float[values_]);
    }
    void Give(std::unique_ptr<float[]> buffer)
    {
        if (buffer) {
            std::lock_guard<std::mutex> guard(mutex_);
            free_.push_back(std::move(buffer));
        }
    }
    size_t values() const { return values_; }

private:
    size_t values_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<float[]>> free_;
};

class Hdf5Layer : public LayerOutput {
public:
    Hdf5Layer(Hdf5SinogramFile& file, LayerBuffers& buffers, int layer, int width,
              std::unique_ptr<float[]> values, std::string file_name, std::string summary_part)
        : file_(file), buffers_(buffers), layer_(layer), width_(width), values_(std::move(values)),
          file_name_(std::move(file_name)), summary_part_(std::move(summary_part))
    {
    }
    ~Hdf5Layer() override { buffers_.Give(std::move(values_)); }

    bool WriteRows(const double* rows, int count, std::string& error) override
    {
        const size_t room = buffers_.values() - filled_;
        const size_t values = static_cast<size_t>(count) * static_cast<size_t>(width_);
        if (count < 0 || values > room) {
            error = Printf("layer %d: more rows than its shots", layer_);
            return false;
        }
        for (size_t i = 0; i < values; ++i) {
            values_[filled_ + i] = static_cast<float>(rows[i]);
        }
        filled_ += values;
        return true;
    }
    std::string FileName() const override { return file_name_; }
    const std::string& SummaryPart() const override { return summary_part_; }
    bool Finish(const LayerSummary& summary, std::string& error) override
    {
        if (filled_ != buffers_.values()) {
            error = Printf("layer %d: %zu of its %zu values were made", layer_, filled_,
                           buffers_.values());
            return false;
        }
        if (!file_.WriteLayer(layer_, values_.get(), error)) {
            return false;
        }
        file_.SetSummary(layer_, {summary.centre, summary.ta_mean, summary.tasd});
        buffers_.Give(std::move(values_));  // the job's next layer takes it
        return true;
    }
    // The layer's summary waits with the run's file; both go or stay together.
    void Abandon() override { buffers_.Give(std::move(values_)); }

private:
    Hdf5SinogramFile& file_;
    LayerBuffers& buffers_;
    int layer_;
    int width_;
    std::unique_ptr<float[]> values_;
    size_t filled_ = 0;
    std::string file_name_;
    std::string summary_part_;
};

// The file and every layer's summary go into place together at the end of
// the run (RunFiles::at_end), the file first.
class Hdf5Run : public RunOutput {
public:
    Hdf5Run(const Hdf5RunInfo& info, std::string path, RunFiles& files)
        : info_(info), path_(std::move(path)), files_(files),
          buffers_(static_cast<size_t>(info.width) * static_cast<size_t>(info.shots))
    {
    }
    bool Start(std::string& error) override
    {
        if (kept_) {
            return true;
        }
        part_ = files_.at_end.Add(path_);
        return file_.Create(part_, info_, error);
    }
    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int shots,
                                           std::string& error) override
    {
        if (width != info_.width || shots != info_.shots) {
            error = Printf("layer %d: %d x %d values, not the file's %d x %d", layer, width, shots,
                           info_.width, info_.shots);
            return nullptr;
        }
        std::unique_ptr<float[]> values = buffers_.Take();
        if (!values) {
            error = Printf("layer %d: cannot allocate its %d x %d values", layer, width, shots);
            return nullptr;
        }
        const OutputName summary = SummaryName(files_.directory, layer);
        std::string summary_part;
        {
            std::lock_guard<std::mutex> guard(group_mutex_);
            summary_part = files_.at_end.Add(summary.final_name, summary.temporary);
        }
        return std::make_unique<Hdf5Layer>(file_, buffers_, layer, width, std::move(values), part_,
                                           summary_part);
    }
    bool FinishRun(std::string& error) override { return kept_ || file_.Complete(error); }
    void AbandonRun() override
    {
        if (!kept_) {
            file_.Abandon();
        }
    }
    void KeepEarlierFile() override { kept_ = true; }
    std::vector<OutputName> LayerNames(int layer) const override
    {
        return {SummaryName(files_.directory, layer)};
    }
    std::vector<OutputName> RunNames() const override
    {
        return {{path_, HiddenPartName(path_), "the HDF5 file"}};
    }
    long long LayerBytes(int width, int shots) const override
    {
        return Hdf5SinogramFile::LayerBytes(width, shots, info_.compress);
    }
    long long RunBytes() const override { return Hdf5SinogramFile::kLibraryBytes; }

private:
    Hdf5RunInfo info_;
    std::string path_;
    std::string part_;
    RunFiles& files_;
    std::mutex group_mutex_;  // layers open on every worker thread
    LayerBuffers buffers_;
    Hdf5SinogramFile file_;
    bool kept_ = false;  // --resume keeps the earlier file whole
};

}  // namespace

Hdf5RunInfo BatchHdf5Info(const BatchOptions& options, const BatchScan& scan)
{
    const bool baseline_removed = scan.run->edition->correct_baseline;
    Hdf5RunInfo info;
    info.width = scan.dark_width;
    info.shots = scan.run->catalog.nshot;
    info.first_layer = scan.first;
    info.last_layer = scan.last;
    info.arc_degrees = options.arc_degrees;
    info.compress = options.compress;
    info.baseline_removed = baseline_removed;
    info.version = kBatchVersion;
    info.edition = EditionName(options.edition);
    info.head = options.head;
    info.dark = options.dark;
    info.command_line = options.command_line;
    info.values = std::string("attenuation ln(I0/(P-D)) per detector pixel, baseline ") +
                  (baseline_removed ? "removed" : "kept");
    if (options.stages.rings.enabled) {
        info.stripe_removal = DescribeRings(options.stages.rings, info.width);
    }
    if (options.split_count > 0) {
        // What the merge checks the parts against each other with.
        info.split_index = options.split_index;
        info.split_count = options.split_count;
        info.range_first = scan.range_first;
        info.range_last = scan.range_last;
    }
    return info;
}

std::unique_ptr<RunOutput> MakeHdf5Output(const BatchOptions& options, const BatchScan& scan,
                                          RunFiles& files)
{
    return std::make_unique<Hdf5Run>(BatchHdf5Info(options, scan), options.output_name, files);
}
