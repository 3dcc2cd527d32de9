// One function reads a sinogram and its geometry, whatever file holds it.
//
// Raw sinograms `s%04d.sin` (little-endian 8-byte reals, one row of `width`
// values per projection, no header) take their width and shot count from a
// summary in the same directory, first found of:
//   1. `s%04d.tmp` of the same layer (written by sinobatch),
//   2. `sino.tmp` when its layer line (line 3) names the same layer,
//   3. `SinogramReadOptions::width` (--width W): shots = file size / (8 W).
// A summary's line 4, when present, is the rotation centre in pixels along the
// row (pixel i sits at position i). When a summary is found, a given width
// must agree with it. A file whose size is not a whole number of rows, an
// empty file and a summary that disagrees with the file size are refused.
//
// A float32 TIFF `.tif`/`.tiff` (sinobatch --format tiff) gives its own width
// and shots; the centre comes from its layer's summary as above, which must
// agree with the image. An HDF5 file `.h5`/`.hdf5` (sinobatch --format hdf5,
// or any Data Exchange file) gives layer `SinogramReadOptions::layer` (--layer
// L; may be left out when the file holds one layer) of /exchange/data, axes
// y:theta:x; the layer numbers and centres come from /process/sinobatch when
// the file has it, and a sinobatch file without its `complete` mark is
// refused. Its /exchange/theta, when present, gives the arc (degrees, or
// radians when its `units` say so, to a millionth of a degree); angles that
// are not k * arc / shots from 0 are refused, since every program here
// places shot k there. A merged file's sinograms lie in its parts (a virtual dataset):
// every part must be there, readable and whole, or the file is refused
// naming the part and its layers. Float32 values are widened to double
// exactly. --layer applies to HDF5 files only; a given --width must agree
// with what the file says.
//
// A file cut short (a rename that reached the disk before the data, after a
// power cut) is refused, naming it: a raw file whose size is not its
// summary's, a TIFF whose strips lie past its end, an HDF5 file shorter
// than its header says.
#pragma once

#include <string>
#include <vector>

struct SinogramGeometry {
    int width = 0;           // detector pixels per row
    int shots = 0;           // projections (rows)
    int layer = -1;          // detector row of the scan; -1 when the name does not say
    bool has_centre = false; // the summary held a finite line 4
    double centre = 0.0;     // rotation centre in pixels, position of pixel i = i
    std::string source;      // where width and shots came from: a summary's path or "--width"
    // Where the centre came from, when has_centre: "line 4 of s0012.tmp", or
    // "the centre of layer 12 in sinograms.h5".
    std::string centre_source;
    // The arc the shots span, when the file records their angles (an HDF5
    // file's /exchange/theta, evenly spaced from 0: shot k at k * arc / shots).
    bool has_arc = false;
    double arc_degrees = 0.0;
};

class RunInputs;

struct SinogramReadOptions {
    int width = 0;   // --width; 0 = not given
    int layer = -1;  // --layer, for files holding many layers; -1 = not given
    // How the caller chooses a layer, named in the advice for a file of many:
    // "--layer L" (sinoview), "--layers L" (sinorecon), "layer=L" (Python).
    std::string layer_choice = "--layer L";
    // When given, every file read is recorded in it with its role: the
    // sinogram, its summary, the parts of a merged HDF5 file.
    RunInputs* inputs = nullptr;
    // When given, set to true when the read failed for the layer asked
    // for: none given of a file of many, or one the file does not hold (a
    // bad --layer, where the other failures are the file's).
    bool* layer_refused = nullptr;
};

// The largest width the reader takes from a summary or --width.
inline constexpr int kMaxSinogramWidth = 65536;

// Fills `rows` (shots x width values, row 0 first) and `geometry`, or returns
// false with a message naming the file and the value at fault. Nothing is
// written to disk.
bool ReadSinogram(const std::string& path, const SinogramReadOptions& options,
                  std::vector<double>& rows, SinogramGeometry& geometry, std::string& error);
