/*
 * Runs one layer of a block on a worker thread. RunLayer resets the worker's run record from the
 * block's shared scan record, points it at the preloaded row store and at an output opened for
 * this layer, and sends every console text into memory. RunSteps then reads the dark row, walks
 * the projections into the output and, when the output has a summary name, writes the summary. The
 * layer counts as done only when those steps and the output's Finish all succeed; otherwise the
 * output is abandoned and the outcome gets a reason. RemoveStaleParts deletes the temporaries that
 * a killed earlier run left for a range of layers.
 */
#include "layer_run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "batch_text.h"
#include "file_failure.h"
#include "image_row.h"
#include "run_summary.h"
#include "store_projection.h"
#include "warning_log.h"

namespace {

// The console texts of one run, collected in memory until the block ends.
class CollectedText {
public:
    // open_memstream returns null on failure, and RunLayer checks for that before using file().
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
        // The memstream sets text_ and size_ reliably only after a flush or close, so it is closed
        // before they are read; file_ becomes null so the destructor skips the close and only
        // frees the buffer.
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
    // The dark row's header supplies the width that WriteRunSummary needs later.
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
    // Because of the short-circuit, a run without a summary name never calls WriteRunSummary.
    return !summary || WriteRunSummary(run, dark_header.width) == 0;
}

}  // namespace

void RunLayer(const LayerJob& job, WorkerState& worker, int layer, LayerOutcome& outcome)
{
    RunState& run = worker.run;
    // The whole scan record is copied over the worker's record, so nothing from the worker's
    // previous layer survives before the per-layer fields are set.
    run = job.scan;
    run.storage = &worker.storage;
    run.layer = layer;
    run.preloaded = &job.store;
    run.show_progress = false;
    CollectedText console;
    if (!console.file()) {
        outcome.problem = "cannot collect the texts of the run";
        return;
    }
    // On failure OpenLayer writes its reason into outcome.problem, so a plain return is enough.
    std::unique_ptr<LayerOutput> output =
        job.output.OpenLayer(layer, job.dark_width, run.catalog.nshot, outcome.problem);
    if (!output) {
        return;
    }
    // Both streams go to one memstream, so errors and normal output keep the order in which they
    // were printed.
    run.console_out = console.file();
    run.console_err = console.file();
    run.sink = output.get();
    std::snprintf(run.summary_name, sizeof run.summary_name, "%s", output->SummaryPart().c_str());

    // Finish runs only after every step has succeeded; the summary values it gets are the ones the
    // steps left in the run.
    const bool ok = RunSteps(run, layer, !output->SummaryPart().empty(), console.file()) &&
                    output->Finish({layer, run.centre, run.ta_mean, run.TASD}, outcome.problem);
    // The text is taken before the failure branch, so a failed layer still carries everything it
    // printed.
    outcome.text = console.Take();
    if (!ok) {
        output->Abandon();
        // A reason from OpenLayer, Finish or the output comes first; the summary's write failure
        // is used only when no other reason is set.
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

// Walks every layer of first..last inclusive and tries both the temporary name and its
// EarlierName; a name with no file just fails to remove, and only the names actually removed are
// returned.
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
