// Where a batch's layers go: one RunOutput per run, made by the program
// (sinobatch's sinograms, sinorecon's slices), that hands out a LayerOutput
// per layer. A layer's rows reach its LayerOutput from the worker thread
// that computes the layer; nothing is under a final name until the layer
// (or, for an output of one file, the run) is finished, and a layer's files
// are replaced together: the sinogram, then its summary, or neither. The
// RunOutput alone knows its files: their names, what --resume keeps of an
// earlier run's, what --check says, what the run replaces.
#pragma once

#include <cstdio>
#include <memory>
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
    // The one file that holds every layer of the run, as messages name it;
    // empty where each layer has files of its own. With one, --resume
    // keeps that file whole (EarlierRunComplete) or makes it again.
    virtual std::string WholeFile() const { return {}; }
    // --resume: whether the earlier run left WholeFile complete, as this
    // run would make it. Called before the run, on one thread.
    virtual bool EarlierRunComplete() { return false; }
    // --resume found the run's own file complete: Start, FinishRun and
    // AbandonRun leave it as it is; no layer is opened.
    virtual void KeepEarlierFile() {}
    // --resume: whether the earlier run left the files of `layer` complete,
    // as this run would make them. Called before the run, on one thread.
    virtual bool EarlierLayerComplete(int /*layer*/) { return false; }
    // A layer --resume keeps, on a worker thread: the writer records it (its
    // centre, for its table); false with `error`.
    virtual bool KeepLayer(int /*layer*/, std::string& /*error*/) { return true; }
    // Whether the layers a failed run completed stay in place, for the run's
    // last line to name: not those of one file, which a failed run removes.
    virtual bool LayersOutliveFailure() const { return WholeFile().empty(); }
    // What the run is about to replace of an earlier run of another kind
    // (its range, edition or cleaning), in one line: "replacing
    // sinograms.h5: layers 0:3 -> 4:7"; empty: nothing of another kind.
    // Not asked when --resume keeps the whole file.
    virtual std::string ReplacedText() const { return {}; }
    // Memory a layer's writer holds while the layer is computed, beyond the
    // run's own; the plan of blocks counts it per job.
    virtual long long LayerBytes(int /*width*/, int /*shots*/) const { return 0; }
    // Memory the writer holds once for the whole run (a library's own).
    virtual long long RunBytes() const { return 0; }
    // --check: lines of the writer's own plan, and the files it would
    // write, in words ("rec/recon_%04d.tif of each layer"); the log follows.
    virtual std::vector<std::string> PlanLines() const { return {}; }
    virtual std::string PlannedFiles() const { return {}; }
    // After a complete run, before the line of the layers made: what the
    // writer says of its results (a table's fit) on `out`, standard output.
    virtual void PrintResults(FILE* /*out*/) const {}
};

// Outputs are written under this suffix and renamed when complete, so that a
// final name never holds a half-written file.
constexpr const char* kPartSuffix = ".part";

// "s0012.tmp" under `directory` (output_directory.h) and how messages name it.
OutputName SummaryName(const std::string& directory, int layer);

