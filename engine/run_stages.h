// The chain of a run: what the engine applies between the images and the
// consumer, in this order and in this one place, for every program and the
// Python module alike:
//   1. per projection row: dark image, open beam, attenuation (core/), with
//      the rows above and below a layer that the projection stages need;
//   2. per sinogram: each SinogramStage in turn (stripe removal, ...);
//   3. the consumer: the run's output, which stores the sinogram or
//      reconstructs it (layer_output.h).
// A stage says what it records in the outputs' provenance; --resume,
// --check and the replacing line compare that record, not the stages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "recon/rings/ring_options.h"

// The options of every stage, as the programs and the Python module give them.
struct StageOptions {
    RingOptions rings;  // --rings: stripe removal on each sinogram
};

// A job's scratch for one stage, kept from layer to layer.
struct StageWork {
    virtual ~StageWork() = default;
    // What the stage has to say of the sinogram it was last applied to
    // ("3 columns with non-finite values filled from their neighbours"),
    // for a program that reports it; empty: nothing.
    std::string note;
};

class SinogramStage {
public:
    virtual ~SinogramStage() = default;
    // The stage's line in the provenance, for rows `width` pixels wide.
    virtual std::string Describe(int width) const = 0;
    // Bytes a job's StageWork holds for a sinogram of this size.
    virtual long long WorkBytes(int width, int shots) const = 0;
    virtual std::unique_ptr<StageWork> NewWork() const = 0;
    // Applies the stage to layer `layer`'s rows in place (shots rows of
    // `width` doubles); false with `error`.
    virtual bool Apply(int layer, double* rows, int width, int shots, StageWork& work,
                       std::string& error) const = 0;
};

struct RunStages {
    // Detector rows a layer reads above and below its own (projection
    // stages that filter across rows); 0 today.
    int rows_around = 0;
    std::vector<std::unique_ptr<SinogramStage>> sinogram;

    bool empty() const { return sinogram.empty() && rows_around == 0; }
    // What the outputs record of the chain for rows `width` pixels wide:
    // the stages' lines joined by "; ", "" when no stage changes the rows.
    std::string Provenance(int width) const;
    // Bytes a job holds for the stages of a sinogram of this size.
    long long WorkBytes(int width, int shots) const;
};

// The chain the options ask for.
RunStages MakeStages(const StageOptions& options);

// A job's scratch for every stage of a chain, made as the stages first
// need it and kept from layer to layer.
struct StagesWork {
    std::vector<std::unique_ptr<StageWork>> stages;  // by stage
};

// Applies each sinogram stage of `stages` in order to layer `layer`'s
// rows, in place (shots rows of `width` doubles): the one place where the
// engine, sinoview and the Python module clean a sinogram. False with
// `error` when a stage fails; the later stages are not applied.
bool ApplyStages(const RunStages& stages, int layer, double* rows, int width, int shots,
                 StagesWork& work, std::string& error);
