/*
 * Wraps a run's output so that each finished layer also gets an estimate of its rotation centre,
 * and the run ends with a CSV of those estimates against a fitted line. CentreTable forwards calls
 * to the inner output. Each CentreLayer it opens copies the sinogram rows passing through. On
 * Finish, a CentreLayer borrows a CentreFinder from a mutex-guarded pool, estimates the centre and
 * stores a row keyed by layer. FinishRun writes the CSV under a part name, finishes the inner
 * output, then promotes the part. PrintCentreLine summarises the fit.
 */
#include "centre_table.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "batch_text.h"
#include "centre_estimate.h"
#include "centre_line_fit.h"
#include "part_files.h"
#include "resources.h"

namespace {

// Residuals beyond this, of either sign, are listed by PrintCentreLine.
constexpr double kOffTheLine = 1.0;  // pixels: layers further off are named

struct TableRow {
    double part_centre;  // line 4 of s%04d.tmp
    CentreEstimate estimate;
};

}  // namespace

class CentreTable : public RunOutput {
public:
    CentreTable(std::unique_ptr<RunOutput> inner, int width, int shots, std::string csv_name)
        : inner_(std::move(inner)), width_(width), shots_(shots), csv_(std::move(csv_name))
    {
    }
    ~CentreTable() override
    {
        // FFTW's planner, which also destroys plans, runs on one thread at a time.
        std::lock_guard<std::mutex> lock(mutex_);
        finders_.clear();
    }

    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int shots,
                                           std::string& error) override;
    bool FinishRun(std::string& error) override;
    void AbandonRun() override
    {
        inner_->AbandonRun();
        // The CSV exists only as its part file until FinishRun promotes it, so abandoning removes
        // just the part.
        std::remove((csv_ + kPartSuffix).c_str());
    }
    std::vector<std::string> PartNames(int layer) const override
    {
        return inner_->PartNames(layer);
    }
    long long LayerBytes(int width, int shots) const override
    {
        // The copy of the rows and a finder's spectrum, per job.
        const long long rows = 8LL * width * shots;
        return inner_->LayerBytes(width, shots) + rows + 4 * rows;
    }

    // A finder for one layer, made on first need; null with `error`.
    std::unique_ptr<CentreFinder> Borrow(std::string& error)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Finders are reused, so each one is prepared once rather than once per layer.
        if (!finders_.empty()) {
            std::unique_ptr<CentreFinder> f = std::move(finders_.back());
            finders_.pop_back();
            return f;
        }
        auto f = std::make_unique<CentreFinder>();
        // The lock is still held here, so no two finders are prepared at once.
        if (!f->Prepare(width_, shots_, 180.0, DefaultCentreRange(width_), error)) {
            return nullptr;
        }
        return f;
    }

    void Keep(std::unique_ptr<CentreFinder> finder)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finders_.push_back(std::move(finder));
    }

    void Return(std::unique_ptr<CentreFinder> finder, int layer, const TableRow& row)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finders_.push_back(std::move(finder));
        // Rows are keyed by layer, so a layer finished twice keeps its last estimate.
        rows_[layer] = row;
    }

    const std::map<int, TableRow>& Rows() const { return rows_; }
    const std::string& CsvName() const { return csv_; }

private:
    std::unique_ptr<RunOutput> inner_;
    int width_;
    int shots_;
    std::string csv_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<CentreFinder>> finders_;
    std::map<int, TableRow> rows_;
};

namespace {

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
        if (!inner_->WriteRows(rows, count, error)) {
            return false;
        }
        const size_t values = static_cast<size_t>(count) * static_cast<size_t>(width_);
        // rows_ never grows past expected_, so this subtraction never wraps. With width 4 and 3
        // shots, expected_ is 12; after 8 values, a write of 2 rows (8 values) is refused.
        if (values > expected_ - rows_.size()) {
            error = Printf("layer %d: more sinogram rows than its shots", layer_);
            return false;
        }
        rows_.insert(rows_.end(), rows, rows + values);
        return true;
    }

    bool Finish(const LayerSummary& summary, std::string& error) override
    {
        // A layer must deliver exactly width times shots values before its centre is estimated.
        if (rows_.size() != expected_) {
            error = Printf("layer %d: %zu sinogram values for the centre, not %zu", layer_,
                           rows_.size(), expected_);
            return false;
        }
        std::unique_ptr<CentreFinder> finder = table_.Borrow(error);
        if (!finder) {
            return false;
        }
        // The inner output is finished first. If it fails, the finder goes back to the pool and no
        // table row is stored.
        if (!inner_->Finish(summary, error)) {
            table_.Keep(std::move(finder));
            return false;
        }
        // The row pairs the centre from the inner summary with the finder's estimate from the
        // copied sinogram.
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

// The line through the confident layers, and each layer's place in it.
CentreLine LineOf(const std::map<int, TableRow>& rows)
{
    std::vector<LayerCentre> layers;
    for (const auto& [layer, row] : rows) {
        layers.push_back({layer, row.estimate.centre, row.estimate.confidence});
    }
    // Layers below kLowConfidence are left out of the fit. line.used marks the layers that were
    // used, in map order.
    return FitCentreLine(layers, kLowConfidence);
}

}  // namespace

