// Where a batch's sinograms go: one RunOutput per run, chosen by format,
// that hands out a LayerOutput per layer. A layer's rows reach its
// LayerOutput from the worker thread that computes the layer; nothing is
// under a final name until the layer (or, for a format of one file, the
// run) is finished.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "run_state.h"

// The summary values of a layer, for formats that keep them beside the rows.
struct LayerSummary {
    int layer;
    double centre;   // pixels
    double ta_mean;  // mean total absorption of the rows
    double tasd;     // its standard deviation
};

class LayerOutput : public SinogramSink {
public:
    virtual ~LayerOutput() = default;
    // WriteRows (SinogramSink) takes the rows in scan order.
    // Complete: the layer's files are final (or, for a format of one file,
    // ready for FinishRun).
    virtual bool Finish(const LayerSummary& summary, std::string& error) = 0;
    // Removes what this layer wrote. A layer neither finished nor abandoned
    // is abandoned when destroyed.
    virtual void Abandon() = 0;
};

class RunOutput {
public:
    virtual ~RunOutput() = default;
    // Thread-safe. `width` pixels per row, `shots` rows.
    virtual std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int shots,
                                                   std::string& error) = 0;
    virtual bool FinishRun(std::string& error) = 0;
    // Removes every temporary file of the run.
    virtual void AbandonRun() = 0;
    // The temporary names of a layer's files, as a run killed outright
    // leaves them.
    virtual std::vector<std::string> PartNames(int layer) const = 0;
};

// Outputs are written under this suffix and renamed when complete, so that a
// final name never holds a half-written file.
constexpr const char* kPartSuffix = ".part";

// The per-layer programs' own file: s%04d.sin, raw little-endian doubles.
std::unique_ptr<RunOutput> MakeRawOutput();
