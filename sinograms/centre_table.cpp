/*
 * Wraps a sinogram run's output so that each finished layer's rows also go to a pooled
 * CentreFinder, and the estimate is kept per layer beside the part centre from the layer's
 * summary. CentreTable passes almost every RunOutput call on to the inner output and opens a
 * CentreLayer for each layer. CentreLayer copies the rows it passes on, and at Finish it borrows a
 * finder, makes the estimate and hands the finder and the row back to the table under its mutex.
 * KeepLayer does the same for a resumed layer read back from its file. Start must come before
 * FinishRun, because Start sets part_, the temporary name that the table is written to.
 */
#include "sinograms/centre_table.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "engine/batch_text.h"
#include "recon/centre_estimate.h"

namespace {

// One layer's entry: the centre from its summary (or from the kept file) and the finder's
// estimate, which Rows turns into a CentreRow through RowOf.
struct TableRow {
    double part_centre;  // line 4 of s%04d.tmp
    CentreEstimate estimate;
};

class CentreTable : public RunOutput {
public:
    CentreTable(std::unique_ptr<RunOutput> inner, int width, int shots, std::string csv_name,
                const TableShare* share, RunFiles& files, KeptLayerReader read_kept)
        : inner_(std::move(inner)), width_(width), shots_(shots), csv_(std::move(csv_name)),
          files_(files), read_kept_(std::move(read_kept))
    {
        // Without a share, split_ stays false and Share() gives null, so the table is written and
        // printed as a whole run's table rather than as one task's share.
        if (share != nullptr) {
            share_ = *share;
            split_ = true;
        }
    }
    ~CentreTable() override
    {
        // FFTW's planner, which also destroys plans, runs on one thread at a time.
        std::lock_guard<std::mutex> lock(mutex_);
        // Prepare in Borrow also runs under this lock, so creating and destroying plans never
        // overlap.
        finders_.clear();
    }

    bool Start(std::string& error) override
    {
        // If the inner output fails to start, no table name is registered with RunFiles.
        if (!inner_->Start(error)) {
            return false;
        }
        // After the inner run's own files: the table goes into place last.
        part_ = files_.at_end.Add(csv_, csv_ + kPartSuffix);
        return true;
    }
    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int shots,
                                           std::string& error) override;
    bool FinishRun(std::string& error) override;
    void AbandonRun() override { inner_->AbandonRun(); }
    void KeepEarlierFile() override { inner_->KeepEarlierFile(); }
    std::vector<OutputName> LayerNames(int layer) const override
    {
        return inner_->LayerNames(layer);
    }
    std::vector<OutputName> RunNames() const override
    {
        std::vector<OutputName> names = inner_->RunNames();
        names.push_back({csv_, csv_ + kPartSuffix, "the centre table"});
        return names;
    }
    long long LayerBytes(int width, int shots) const override
    {
        // The copy of the rows and a finder's spectrum, per job.
        const long long rows = 8LL * width * shots;
        // For width 2048 and shots 1800, rows is 29,491,200 bytes, so the estimate adds
        // 147,456,000 bytes to the inner output's figure.
        return inner_->LayerBytes(width, shots) + rows + 4 * rows;
    }
    long long RunBytes() const override { return inner_->RunBytes(); }
    std::string WholeFile() const override { return inner_->WholeFile(); }
    bool EarlierRunComplete() override { return inner_->EarlierRunComplete(); }
    bool EarlierLayerComplete(int layer) override { return inner_->EarlierLayerComplete(layer); }
    bool KeepLayer(int layer, std::string& error) override;
    bool LayersOutliveFailure() const override { return inner_->LayersOutliveFailure(); }
    std::string ReplacedText() const override { return inner_->ReplacedText(); }
    std::vector<std::string> PlanLines() const override { return inner_->PlanLines(); }
    std::string PlannedFiles() const override { return inner_->PlannedFiles() + ", " + csv_; }
    void PrintResults(FILE* out) const override
    {
        PrintCentreLine(Rows(), csv_, Share(), out);
    }

    // A finder for one layer, made on first need; null with `error`.
    std::unique_ptr<CentreFinder> Borrow(std::string& error)
    {
        // A finder from the pool is reused first; a new one is prepared only when the pool is
        // empty, so the pool grows to the most finders lent out at one time.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!finders_.empty()) {
            std::unique_ptr<CentreFinder> f = std::move(finders_.back());
            finders_.pop_back();
            return f;
        }
        auto f = std::make_unique<CentreFinder>();
        // Prepare runs while mutex_ is held; if it fails, null is returned with Prepare's error
        // and nothing is added to the pool.
        if (!f->Prepare(width_, shots_, 180.0, DefaultCentreRange(width_), error)) {
            return nullptr;
        }
        return f;
    }

    // Returns a finder without a row: used when a layer's inner Finish fails and for the first
    // finder that WithCentreTable prepares.
    void Keep(std::unique_ptr<CentreFinder> finder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finders_.push_back(std::move(finder));
    }

    void Return(std::unique_ptr<CentreFinder> finder, int layer, const TableRow& row)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finders_.push_back(std::move(finder));
        // rows_ is keyed by layer, so a layer that is finished or kept twice keeps only its later
        // row.
        rows_[layer] = row;
    }

    // The table's rows, ascending by layer, as it prints them.
    std::vector<CentreRow> Rows() const
    {
        std::vector<CentreRow> rows;
        for (const auto& [layer, row] : rows_) {
            rows.push_back(RowOf(layer, row.part_centre, row.estimate.centre,
                                 row.estimate.confidence));
        }
        return rows;
    }
    // Computed in size_t so that width_ times shots_ cannot overflow int; 4096 x 3600 gives
    // 14,745,600 values.
    size_t Values() const { return static_cast<size_t>(width_) * static_cast<size_t>(shots_); }
    const TableShare* Share() const { return split_ ? &share_ : nullptr; }