std::unique_ptr<LayerOutput> CentreTable::OpenLayer(int layer, int width, int shots,
                                                    std::string& error)
{
    std::unique_ptr<LayerOutput> inner = inner_->OpenLayer(layer, width, shots, error);
    if (!inner) {
        return nullptr;
    }
    return std::make_unique<CentreLayer>(*this, std::move(inner), layer, width, shots);
}

bool CentreTable::FinishRun(std::string& error)
{
    const std::string part = csv_ + kPartSuffix;
    FileHandle file(std::fopen(part.c_str(), "w"));
    if (!file) {
        error = Printf("cannot create %s (%s)", part.c_str(), std::strerror(errno));
        return false;
    }
    const CentreLine line = LineOf(rows_);
    // The residual column is the estimate minus the fit: centre 1023.5 against fit 1023.1 gives
    // 0.4000.
    std::fprintf(file.get(), "layer,part_centre,centre,confidence,fit,residual\n");
    for (const auto& [layer, row] : rows_) {
        const double fit = line.At(layer);
        std::fprintf(file.get(), "%d,%f,%.4f,%.3f,%.4f,%.4f\n", layer, row.part_centre,
                     row.estimate.centre, row.estimate.confidence, fit, row.estimate.centre - fit);
    }
    if (std::fclose(file.release()) != 0) {
        error = Printf("cannot write %s (%s)", part.c_str(), std::strerror(errno));
        std::remove(part.c_str());
        return false;
    }
    // The inner output finishes only after the part file is complete, and the CSV takes its own
    // name only after both succeed.
    if (!inner_->FinishRun(error)) {
        std::remove(part.c_str());
        return false;
    }
    return PromotePart(part, csv_, error);
}

void PrintCentreLine(const CentreTable& table, FILE* out)
{
    const std::map<int, TableRow>& rows = table.Rows();
    if (rows.empty()) {
        return;
    }
    const CentreLine line = LineOf(rows);
    std::vector<std::string> doubtful;
    std::vector<std::string> off;
    size_t k = 0;
    int fitted = 0;
    for (const auto& [layer, row] : rows) {
        const CentreEstimate& e = row.estimate;
        // line.used follows the map's layer order, which is why k advances alongside the loop.
        fitted += line.used[k] ? 1 : 0;
        if (e.confidence < kLowConfidence) {
            doubtful.push_back(Printf("%d (%.2f)", layer, e.confidence));
        }
        // Residuals need a fitted line; with a single used layer there is only an intercept.
        if (line.fitted) {
            const double residual = e.centre - line.At(layer);
            if (std::fabs(residual) > kOffTheLine) {
                off.push_back(Printf("%d (%+.2f)", layer, residual));
            }
        }
        ++k;
    }
    const int first = rows.begin()->first;
    const int last = rows.rbegin()->first;
    std::fprintf(out, "centres: %s: %zu layers, %d fitted\n", table.CsvName().c_str(),
                 rows.size(), fitted);
    if (line.fitted) {
        std::fprintf(out, "axis: %.2f px at layer %d, %.2f px at layer %d, tilt %.4f px per row\n",
                     line.At(first), first, line.At(last), last, line.tilt);
    } else if (fitted == 1) {
        std::fprintf(out, "axis: %.2f px (one confident layer, no tilt)\n", line.intercept);
    } else {
        std::fprintf(out, "axis: no fit: no layer has confidence %.2f or more\n", kLowConfidence);
    }
    auto list = [out](const char* what, const std::vector<std::string>& items) {
        if (items.empty()) {
            return;
        }
        std::fprintf(out, "%s", what);
        const char* gap = " ";
        for (const std::string& item : items) {
            std::fprintf(out, "%s%s", gap, item.c_str());
            gap = ", ";
        }
        std::fprintf(out, "\n");
    };
    list("low confidence, not fitted: layers", doubtful);
    list("more than 1 px off the fit: layers", off);
}

std::unique_ptr<RunOutput> WithCentreTable(std::unique_ptr<RunOutput> inner, int width, int shots,
                                           const std::string& csv_name, CentreTable*& table,
                                           std::string& error)
{
    auto wrapped = std::make_unique<CentreTable>(std::move(inner), width, shots, csv_name);
    // Preparing a first finder here stops the run before any layer if Prepare fails. That finder
    // is then kept in the pool for the first layer.
    std::unique_ptr<CentreFinder> first = wrapped->Borrow(error);
    if (!first) {
        return nullptr;
    }
    wrapped->Keep(std::move(first));
    // table is a non-owning pointer into the returned output, valid only while that output lives.
    table = wrapped.get();
    return wrapped;
}
