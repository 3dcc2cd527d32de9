// What every sinoview command shares: the sinogram file and its geometry
// options, the centre, and the way outputs reach the disk.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "recon/centre_estimate.h"
#include "imageio/grey_image.h"
#include "recon/layer_centre.h"
#include "recon/rings/ring_options.h"
#include "imageio/sinogram_input.h"

// Exit statuses of sinoview.
inline constexpr int kViewDone = 0;
inline constexpr int kViewFailed = 1;      // a file could not be read or written
inline constexpr int kViewBadOptions = 2;  // bad options or option values

struct InputOptions {
    std::string file;
    int width = 0;        // --width, 0 = from the summary
    int layer = -1;       // --layer of an HDF5 file, -1 = none given
    double arc = kDefaultArcDegrees;  // --arc, degrees covered by the projections
    CLI::Option* arc_option = nullptr;  // given or not: else the file's arc
    std::string centre;   // --centre as given; empty = the summary's
    std::string range;    // --range LO:HI; empty = percentiles
    bool sync = false;    // --sync: outputs flushed to the disk before their renames
    RingOptions rings;    // --rings and its expert options
    std::string output_dir;  // --output-dir: where default names lie; empty = beside FILE
};

// Adds FILE, --width, --layer and --arc; --centre when `with_centre`; --range when `with_range`.
void AddInputOptions(CLI::App* command, InputOptions& options, bool with_centre, bool with_range);

// Adds --rings and its expert options (recon/rings/ring_options.h).
void AddRingsOption(CLI::App* command, InputOptions& options);

// Adds --output-dir, to a command that writes files.
void AddOutputDirOption(CLI::App* command, InputOptions& options);

// Adds --sync, to a command that writes files.
void AddSyncOption(CLI::App* command, InputOptions& options);

// Prints "sinoview: MESSAGE" on standard error and returns `status`.
int Fail(int status, const std::string& message);
void Warn(const std::string& message);

// Checks the options that need no file (arc, range, rings); status 0 or 2.
int CheckInputOptions(const InputOptions& options, GreyRange* range);

// Reads the sinogram (imageio/sinogram_input.h); 0, or the status after
// printing why not.
int LoadInput(const InputOptions& options, SinogramInput& input);

// With --rings, removes the stripes of the sinogram in place (before its
// centre is chosen and it is filtered), warning of columns with non-finite
// values, which it fills from their neighbours.
void CleanRings(const InputOptions& options, SinogramInput& input);

// Sets non-finite values to 0 and warns with their count (they would poison
// every pixel they are back-projected through).
void ZeroNonFinite(SinogramInput& input);

// What the choice of a centre needs of `input` (recon/layer_centre.h): its
// rows stay `input`'s, so it lasts as long as they do, unresized.
LayerSinogram LayerOf(const SinogramInput& input);

// The status of a centre fault (recon/layer_centre.h), after printing `error`.
int CentreStatus(CentreFault fault, const std::string& error);

// The rotation centre (recon/layer_centre.h): --centre C, --centre refined
// (its warnings on standard error), else the file's. Returns 0, or the
// status after printing why there is none.
int ChooseCentre(const InputOptions& options, const SinogramInput& input, double& centre);

// A default output path: FILE's name without its extension (.sin, .tif,
// .tiff, .h5, .hdf5), then _LLLL for --layer L of an HDF5 file, then
// `suffix`; beside FILE, or in --output-dir. Two layers of one file, or a
// TIFF and its layer's raw file, never share a name.
std::string DefaultOutput(const InputOptions& options, const std::string& suffix);

// A number as the messages print it ("%g").
std::string FormatNumber(double value);

// The contrast of a picture: `given` (--range) when the option was used,
// else the percentiles of `values`; `nonfinite` counts the values drawn black.
template <typename T>
GreyRange PictureRange(const InputOptions& options, const GreyRange& given,
                       const std::vector<T>& values, long long& nonfinite)
{
    const GreyRange found = PercentileRange(values, nonfinite);
    return options.range.empty() ? found : given;
}

// The picture of `values` (height x width) as a grey PNG at `path`.
bool WritePicture(const std::string& path, int width, int height, const std::vector<uint8_t>& grey,
                  std::string& error);

// A size x size slice as a float32 TIFF at `path`.
// `description` goes into its ImageDescription; a positive `pixel_size_um`
// into its resolution tags (tiff_writer.h).
bool WriteSliceTiff(const std::string& path, const std::vector<float>& slice, int size,
                    const std::string& description, std::string& error,
                    double pixel_size_um = 0);
