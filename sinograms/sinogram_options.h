// What sinobatch asks of its sinograms: the options only the writers of the
// formats read, beside the engine's BatchOptions.
#pragma once

#include <string>

// How the sinograms are stored: s%04d.sin (the per-layer programs' file),
// s%04d.tif (float32), or one HDF5 file for the whole range.
enum class SinogramFormat { kRaw, kTiff, kHdf5 };

struct SinogramFormatOptions {
    SinogramFormat format = SinogramFormat::kRaw;
    std::string output_name = "sinograms.h5";  // hdf5: the file
    double arc_degrees = 180;                  // hdf5: the shots span [0, arc)
    bool compress = false;                     // hdf5: deflate with shuffle
    std::string command_line;                  // as typed, for the HDF5 file
    bool centres = false;                      // the refined centre of every layer
    std::string centres_name = "centres.csv";  // a split task's: centres.I-of-N.csv
};
