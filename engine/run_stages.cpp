/*
 * Runs the chain of sinogram stages and gathers what they record and need. Provenance and
 * WorkBytes fold over the stages in order, and ApplyStages applies each stage in turn with scratch
 * kept in StagesWork. MakeStages builds the chain from the options.
 */
#include "engine/run_stages.h"

#include "engine/stripe_stage.h"

std::string RunStages::Provenance(int width) const
{
    std::string text;
    for (const auto& stage : sinogram) {
        // The separator goes only between lines, so one stage gives its line alone and no stage
        // gives "".
        text += (text.empty() ? "" : "; ") + stage->Describe(width);
    }
    return text;
}

long long RunStages::WorkBytes(int width, int shots) const
{
    long long bytes = 0;
    for (const auto& stage : sinogram) {
        bytes += stage->WorkBytes(width, shots);
    }
    return bytes;
}

bool ApplyStages(const RunStages& stages, int layer, double* rows, int width, int shots,
                 StagesWork& work, std::string& error)
{
    work.stages.resize(stages.sinogram.size());
    for (size_t i = 0; i < stages.sinogram.size(); ++i) {
        const SinogramStage& stage = *stages.sinogram[i];
        std::unique_ptr<StageWork>& scratch = work.stages[i];
        // Scratch is made on a stage's first layer and reused on the later ones.
        if (!scratch) {
            scratch = stage.NewWork();
        }
        // Cleared on every layer, so a note left by an earlier layer is not reported for this one.
        scratch->note.clear();
        if (!stage.Apply(layer, rows, width, shots, *scratch, error)) {
            return false;
        }
    }
    return true;
}

RunStages MakeStages(const StageOptions& options)
{
    RunStages stages;
    if (options.rings.enabled) {
        stages.sinogram.push_back(MakeStripeStage(options.rings));
    }
    return stages;
}
