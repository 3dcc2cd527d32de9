#include "engine/run_stages.h"

#include "engine/stripe_stage.h"

std::string RunStages::Provenance(int width) const
{
    std::string text;
    for (const auto& stage : sinogram) {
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

RunStages MakeStages(const StageOptions& options)
{
    RunStages stages;
    if (options.rings.enabled) {
        stages.sinogram.push_back(MakeStripeStage(options.rings));
    }
    return stages;
}
