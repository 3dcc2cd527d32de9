// Where a batch's sinograms go: one RunOutput per run, chosen by format,
// that hands out a LayerOutput per layer. A layer's rows reach its
// LayerOutput from the worker thread that computes the layer; nothing is
// under a final name until the layer (or, for a format of one file, the
// run) is finished, and a layer's files are replaced together: the
// sinogram, then its summary, or neither.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "safety/output_group.h"
#include "core/run_state.h"
#include "safety/temporary_files.h"

// The summary values of a layer, for formats that keep them beside the rows.
struct LayerSummary {
    int layer;
    double centre;   // pixels
    double ta_mean;  // mean total absorption of the rows
    double tasd;     // its standard deviation
};

// What every writer of a run shares: the record of the run's temporary
// files, --sync, and the group of the files put in place only when the whole
// run is (the HDF5 file with every layer's summary, centres.csv).
struct RunFiles {
    explicit RunFiles(bool sync_files, std::string output_dir = {})
        : sync(sync_files), directory(std::move(output_dir)), at_end(temporaries, sync_files)
    {
    }
    TemporaryFiles temporaries;
    const bool sync;
    const std::string directory;  // where the layers' files go; empty: the current directory
    OutputGroup at_end;
};

class LayerOutput : public SinogramSink {
public:
    virtual ~LayerOutput() = default;
    // WriteRows (SinogramSink) takes the rows in scan order.
    // Where the run writes the layer's summary, s%04d.tmp, until it is complete.
    // (empty: the run writes no summary, and makes no centre estimate for it)
    virtual const std::string& SummaryPart() const = 0;
    // Complete: the layer's sinogram and summary are final, together (or, for
    // a format of one file, ready for the end of the run).
    virtual bool Finish(const LayerSummary& summary, std::string& error) = 0;
    // Removes what this layer wrote. A layer neither finished nor abandoned
    // is abandoned when destroyed.
    virtual void Abandon() = 0;
};

class RunOutput {
public:
    virtual ~RunOutput() = default;
    // Makes what the run writes from its start (the HDF5 file); false with
    // `error`.
    virtual bool Start(std::string& /*error*/) { return true; }
    // Thread-safe. `width` pixels per row, `shots` rows.
    virtual std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int shots,
                                                   std::string& error) = 0;
    // Readies the files of RunFiles::at_end, which the caller then puts in place.
    virtual bool FinishRun(std::string& error) = 0;
    // Closes what is open; the caller removes the run's temporaries.
    virtual void AbandonRun() {}
    // The files of a layer, with their temporary names.
    virtual std::vector<OutputName> LayerNames(int layer) const = 0;
    // The files of the whole run.
    virtual std::vector<OutputName> RunNames() const { return {}; }
    // --resume found the run's own file (the HDF5 part) complete: Start,
    // FinishRun and AbandonRun leave it as it is; no layer is opened.
    virtual void KeepEarlierFile() {}
    // --resume, for a writer that judges its own files (a reconstruction's):
    // whether the earlier run left the run's one file complete, as this run
    // would make it; nullopt where the batch judges by --format. Called
    // before the run, on one thread.
    virtual std::optional<bool> EarlierRunComplete() { return std::nullopt; }
    // The same for the files of one layer.
    virtual std::optional<bool> EarlierLayerComplete(int /*layer*/) { return std::nullopt; }
    // A layer --resume keeps, on a worker thread: the writer records it (its
    // centre, for its table); false with `error`.
    virtual bool KeepLayer(int /*layer*/, std::string& /*error*/) { return true; }
    // Memory a layer's writer holds while the layer is computed, beyond the
    // run's own; the plan of blocks counts it per job.
    virtual long long LayerBytes(int /*width*/, int /*shots*/) const { return 0; }
    // Memory the writer holds once for the whole run (a library's own).
    virtual long long RunBytes() const { return 0; }
    // --check: lines of the writer's own plan, and the files it would
    // write, in words ("rec/recon_%04d.tif of each layer"); empty: the
    // batch says those of --format.
    virtual std::vector<std::string> PlanLines() const { return {}; }
    virtual std::string PlannedFiles() const { return {}; }
};

// Outputs are written under this suffix and renamed when complete, so that a
// final name never holds a half-written file.
constexpr const char* kPartSuffix = ".part";

// "s0012.tmp" under `directory` (output_directory.h) and how messages name it.
OutputName SummaryName(const std::string& directory, int layer);

// The per-layer programs' own file: s%04d.sin, raw little-endian doubles.
std::unique_ptr<RunOutput> MakeRawOutput(RunFiles& files);

// s%04d.tif: float32 images of width x shots, the raw values rounded to
// nearest; with --rings their ImageDescription says how they were cleaned.
struct RingOptions;
std::unique_ptr<RunOutput> MakeTiffOutput(RunFiles& files, const RingOptions& rings);

// One HDF5 file, --output, for the run's range (imageio/hdf5_sinograms.h),
// made by Start under its temporary name.
struct BatchOptions;
struct BatchScan;
struct Hdf5RunInfo;
// What the file of this run says of it (hdf5_sinograms.h).
Hdf5RunInfo BatchHdf5Info(const BatchOptions& options, const BatchScan& scan);
std::unique_ptr<RunOutput> MakeHdf5Output(const BatchOptions& options, const BatchScan& scan,
                                          RunFiles& files);
