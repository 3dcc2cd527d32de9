// The HDF5 file of a reconstructed volume, in the Data Exchange layout:
//
//   /exchange/data       float32 (layers, N, N), one chunk per slice,
//                        attribute axes = "z:y:x"; with `compress` each
//                        chunk shuffled and deflated (the file's filters
//                        say so, for the reader and for --resume)
//   /process/sinorecon   layer (int32) and centre (float64), one per slice;
//                        attributes describe the run; `complete` = 1 is
//                        written last, so a file without it is incomplete.
//
// The file is written where the caller says, a temporary name that the
// caller puts in place once Complete has closed it (output_group.h).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "imageio/hdf5_library.h"

struct Hdf5VolumeInfo {
    int size = 0;               // N, pixels per side of a slice
    std::vector<int> layers;    // the slices' layers, in order
    std::string version;        // "sinorecon 1.x.y"
    std::string method;         // fast or direct
    std::string filter;         // the ramp's window
    std::string centre_mode;    // how the centres were chosen
    std::string pixels;         // the pixel convention, in words
    std::string values;         // what a value is, in words
    std::string rings;          // stripe removal, as the run describes it
    std::string sinograms;      // how the sinograms were made, when not the defaults; "": none
    std::string command_line;
    double pixel_size_um = 0;   // 0: not given
    double arc_degrees = 180;
    bool compress = false;      // the slices shuffled and deflated
    // --bin: each slice from the mean of `bin` detector rows, its sinogram's
    // columns averaged in groups of `bin` (1: not binned, no attribute).
    int bin = 1;
    // A task of a run split in `split_count` parts (0: not split) holds
    // part `split_index` of its layers.
    int split_index = 0;
    int split_count = 0;
    // ... of the layers range_first, range_first + range_step, ...,
    // range_last, which the merge checks the parts against.
    int range_first = 0;
    int range_last = 0;
    int range_step = 1;
};

// What a complete volume file says of its run (every field above but the
// command line) and the centre of each slice. False with `error` for a file
// that cannot be read, is not marked complete, or whose /exchange/data is
// not float32 (layers, size, size).
bool ReadVolumeInfo(const std::string& path, Hdf5VolumeInfo& info, std::vector<double>& centres,
                    std::string& error);

// WriteSlice may be called from several threads at once; Create, Complete
// and Abandon from one.
class Hdf5VolumeFile {
public:
    Hdf5VolumeFile() = default;
    ~Hdf5VolumeFile();  // abandons a file that was not completed
    Hdf5VolumeFile(const Hdf5VolumeFile&) = delete;
    Hdf5VolumeFile& operator=(const Hdf5VolumeFile&) = delete;

    // Creates the file at `path`. Uncompressed, every chunk is allocated at
    // once (so that the file's bytes do not depend on the order the slices
    // arrive in); compressed chunks take their place as they are written,
    // their values the same whatever the order.
    bool Create(const std::string& path, const Hdf5VolumeInfo& info, std::string& error);
    // Writes the N x N slice of `layer` and the centre it was made at.
    bool WriteSlice(int layer, double centre, const float* slice, std::string& error);
    // Writes the layers, centres and attributes, marks the file complete and
    // closes it. False, with the file removed, when a slice is missing or
    // the library fails.
    bool Complete(std::string& error);
    void Abandon();  // closes and removes the file

    // What the library holds while a file is written (hdf5_sinograms.h).
    static constexpr long long kLibraryBytes = 8LL << 20;
    // What a writer holds for one slice of `size` x `size` while compressing it.
    static long long SliceBytes(int size, bool compress);

private:
    // Shuffles and deflates the slice at `index`, then writes its chunk.
    bool WriteCompressed(size_t index, int layer, const float* slice, std::string& error);

    std::string path_;
    Hdf5VolumeInfo info_;
    Hdf5Handle file_;
    Hdf5Handle data_;
    std::mutex slices_;  // guards the two vectors below
    std::vector<char> written_;
    std::vector<double> centres_;
};
