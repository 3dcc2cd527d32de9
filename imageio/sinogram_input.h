// One sinogram as a program that draws or reconstructs it holds it: the
// rows, the geometry, the arc its shots span and every file read for it.
//
// Whatever the file (s%04d.sin with its summary, s%04d.tif, one layer of an
// HDF5 file; sinogram_reader.h), the record is the same. The arc is the one
// the file records (/exchange/theta of an HDF5 file) unless the caller gives
// one; a given arc that disagrees with the recorded one is refused, since
// the reconstruction would put every shot at the wrong angle.
#pragma once

#include <string>
#include <vector>

#include "safety/run_inputs.h"
#include "imageio/sinogram_reader.h"

// Degrees covered when neither the file nor the caller says (a half turn).
inline constexpr double kDefaultArcDegrees = 180.0;

struct SinogramInputOptions {
    int width = 0;             // --width; 0 = from the summary or the file
    int layer = -1;            // --layer of a file holding many; -1 = not given
    std::string layer_choice = "--layer L";  // as SinogramReadOptions::layer_choice
    double arc_degrees = 0.0;  // --arc; 0 = the file's, else kDefaultArcDegrees
};

struct SinogramInput {
    std::string file;
    std::vector<double> rows;  // shots x width, row k the shot at k * arc / shots
    SinogramGeometry geometry;
    double arc_degrees = kDefaultArcDegrees;
    RunInputs inputs;          // every file read, which no output may replace
};

// What went wrong: the file could not be read (status 1 of the programs),
// or the options disagree with it (status 2): --layer of a file that is not
// HDF5, none of a file of many layers or one it does not hold, an --arc
// other than the file's.
enum class SinogramInputFault { kNone, kRead, kOption };

// Reads `file` into `input`. kNone, or the fault with `error` naming the
// file and the value at fault.
SinogramInputFault LoadSinogramInput(const std::string& file, const SinogramInputOptions& options,
                                     SinogramInput& input, std::string& error);

// Sets the non-finite values to 0 (they would poison every pixel they are
// back-projected through) and returns how many there were.
long long ZeroNonFinite(std::vector<double>& rows);
