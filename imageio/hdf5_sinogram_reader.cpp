/*
 * Reads one layer of a stack of sinograms from an HDF5 file laid out as layers by shots by width
 * under /exchange/data, together with the geometry the file records of it. OpenSinogramFile opens
 * and checks the file and gathers the layer numbers and centres that a /process/sinobatch group
 * records, refusing a file that group marks unfinished. ReadHdf5Sinogram then finds the asked-for
 * layer, requires every part of a merged file to be present, reads that one layer as doubles and
 * fills the geometry from the shot angles and the recorded centre. ReadHdf5SinogramLayers reuses
 * the same opening only to list the layers.
 */
#include "imageio/hdf5_sinogram_reader.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "imageio/hdf5_reading.h"
#include "safety/run_inputs.h"

namespace {

constexpr const char* kData = "/exchange/data";
constexpr const char* kProcess = "/process/sinobatch";
constexpr const char* kTheta = "/exchange/theta";
// Angles agree with k * arc / shots to this many degrees; the arc is kept to
// a millionth of a degree, so that the 180 of a writer is 180 exactly.
constexpr double kAngleTolerance = 1e-6;

// Where layer `wanted` lies along the file's first axis: by the layer
// numbers the file records, else by position.
bool FindLayer(const std::string& path, const std::vector<int>& numbers, hsize_t layers,
               int wanted, const std::string& choice, hsize_t& index, std::string& error)
{
    // A negative `wanted` means no layer was chosen, which is allowed only when the file holds
    // exactly one.
    if (wanted < 0) {
        if (layers != 1) {
            error = path + " holds " + std::to_string(layers) + " layers; choose one with " + choice;
            return false;
        }
        index = 0;
        return true;
    }
    // Recorded numbers are searched first: with numbers {40, 41, 42}, layer 41 is at index 1.
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] == wanted) {
            index = i;
            return true;
        }
    }
    // Positions stand in only when the file records no numbers; a file that records them refuses a
    // layer not among them, even one below its count.
    if (numbers.empty() && static_cast<hsize_t>(wanted) < layers) {
        index = static_cast<hsize_t>(wanted);
        return true;
    }
    error = Hdf5NoLayer(path, numbers, static_cast<long long>(layers), wanted);
    return false;
}

std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The arc of the file's shot angles, when it records them: has_arc and
// arc_degrees of `g`, or false with `error` for angles no program here can
// place (not k * arc / shots from 0, or an arc past a full turn).
bool ReadArc(const std::string& path, hid_t file, int shots, SinogramGeometry& g,
             std::string& error)
{
    // A file with no angle list, or of fewer than two shots, leaves has_arc false and succeeds.
    if (!Hdf5PathExists(file, kTheta) || shots < 2) {
        return true;  // one shot spans no arc
    }
    std::vector<double> theta;
    Hdf5Handle set(H5Dopen2(file, kTheta, H5P_DEFAULT), H5Dclose);
    const std::string units = set.valid() ? Hdf5StringAttribute(set.get(), "units") : "";
    if (!ReadHdf5Vector(file, kTheta, H5T_NATIVE_DOUBLE, static_cast<size_t>(shots), theta)) {
        error = path + ": " + kTheta + " does not give one angle per shot (" +
                std::to_string(shots) + ")";
        return false;
    }
    // Angles whose units attribute says radians are scaled to degrees; any other or missing units
    // are taken as degrees.
    const double scale = units == "radians" || units == "rad" ? 180.0 / M_PI : 1.0;
    const double last = theta.back() * scale;
    // The last shot stands at (shots - 1) / shots of the arc, so the arc is last * shots / (shots
    // - 1), rounded to a millionth of a degree: four shots ending at 135 give 180, and then 0, 45,
    // 90 and 135 are expected.
    const double arc = std::round(last * shots / (shots - 1) / kAngleTolerance) * kAngleTolerance;
    for (int k = 0; k < shots; ++k) {
        const double expected = k * arc / shots;
        // Written as a negated <= so that a NaN angle fails the test too.
        if (!(std::fabs(theta[static_cast<size_t>(k)] * scale - expected) <= kAngleTolerance)) {
            error = path + ": " + kTheta + " places shot " + std::to_string(k) + " at " +
                    Number(theta[static_cast<size_t>(k)] * scale) +
                    " degrees, not at k * arc / shots from 0; only evenly spaced shots can be "
                    "read";
            return false;
        }
    }
    // Checked after the spacing, so angles that are all 0 reach here with arc 0 and are refused,
    // as are descending angles with a negative arc.
    if (!(arc > 0.0 && arc <= 360.0)) {
        error = path + ": " + kTheta + " spans " + Number(arc) +
                " degrees; the shots must span above 0 and at most 360";
        return false;
    }
    g.has_arc = true;
    g.arc_degrees = arc;
    return true;
}

