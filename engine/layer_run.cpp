#include "engine/layer_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/batch_text.h"
#include "safety/file_failure.h"
#include "core/image_row.h"
#include "core/run_summary.h"
#include "recon/sinogram_bin.h"
#include "core/store_projection.h"
#include "engine/warning_log.h"

namespace {

// The console texts of one run, collected in memory until the block ends.
class CollectedText {
public:
    CollectedText() : file_(open_memstream(&text_, &size_)) {}
    ~CollectedText()
    {
        if (file_) {
            std::fclose(file_);
        }
        std::free(text_);
    }
    CollectedText(const CollectedText&) = delete;
    CollectedText& operator=(const CollectedText&) = delete;

    FILE* file() const { return file_; }

    std::string Take()
    {
        std::fclose(file_);
        file_ = nullptr;
        return std::string(text_, size_);
    }

private:
    char* text_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

// The dark row, the walk and the summary, as the per-layer program runs
// them; false when any step failed (the reason is in the texts). An output
// without a summary file (a reconstruction) takes the sinogram alone.
bool RunSteps(RunState& run, int layer, bool summary, FILE* console)
{
    HiPic_Header dark_header{};
    if (ReadDarkRow(run, run.dark_row, dark_header, layer) != 0) {
        return false;
    }
    StartRunTimer(run);
    const int stored = StoreProjection(run, layer);
    if (stored != 0) {
        std::fprintf(console, "something wrong in StoreProjection (%d)\n", stored);
        return false;
    }
    return !summary || WriteRunSummary(run, dark_header.width) == 0;
}

// Takes one detector row's sinogram rows, as the run writes them, and adds
// their column means to the binned layer's sum.
class BinningSink : public SinogramSink {
public:
    BinningSink(std::vector<double>& sum, int width, int shots, int bin, std::string name)
        : sum_(sum), width_(width), shots_(shots), bin_(bin), name_(std::move(name))
    {
    }
    bool WriteRows(const double* rows, int count, std::string& error) override
    {
        if (count < 0 || count > shots_ - written_) {
            error = "more sinogram rows than its shots";
            return false;
        }
        const size_t binned = static_cast<size_t>(BinnedWidth(width_, bin_));
        AddBinnedColumns(rows, count, width_, bin_,
                         sum_.data() + static_cast<size_t>(written_) * binned);
        written_ += count;
        return true;
    }
    std::string FileName() const override { return name_; }
    bool Complete() const { return written_ == shots_; }

private:
    std::vector<double>& sum_;
    int width_;
    int shots_;
    int bin_;
    std::string name_;
    int written_ = 0;
};

// The chain's sinogram stages between the run and the layer's output: the
// rows are gathered whole in the worker's buffer, in double, and once the
// layer's sinogram is complete (its summary written from the values before
// the stages) each stage is applied in turn and the result passed on.
class StagedLayer : public LayerOutput {
public:
    StagedLayer(LayerOutput& inner, const RunStages& stages, WorkerState& worker, int layer,
                int width, int shots)
        : inner_(inner), stages_(stages), worker_(worker), layer_(layer), width_(width),
          shots_(shots)
    {
        worker_.staged.clear();
        worker_.staged.reserve(Values());
    }
    bool WriteRows(const double* rows, int count, std::string& error) override
    {
        std::vector<double>& staged = worker_.staged;
        if (count < 0 ||
            static_cast<size_t>(count) * static_cast<size_t>(width_) > Values() - staged.size()) {
            error = Printf("layer %d: more sinogram rows than its shots", layer_);
            return false;
        }
        staged.insert(staged.end(), rows, rows + static_cast<size_t>(count) * width_);
        return true;
    }
    std::string FileName() const override { return inner_.FileName(); }
    const std::string& SummaryPart() const override { return inner_.SummaryPart(); }
    bool Finish(const LayerSummary& summary, std::string& error) override
    {
        std::vector<double>& staged = worker_.staged;
        if (staged.size() != Values()) {
            error = Printf("layer %d: %zu sinogram values to clean, not %d x %d", layer_,
                           staged.size(), shots_, width_);
            return false;
        }
        return ApplyStages(stages_, layer_, staged.data(), width_, shots_, worker_.stage_work,
                           error) &&
               inner_.WriteRows(staged.data(), shots_, error) && inner_.Finish(summary, error);
    }
    void Abandon() override { inner_.Abandon(); }

private:
    size_t Values() const { return static_cast<size_t>(width_) * static_cast<size_t>(shots_); }

