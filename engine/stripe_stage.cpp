/*
 * Wraps ring removal as a SinogramStage. The stage keeps its own copy of the options, describes
 * itself through DescribeRings and sizes its scratch by RingWorkspaceBound. Each Apply runs
 * RemoveRings in place on the rows, using the workspace of the job's StripeWork.
 */
#include "engine/stripe_stage.h"

#include <string>

#include "recon/rings/remove_rings.h"

namespace {

struct StripeWork : StageWork {
    RingWorkspace workspace;  // kept from layer to layer, so its pages fault in once
};

class StripeStage : public SinogramStage {
public:
    explicit StripeStage(const RingOptions& options) : options_(options) {}
    std::string Describe(int width) const override { return DescribeRings(options_, width); }
    long long WorkBytes(int width, int shots) const override
    {
        return static_cast<long long>(RingWorkspaceBound(shots, width));
    }
    std::unique_ptr<StageWork> NewWork() const override { return std::make_unique<StripeWork>(); }
    bool Apply(int /*layer*/, double* rows, int width, int shots, StageWork& work,
               std::string& /*error*/) const override
    {
        // The cast holds for work made by this stage's NewWork, which ApplyStages keeps at the
        // same index as the stage.
        StripeWork& stripe = static_cast<StripeWork&>(work);
        const RingReport report = RemoveRings(rows, shots, width, options_, stripe.workspace);
        // The note is set only when columns were filled; otherwise it stays as ApplyStages cleared
        // it. Apply returns true in every case, so `error` is never set here.
        if (report.nonfinite_columns > 0) {
            stripe.note = std::to_string(report.nonfinite_columns) +
                          " columns with non-finite values filled from their neighbours";
        }
        return true;
    }

private:
    RingOptions options_;
};

}  // namespace

std::unique_ptr<SinogramStage> MakeStripeStage(const RingOptions& options)
{
    return std::make_unique<StripeStage>(options);
}