// The file, its data and what sinobatch recorded of its layers: the
// numbers and centres (empty for a file of another writer).
struct OpenSinograms {
    Hdf5Handle file;
    Hdf5Handle data;
    hsize_t dims[3] = {0, 0, 0};
    std::vector<int> numbers;
    std::vector<double> centres;
};

// Opens `path` as a stack of sinograms whose rows are `width` values wide
// (0: any); false with `error` naming the file and the fault.
bool OpenSinogramFile(const std::string& path, int wanted_width, OpenSinograms& f,
                      std::string& error)
{
    Hdf5Handle& file = f.file;
    Hdf5Handle& data = f.data;
    hsize_t* dims = f.dims;
    std::vector<int>& numbers = f.numbers;
    std::vector<double>& centres = f.centres;
    if (!OpenHdf5ToRead(path, path, file, error)) {
        return false;
    }
    if (!OpenHdf5Cube(path, file.get(), kData, "y:theta:x", "", data, dims, error)) {
        return false;
    }
    // dims follow the y:theta:x axes: dims[0] layers, dims[1] shots, dims[2] the row width; a
    // width past kMaxSinogramWidth or more than 2^30 shots is refused before anything is allocated
    // by size.
    if (dims[2] < 1 || dims[2] > static_cast<hsize_t>(kMaxSinogramWidth) || dims[1] < 1 ||
        dims[1] > (hsize_t{1} << 30) || dims[0] < 1) {
        error = path + ": " + kData + " of " + std::to_string(dims[0]) + " x " +
                std::to_string(dims[1]) + " x " + std::to_string(dims[2]) +
                " values is not a stack of sinograms this reader takes";
        return false;
    }
    const int width = static_cast<int>(dims[2]);
    // A wanted width of 0 accepts any row width.
    if (wanted_width != 0 && wanted_width != width) {
        error = "--width " + std::to_string(wanted_width) + " disagrees with " + path +
                ", whose rows are " + std::to_string(width) + " values wide";
        return false;
    }

    // What sinobatch recorded: the layer numbers and centres, and whether the
    // file was finished.
    if (Hdf5PathExists(file.get(), kProcess)) {
        Hdf5Handle process(H5Gopen2(file.get(), kProcess, H5P_DEFAULT), H5Gclose);
        int complete = 0;
        Hdf5Handle mark(H5Aexists(process.get(), "complete") > 0
                            ? H5Aopen(process.get(), "complete", H5P_DEFAULT)
                            : -1,
                        H5Aclose);
        // The file counts as finished only when the attribute exists, reads as an integer and
        // equals 1; a file without the /process/sinobatch group skips this check and records no
        // numbers or centres.
        if (!mark.valid() || H5Aread(mark.get(), H5T_NATIVE_INT, &complete) < 0 || complete != 1) {
            error = path + " is incomplete: its writer did not finish it";
            return false;
        }
        const size_t layers = static_cast<size_t>(dims[0]);
        // Both lists must hold exactly one value per layer, as FindLayer and the centre lookup
        // index them by the same position.
        if (!ReadHdf5Vector(file.get(), "/process/sinobatch/layer", H5T_NATIVE_INT, layers, numbers) ||
            !ReadHdf5Vector(file.get(), "/process/sinobatch/centre", H5T_NATIVE_DOUBLE, layers,
                        centres)) {
            error = path + ": /process/sinobatch does not give one layer number and centre per layer";
            return false;
        }
    }
    // Storage is checked last, once the file is known to be a sinogram stack, so the data's
    // declared size is weighed against the file before any read.
    return CheckHdf5Storage(path, data.get(), kData, error);
}

}  // namespace