private:
    std::unique_ptr<RunOutput> inner_;
    int width_;
    int shots_;
    std::string csv_;
    std::string part_;
    RunFiles& files_;
    KeptLayerReader read_kept_;
    TableShare share_;
    // True only when the constructor was given a share; share_ has meaning only then.
    bool split_ = false;
    std::mutex mutex_;
    std::vector<std::unique_ptr<CentreFinder>> finders_;
    std::map<int, TableRow> rows_;
};

// A layer's writer that keeps a copy of the rows it passes on.
class CentreLayer : public LayerOutput {
public:
    CentreLayer(CentreTable& table, std::unique_ptr<LayerOutput> inner, int layer, int width,
                int shots)
        : table_(table), inner_(std::move(inner)), layer_(layer), width_(width),
          expected_(static_cast<size_t>(width) * static_cast<size_t>(shots))
    {
    }

    bool WriteRows(const double* rows, int count, std::string& error) override
    {
        // The inner writer takes the rows before the copy is checked, so a surplus is reported
        // only after the inner file already holds it.
        if (!inner_->WriteRows(rows, count, error)) {
            return false;
        }
        const size_t values = static_cast<size_t>(count) * static_cast<size_t>(width_);
        // Comparing against the room left avoids overflow in the sum; rows_ never grows past
        // expected_, so the subtraction cannot wrap. For width 4 and shots 3, expected_ is 12;
        // after 2 rows (8 values), 2 more rows (8 values) fail because 8 > 4.
        if (values > expected_ - rows_.size()) {
            error = Printf("layer %d: more sinogram rows than its shots", layer_);
            return false;
        }
        rows_.insert(rows_.end(), rows, rows + values);
        return true;
    }
    std::string FileName() const override { return inner_->FileName(); }
    const std::string& SummaryPart() const override { return inner_->SummaryPart(); }

    bool Finish(const LayerSummary& summary, std::string& error) override
    {
        // A short layer is refused before any finder is borrowed or the inner layer is finished.
        if (rows_.size() != expected_) {
            error = Printf("layer %d: %zu sinogram values for the centre, not %zu", layer_,
                           rows_.size(), expected_);
            return false;
        }
        // The finder is borrowed before the inner layer finishes, so a failure to prepare one
        // leaves the inner Finish uncalled.
        std::unique_ptr<CentreFinder> finder = table_.Borrow(error);
        if (!finder) {
            return false;
        }
        if (!inner_->Finish(summary, error)) {
            table_.Keep(std::move(finder));
            return false;
        }
        // The estimate is made only after the inner Finish succeeds, from the copy; summary.centre
        // supplies the part centre.
        const TableRow row{summary.centre, finder->Find(rows_.data())};
        table_.Return(std::move(finder), layer_, row);
        return true;
    }

    void Abandon() override { inner_->Abandon(); }

private:
    CentreTable& table_;
    std::unique_ptr<LayerOutput> inner_;
    int layer_;
    int width_;
    size_t expected_;
    std::vector<double> rows_;
};

}  // namespace

std::unique_ptr<LayerOutput> CentreTable::OpenLayer(int layer, int width, int shots,
                                                    std::string& error)
{
    // A null inner layer is passed on with its error; otherwise the layer is wrapped with the
    // shape the caller gives for it.
    std::unique_ptr<LayerOutput> inner = inner_->OpenLayer(layer, width, shots, error);
    if (!inner) {
        return nullptr;
    }
    return std::make_unique<CentreLayer>(*this, std::move(inner), layer, width, shots);
}

bool CentreTable::FinishRun(std::string& error)
{
    // The table goes to its temporary name first; if that write fails, the inner FinishRun is not
    // called.
    return WriteCentreTable(part_, Rows(), Share(), error) && inner_->FinishRun(error);
}

// Its centre estimated again from its sinogram as the file holds it, beside
// line 4 of its summary.
bool CentreTable::KeepLayer(int layer, std::string& error)
{
    std::vector<double> rows;
    double part_centre = 0;
    // A failed read or a wrong value count stops before the inner output keeps the layer, so a
    // layer is kept only with its row recorded.
    if (!read_kept_(layer, rows, part_centre, error)) {
        return false;
    }
    if (rows.size() != Values()) {
        error = Printf("layer %d: %zu sinogram values in its file, not %zu", layer, rows.size(),
                       Values());
        return false;
    }
    std::unique_ptr<CentreFinder> finder = Borrow(error);
    if (!finder) {
        return false;
    }
    const TableRow row{part_centre, finder->Find(rows.data())};
    Return(std::move(finder), layer, row);
    return inner_->KeepLayer(layer, error);
}

std::unique_ptr<RunOutput> WithCentreTable(std::unique_ptr<RunOutput> inner, int width, int shots,
                                           const std::string& csv_name, const TableShare* share,
                                           RunFiles& files, KeptLayerReader read_kept,
                                           std::string& error)
{
    auto wrapped = std::make_unique<CentreTable>(std::move(inner), width, shots, csv_name, share,
                                                 files, std::move(read_kept));
    // Preparing one finder here makes a shape that Prepare refuses fail the whole wrapper before
    // any layer runs; the finder then waits in the pool for the first layer.
    std::unique_ptr<CentreFinder> first = wrapped->Borrow(error);
    if (!first) {
        return nullptr;
    }
    wrapped->Keep(std::move(first));
    return wrapped;
}
