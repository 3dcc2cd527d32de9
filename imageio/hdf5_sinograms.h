// The HDF5 file of a batch run: every layer's sinogram as float32 in one
// dataset, in the Data Exchange layout that Python reconstruction libraries
// read, with the shot angles and each layer's summary values.
//
//   /exchange/data     float32 (layers, shots, width), one chunk per layer,
//                      attribute axes = "y:theta:x"
//   /exchange/theta    float64 (shots,), k * arc / shots degrees, units = "degrees"
//   /process/sinobatch layer (int32), centre, ta_mean, tasd (float64), one per
//                      layer; attributes describe the run; `complete` = 1 is
//                      written last, so a file without it is incomplete.
//
// The file is written where the caller says, a temporary name that the
// caller puts in place once Complete has closed it (output_group.h), so that
// the final name never holds a half-written file.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "imageio/hdf5_library.h"

// What describes the run in the file, besides the sinograms.
struct Hdf5RunInfo {
    int width = 0;             // detector pixels per sinogram row
    int shots = 0;             // sinogram rows (projections)
    int first_layer = 0;       // inclusive range of the layers the file holds
    int last_layer = 0;
    double arc_degrees = 180;  // the shots are evenly spaced over [0, arc)
    bool compress = false;     // each chunk shuffled and deflated
    bool baseline_removed = true;
    std::string version;       // "sinobatch 1.x.y"
    std::string edition;       // block, large or stream
    std::string head;
    std::string dark;
    std::string command_line;
    std::string values;        // what a value is, in words
    // How the sinograms were cleaned of stripes (the attribute
    // `stripe_removal`); empty: not cleaned, no attribute.
    std::string stripe_removal;
    // A task of a run split in `split_count` parts (0: not split) holds
    // part `split_index` of the whole range range_first..range_last.
    int split_index = 0;
    int split_count = 0;
    int range_first = 0;
    int range_last = 0;
};

// One layer's summary values, as its s%04d.tmp gives them.
struct LayerSummaryValues {
    double centre = 0;   // rotation centre, pixels
    double ta_mean = 0;  // mean total absorption of the rows
    double tasd = 0;     // its standard deviation
};

// Writes the file. WriteLayer and SetSummary may be called from several
// threads at once; Create, Complete and Abandon from one.
class Hdf5SinogramFile {
public:
    Hdf5SinogramFile() = default;
    ~Hdf5SinogramFile();  // abandons a file that was not completed
    Hdf5SinogramFile(const Hdf5SinogramFile&) = delete;
    Hdf5SinogramFile& operator=(const Hdf5SinogramFile&) = delete;

    // Creates the file at `path` with its datasets and the angles; on a
    // failure nothing is left there.
    bool Create(const std::string& path, const Hdf5RunInfo& info, std::string& error);
    // Writes a layer's whole sinogram, shots x width values, into its chunk.
    bool WriteLayer(int layer, const float* sinogram, std::string& error);
    void SetSummary(int layer, const LayerSummaryValues& values);
    // Writes the summaries and attributes, marks the file complete and
    // closes it. False, with the file removed, when a layer or a summary is
    // missing or the library fails.
    bool Complete(std::string& error);
    // Closes and removes the file.
    void Abandon();

    // The bytes a writer holds for one layer while it is being written.
    static long long LayerBytes(int width, int shots, bool compress);
    // What the library holds while a file is written: its own state, the
    // file's metadata and free lists (about 4 MiB measured on Debian 12).
    static constexpr long long kLibraryBytes = 8LL << 20;

private:
    bool WriteSummaries(std::string& error);
    bool WriteAttributes(std::string& error);

    std::string path_;  // empty: no file is being written
    Hdf5RunInfo info_;
    Hdf5Handle file_;
    Hdf5Handle data_;
    std::mutex layers_;  // guards the two vectors below
    std::vector<char> written_;   // per layer of the range
    std::vector<char> summarised_;
    std::vector<LayerSummaryValues> summaries_;
    // Uncompressed chunks are allocated when the file is made and written
    // straight to their places through a descriptor of our own, without the
    // library or its lock: by layer, each chunk's byte offset in the file.
    std::vector<long long> chunk_offsets_;
    int chunk_fd_ = -1;
};
