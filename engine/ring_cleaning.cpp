// --rings in a batch: each layer's rows are gathered whole in double
// precision, cleaned of stripes on the worker thread that made them (after
// the sinogram and its summary, before any rounding to float32), and only
// then passed on, so the file and the centre table see the cleaned
// sinogram while the summary keeps the values of the uncleaned one.
#include <memory>
#include <mutex>
#include <vector>

#include "engine/batch_text.h"
#include "engine/layer_output.h"
#include "recon/rings/remove_rings.h"

namespace {

// What a job holds to clean a layer: the layer's rows and the workspace of
// stripe removal, kept from layer to layer so their pages fault in once.
struct CleaningSlot {
    std::vector<double> rows;
    RingWorkspace workspace;
};

class SlotPool {
public:
    std::unique_ptr<CleaningSlot> Take()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (free_.empty()) {
            return std::make_unique<CleaningSlot>();
        }
        std::unique_ptr<CleaningSlot> slot = std::move(free_.back());
        free_.pop_back();
        return slot;
    }
    void Give(std::unique_ptr<CleaningSlot> slot)
    {
        if (slot) {
            std::lock_guard<std::mutex> guard(mutex_);
            free_.push_back(std::move(slot));
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<CleaningSlot>> free_;
};

class CleanedLayer : public LayerOutput {
public:
    CleanedLayer(std::unique_ptr<LayerOutput> inner, SlotPool& pool, const RingOptions& options,
                 int layer, int width, int shots)
        : inner_(std::move(inner)), pool_(pool), options_(options), slot_(pool.Take()),
          layer_(layer), width_(width), shots_(shots)
    {
        slot_->rows.clear();
        slot_->rows.reserve(static_cast<size_t>(width) * static_cast<size_t>(shots));
    }
    ~CleanedLayer() override { pool_.Give(std::move(slot_)); }

    bool WriteRows(const double* rows, int count, std::string& error) override
    {
        const size_t values = static_cast<size_t>(count) * static_cast<size_t>(width_);
        if (count < 0 || values > slot_->rows.capacity() - slot_->rows.size()) {
            error = Printf("layer %d: more sinogram rows than its shots", layer_);
            return false;
        }
        slot_->rows.insert(slot_->rows.end(), rows, rows + values);
        return true;
    }
    std::string FileName() const override { return inner_->FileName(); }
    const std::string& SummaryPart() const override { return inner_->SummaryPart(); }

    bool Finish(const LayerSummary& summary, std::string& error) override
    {
        if (slot_->rows.size() != static_cast<size_t>(width_) * static_cast<size_t>(shots_)) {
            error = Printf("layer %d: %zu sinogram values to clean, not %d x %d", layer_,
                           slot_->rows.size(), shots_, width_);
            return false;
        }
        RemoveRings(slot_->rows.data(), shots_, width_, options_, slot_->workspace);
        return inner_->WriteRows(slot_->rows.data(), shots_, error) &&
               inner_->Finish(summary, error);
    }
    void Abandon() override { inner_->Abandon(); }

private:
    std::unique_ptr<LayerOutput> inner_;
    SlotPool& pool_;
    const RingOptions& options_;
    std::unique_ptr<CleaningSlot> slot_;
    int layer_;
    int width_;
    int shots_;
};

class CleanedRun : public RunOutput {
public:
    CleanedRun(std::unique_ptr<RunOutput> inner, const RingOptions& options)
        : inner_(std::move(inner)), options_(options)
    {
    }
    bool Start(std::string& error) override { return inner_->Start(error); }
    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int shots,
                                           std::string& error) override
    {
        std::unique_ptr<LayerOutput> inner = inner_->OpenLayer(layer, width, shots, error);
        if (!inner) {
            return nullptr;
        }
        return std::make_unique<CleanedLayer>(std::move(inner), pool_, options_, layer, width,
                                              shots);
    }
    bool FinishRun(std::string& error) override { return inner_->FinishRun(error); }
    void AbandonRun() override { inner_->AbandonRun(); }
    void KeepEarlierFile() override { inner_->KeepEarlierFile(); }
    std::vector<OutputName> LayerNames(int layer) const override
    {
        return inner_->LayerNames(layer);
    }
    std::vector<OutputName> RunNames() const override { return inner_->RunNames(); }
    long long LayerBytes(int width, int shots) const override
    {
        // The layer's rows in double and what stripe removal grows to, per job.
        const long long rows = 8LL * width * shots;
        return inner_->LayerBytes(width, shots) + rows +
               static_cast<long long>(RingWorkspaceBound(shots, width));
    }
    long long RunBytes() const override { return inner_->RunBytes(); }

private:
    std::unique_ptr<RunOutput> inner_;
    const RingOptions& options_;
    SlotPool pool_;
};

}  // namespace

std::unique_ptr<RunOutput> WithRingRemoval(std::unique_ptr<RunOutput> inner,
                                           const RingOptions& options)
{
    return std::make_unique<CleanedRun>(std::move(inner), options);
}
