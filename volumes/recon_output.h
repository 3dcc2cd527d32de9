// sinorecon's consumer of finished sinograms: a RunOutput that writes no
// sinogram but reconstructs each layer's at its centre and writes the slice
// (rec/recon_%04d.tif, or one HDF5 volume), with a table of the centres used.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/batch_scan.h"
#include "recon/centre_line_fit.h"
#include "engine/layer_output.h"
#include "engine/run_stages.h"
#include "recon/reconstruction.h"
#include "recon/rings/ring_options.h"

// How each layer's centre is chosen.
enum class CentreMode {
    kLine,     // the line fitted through spread layers (--centre fit)
    kRefined,  // each layer's own refined estimate
    kFixed,    // one number for every layer
    kTable,    // a table's fit column, by layer
};

struct ReconRun {
    ReconSettings settings;  // width and shots are the scan's
    CentreMode mode = CentreMode::kLine;
    CentreLine line;                // kLine
    double fixed = 0;               // kFixed
    std::map<int, double> table;    // kTable: layer, centre
    std::string centre_text;        // how the centres were chosen, in words
    bool hdf5 = false;
    // Both under the run's RunFiles::directory (--output-dir) when relative.
    std::string directory = "rec";  // TIFF: the slices and the centre table
    std::string volume_name;        // HDF5: the file
    bool compress = false;          // HDF5: each slice shuffled and deflated
    std::string centres_name;       // TIFF: the table, in `directory`
    double pixel_size_um = 0;       // 0: not given; with --bin, the binned pixel's
    // --bin: each layer the mean of `bin` detector rows, binned in columns
    // (recon/sinogram_bin.h); centres given and recorded in full-row columns.
    int bin = 1;
    // Stripe removal, as the slices' descriptions say it: the engine's
    // chain applies it (BatchOptions::stages) before the centre and the
    // slice, and ReconstructFiles to each file's sinogram.
    RingOptions rings;
    // What the slices record of the run's chain of stages: its provenance,
    // "stripe removal: none" when no stage changes the rows. Set by
    // MakeReconOutput.
    std::string cleaning;
    // How the sinograms were made where that is not the default edition
    // ("edition large, head q, dark dark.img"); "": the default, or files.
    std::string sinograms;
    std::string version;
    std::string command_line;
    // A task of a split run (split_count 0: not split).
    int split_index = 0;
    int split_count = 0;
    // The layers the split shares out: range_first, + range_step, ..., range_last.
    int range_first = 0;
    int range_last = 0;
    int range_step = 1;
    // --check: the output is made for its plan only; nothing is written,
    // not even the folder of the slices.
    bool check = false;
    // Sinogram FILEs, not the scan: a layer's failure names its layer
    // itself, as no batch does it.
    bool files = false;
};

// "rec/recon_0012.tif"
std::string SliceName(const std::string& directory, int layer);

// The layers of the run, in order, and what each is reconstructed at.
struct ReconTally {
    std::map<int, double> centres;
};

// The output for `scan`'s layers; null with `error` when the plan of the
// reconstruction cannot be made. `tally` receives the record of the centres
// used, which lives as long as the output.
// The slices record the chain of `stages` (run_stages.h) as their cleaning.
std::unique_ptr<RunOutput> MakeReconOutput(const ReconRun& run, const BatchScan& scan,
                                           const RunStages& stages, RunFiles& files,
                                           const ReconTally*& tally, std::string& error);

// The same for sinograms already made: `layers`, in order, of `width` x
// `shots` values.
std::unique_ptr<RunOutput> MakeReconOutput(const ReconRun& run, int width, int shots,
                                           std::vector<int> layers, const RunStages& stages,
                                           RunFiles& files, const ReconTally*& tally,
                                           std::string& error);

// The first pass of --centre fit: an output that writes nothing and keeps
// the refined centre of each layer it is given.
struct CentreSample {
    std::vector<LayerCentre> layers;  // ascending by layer, as their finders gave them
};
// What the first pass touches after its plan besides its counted storage
// (code first run then), measured at about 1 MiB with VmHWM.
constexpr long long kFirstPassCodeBytes = 3LL << 19;
// With `bin` > 1 the sinograms are binned ones, and each centre is kept in
// full-row columns.
std::unique_ptr<RunOutput> MakeCentreSampler(int width, int shots, double arc_degrees,
                                             CentreSample& sample, std::string& error,
                                             int bin = 1);