bool ReadHdf5Sinogram(const std::string& path, const SinogramReadOptions& options,
                      std::vector<double>& rows, SinogramGeometry& geometry, std::string& error)
{
    // The lock lives in `library` until the function returns, covering every library call below.
    auto library = LockHdf5();
    OpenSinograms f;
    if (!OpenSinogramFile(path, options.width, f, error)) {
        return false;
    }
    const Hdf5Handle& file = f.file;
    const Hdf5Handle& data = f.data;
    const hsize_t* dims = f.dims;
    const std::vector<int>& numbers = f.numbers;
    const std::vector<double>& centres = f.centres;
    const int width = static_cast<int>(dims[2]);
    const int shots = static_cast<int>(dims[1]);
    hsize_t index = 0;
    // The layer is found before the parts are checked, so a bad choice is reported and flagged
    // through layer_refused even for a merged file whose parts are missing.
    if (!FindLayer(path, numbers, dims[0], options.layer, options.layer_choice, index, error)) {
        if (options.layer_refused != nullptr) {
            *options.layer_refused = true;
        }
        return false;
    }
    // Checked before reading, so a missing part is refused by name rather than its layers reading
    // as the dataset's fill value.
    if (!CheckHdf5Parts(path, data.get(), numbers, "sinobatch merge", options.inputs, error)) {
        return false;
    }

    try {
        // One layer takes width x shots doubles, e.g. 2048 x 1800 = 3,686,400; a failed allocation
        // becomes an error instead of an exception.
        rows.assign(static_cast<size_t>(width) * static_cast<size_t>(shots), 0.0);
    } catch (const std::bad_alloc&) {
        error = "not enough memory for a layer of " + path;
        return false;
    }
    // The hyperslab takes layer `index` whole; the memory space of 1 x shots x width lays it out
    // shot by shot, shot s starting at rows[s * width].
    const hsize_t start[3] = {index, 0, 0};
    const hsize_t count[3] = {1, dims[1], dims[2]};
    Hdf5Handle memory(H5Screate_simple(3, count, nullptr), H5Sclose);
    Hdf5Handle space(H5Dget_space(data.get()), H5Sclose);
    if (!space.valid() ||
        H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dread(data.get(), H5T_NATIVE_DOUBLE, memory.get(), space.get(), H5P_DEFAULT,
                rows.data()) < 0) {
        error = Hdf5Failure("cannot read layer " + std::to_string(options.layer) + " of " + path);
        return false;
    }
    SinogramGeometry g;
    g.width = width;
    g.shots = shots;
    // The reported layer is the recorded number where there is one, matching what FindLayer was
    // asked for.
    g.layer = numbers.empty() ? static_cast<int>(index) : numbers[index];
    g.source = path;
    if (!ReadArc(path, file.get(), shots, g, error)) {
        return false;
    }
    // A centre that is not finite is taken as unrecorded, leaving has_centre false.
    if (!centres.empty() && std::isfinite(centres[index])) {
        g.has_centre = true;
        g.centre = centres[index];
        g.centre_source = "the centre of layer " + std::to_string(g.layer) + " in " + path;
    }
    // geometry is assigned only once everything has succeeded, so a failure leaves the caller's
    // value as it was.
    geometry = g;
    return true;
}

std::string Hdf5NoLayer(const std::string& path, const std::vector<int>& numbers, long long count,
                        int wanted)
{
    // The range shown is the first and last recorded number, or by position from 0 when none are
    // recorded.
    return path + " holds no layer " + std::to_string(wanted) +
           (numbers.empty() ? " (it holds " + std::to_string(count) + " layers from 0)"
                            : " (its layers are " + std::to_string(numbers.front()) + " to " +
                                  std::to_string(numbers.back()) + ")");
}

bool ReadHdf5SinogramLayers(const std::string& path, std::vector<int>& numbers, long long& count,
                            std::string& error)
{
    auto library = LockHdf5();
    OpenSinograms f;
    // A width of 0 accepts any; this checks completeness and storage but neither checks a merged
    // file's parts nor reads any data.
    if (!OpenSinogramFile(path, 0, f, error)) {
        return false;
    }
    numbers = std::move(f.numbers);
    count = static_cast<long long>(f.dims[0]);
    return true;
}