    LayerOutput& inner_;
    const RunStages& stages_;
    WorkerState& worker_;
    int layer_;
    int width_;
    int shots_;
};

bool HasSinogramStages(const RunStages* stages)
{
    return stages != nullptr && !stages->sinogram.empty();
}

// The run's record for one detector row of a layer.
void PrepareRow(const LayerJob& job, WorkerState& worker, int row, FILE* console)
{
    RunState& run = worker.run;
    run = job.scan;
    run.storage = &worker.storage;
    run.layer = row;
    run.preloaded = &job.store;
    run.show_progress = false;
    run.console_out = console;
    run.console_err = console;
}

// A binned layer: the runs of its rows one after the other, each row's
// sinogram binned into the sum, then the mean handed to the output as the
// layer's sinogram. No summary: a row's statistics are not the layer's.
bool RunBinnedRows(const LayerJob& job, WorkerState& worker, int layer, LayerOutput& output,
                   FILE* console, std::string& problem)
{
    const int shots = job.scan.catalog.nshot;
    const size_t values =
        static_cast<size_t>(BinnedWidth(job.dark_width, job.bin)) * static_cast<size_t>(shots);
    worker.binned.assign(values, 0.0);
    RunState& run = worker.run;
    for (int i = 0; i < job.bin; ++i) {
        const int row = layer * job.bin + i;
        PrepareRow(job, worker, row, console);
        BinningSink sink(worker.binned, job.dark_width, shots, job.bin, output.FileName());
        run.sink = &sink;
        run.summary_name[0] = '\0';
        if (!RunSteps(run, row, false, console)) {
            return false;
        }
        if (!sink.Complete()) {
            problem = Printf("row %d: fewer sinogram rows than its shots", row);
            return false;
        }
    }
    FinishBinnedRows(worker.binned.data(), values, job.bin);
    return output.WriteRows(worker.binned.data(), shots, problem) &&
           output.Finish({layer, run.centre, run.ta_mean, run.TASD}, problem);
}

}  // namespace

void RunLayer(const LayerJob& job, WorkerState& worker, int layer, LayerOutcome& outcome)
{
    RunState& run = worker.run;
    CollectedText console;
    if (!console.file()) {
        outcome.problem = "cannot collect the texts of the run";
        return;
    }
    const int width = job.bin > 1 ? BinnedWidth(job.dark_width, job.bin) : job.dark_width;
    const int shots = job.scan.catalog.nshot;
    std::unique_ptr<LayerOutput> output = job.output.OpenLayer(layer, width, shots, outcome.problem);
    if (!output) {
        return;
    }
    // Without sinogram stages the rows stream to the output as they are made.
    std::optional<StagedLayer> staged;
    if (HasSinogramStages(job.stages)) {
        staged.emplace(*output, *job.stages, worker, layer, width, shots);
    }
    LayerOutput& sink = staged ? static_cast<LayerOutput&>(*staged) : *output;
    bool ok = false;
    if (job.bin > 1) {
        ok = RunBinnedRows(job, worker, layer, sink, console.file(), outcome.problem);
    } else {
        PrepareRow(job, worker, layer, console.file());
        run.sink = &sink;
        std::snprintf(run.summary_name, sizeof run.summary_name, "%s", sink.SummaryPart().c_str());
        ok = RunSteps(run, layer, !sink.SummaryPart().empty(), console.file()) &&
             sink.Finish({layer, run.centre, run.ta_mean, run.TASD}, outcome.problem);
    }
    outcome.text = console.Take();
    if (!ok) {
        output->Abandon();
        if (outcome.problem.empty() && run.failed_output[0] != '\0') {
            // The summary the run could not write, with the system's reason.
            outcome.problem = FileFailure(std::string("cannot write ") + run.failed_output,
                                          run.failed_output_errno);
        }
        if (outcome.problem.empty()) {
            outcome.problem = "the run failed";
        }
        return;
    }
    outcome.black_rows = CountBlackRows(outcome.text);
    outcome.done = true;
}

long long StagedLayerBytes(const RunStages& stages, int width, int shots)
{
    if (!HasSinogramStages(&stages)) {
        return 0;
    }
    return 8LL * width * shots + stages.WorkBytes(width, shots);
}

std::vector<std::string> RemoveStaleParts(const RunOutput& output, int first, int last)
{
    std::vector<std::string> removed;
    for (int layer = first; layer <= last; ++layer) {
        for (const OutputName& name : output.LayerNames(layer)) {
            for (const std::string& left : {name.temporary, EarlierName(name.temporary)}) {
                if (std::remove(left.c_str()) == 0) {
                    removed.push_back(left);
                }
            }
        }
    }
    return removed;
}
