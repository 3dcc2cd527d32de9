// --rings as a stage of the chain: each layer's sinogram cleaned of stripes
// (recon/rings/remove_rings.h) in double precision, on the job that made it.
#pragma once

#include <memory>

#include "engine/run_stages.h"

std::unique_ptr<SinogramStage> MakeStripeStage(const RingOptions& options);
