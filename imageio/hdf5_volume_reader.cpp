// A volume as sinorecon's HDF5 file (hdf5_volume.h): /exchange/data of
// (slices, N, N), read by hyperslabs, so that no more than a slice and two
// planes across the slices (shrunk as the picture needs) are ever in memory.
#include <algorithm>

#include "imageio/hdf5_merge.h"
#include "imageio/hdf5_reading.h"
#include "safety/memory_shortage.h"
#include "safety/run_inputs.h"
#include "imageio/volume_picture.h"
#include "imageio/volume_sources.h"

namespace {

// The dataset and group that sinorecon's writer uses.
constexpr const char* kData = "/exchange/data";
constexpr const char* kProcess = "/process/sinorecon";

// The dataset of the volume and its dimensions; false with `error` for a
// file that holds no volume.
bool OpenData(const std::string& path, hid_t file, Hdf5Handle& data, hsize_t dims[3],
              std::string& error)
{
    if (!OpenHdf5Cube(path, file, kData, "z:y:x", ": it is not a volume", data, dims, error)) {
        return false;
    }
    // At least one slice, square slices, and both counts within the reader's limits; (40, 512,
    // 256) is refused because its slices are not square.
    if (dims[0] < 1 || dims[0] > static_cast<hsize_t>(kMaxVolumeSlices) || dims[1] != dims[2] ||
        dims[1] < 1 || dims[1] > static_cast<hsize_t>(kMaxVolumeSize)) {
        error = path + ": " + kData + " of " + std::to_string(dims[0]) + " x " +
                std::to_string(dims[1]) + " x " + std::to_string(dims[2]) +
                " values is not a volume this reader takes (square slices of at most " +
                std::to_string(kMaxVolumeSize) + " pixels a side)";
        return false;
    }
    return CheckHdf5Storage(path, data.get(), kData, error);
}

// The layer of each slice, as sinorecon recorded them; by position in a
// file of another writer.
bool ReadLayers(const std::string& path, hid_t file, size_t count, std::vector<int>& layers,
                std::string& error)
{
    // A file of another writer has no /process/sinorecon, so its slices are numbered by position:
    // 5 slices get layers 0..4.
    if (!Hdf5PathExists(file, kProcess)) {
        layers.resize(count);
        for (size_t z = 0; z < count; ++z) {
            layers[z] = static_cast<int>(z);
        }
        return true;
    }
    Hdf5Handle process(H5Gopen2(file, kProcess, H5P_DEFAULT), H5Gclose);
    int complete = 0;
    // With the group present, the file must be marked complete and hold exactly one layer per
    // slice.
    if (!process.valid() || !ReadIntAttribute(process.get(), "complete", complete) ||
        complete != 1) {
        error = path + " is incomplete: its writer did not finish it";
        return false;
    }
    if (!ReadHdf5Vector(file, "/process/sinorecon/layer", H5T_NATIVE_INT, count, layers)) {
        error = path + ": /process/sinorecon does not give one layer number per slice";
        return false;
    }
    return true;
}

// Values of the box at `start` of `count` values along each axis into `out`.
bool ReadBox(hid_t data, const hsize_t start[3], const hsize_t count[3], float* out)
{
    // The memory space has the box's own shape, so `out` must hold count[0] * count[1] * count[2]
    // floats, filled z-major.
    Hdf5Handle file_space(H5Dget_space(data), H5Sclose);
    Hdf5Handle memory(H5Screate_simple(3, count, nullptr), H5Sclose);
    return file_space.valid() && memory.valid() &&
           H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start, nullptr, count,
                               nullptr) >= 0 &&
           H5Dread(data, H5T_NATIVE_FLOAT, memory.get(), file_space.get(), H5P_DEFAULT, out) >= 0;
}

// The planes across the slices, a hyperslab of `planes.shrink` slices at a
// time, each shrunk as it is read.
bool ReadShrunkPlanes(hid_t data, hsize_t depth, VolumePlanes& planes)
{
    const hsize_t f = static_cast<hsize_t>(planes.shrink);
    const hsize_t n = static_cast<hsize_t>(planes.size);
    // Shrunk values per line, rounded up: n = 500 and f = 4 give 125. Each band buffer holds up to
    // f slices of one n-long line.
    const size_t side = static_cast<size_t>((n + f - 1) / f);
    std::vector<float> band_y;
    std::vector<float> band_x;
    SizeFor(band_y, f * n, "a band of slices across the volume");
    SizeFor(band_x, f * n, "a band of slices across the volume");
    // The last band may be short: depth 10 and f = 4 read bands of 4, 4 and 2 slices, which fill
    // output rows 0, 1 and 2 of `side` values each.
    for (hsize_t z = 0; z < depth; z += f) {
        const hsize_t count = std::min(f, depth - z);
        const hsize_t row_at[3] = {z, static_cast<hsize_t>(planes.at.y), 0};
        const hsize_t rows[3] = {count, 1, n};
        const hsize_t column_at[3] = {z, 0, static_cast<hsize_t>(planes.at.x)};
        const hsize_t columns[3] = {count, n, 1};
        if (!ReadBox(data, row_at, rows, band_y.data()) ||
            !ReadBox(data, column_at, columns, band_x.data())) {
            return false;
        }
        const size_t out = static_cast<size_t>(z / f) * side;
        ShrinkBand(band_y.data(), planes.size, static_cast<int>(count), planes.shrink,
                   &planes.across_y[out]);
        ShrinkBand(band_x.data(), planes.size, static_cast<int>(count), planes.shrink,
                   &planes.across_x[out]);
    }
    return true;
}

}  // namespace

// `source` is reset first, so a failure leaves no fields from an earlier volume. The size is set
// and the input recorded only after every check has passed.
bool OpenHdf5Volume(const std::string& path, VolumeSource& source, RunInputs* inputs,
                    std::string& error)
{
    // Held for the whole call, since every HDF5 call here goes through the shared library.
    auto library = LockHdf5();
    source = VolumeSource{};
    source.path = path;
    source.hdf5 = true;
    Hdf5Handle file;
    Hdf5Handle data;
    hsize_t dims[3] = {0, 0, 0};
    if (!OpenHdf5ToRead(path, path, file, error) || !OpenData(path, file.get(), data, dims, error) ||
        !ReadLayers(path, file.get(), static_cast<size_t>(dims[0]), source.layers, error) ||
        !CheckHdf5Parts(path, data.get(), source.layers, "sinorecon merge", inputs, error)) {
        return false;
    }
    source.size = static_cast<int>(dims[1]);
    if (inputs != nullptr) {
        inputs->Add(path, "the volume " + path);
    }
    return true;
}

// The file is reopened on each call, so its dimensions are compared with the ones OpenHdf5Volume
// recorded.
bool ReadHdf5Planes(const VolumeSource& source, VolumePlanes& planes, std::string& error)
{
    auto library = LockHdf5();
    const std::string& path = source.path;
    Hdf5Handle file;
    Hdf5Handle data;
    hsize_t dims[3] = {0, 0, 0};
    if (!OpenHdf5ToRead(path, path, file, error) || !OpenData(path, file.get(), data, dims, error)) {
        return false;
    }
    const hsize_t depth = static_cast<hsize_t>(source.Depth());
    const hsize_t n = static_cast<hsize_t>(source.size);
    // A file replaced or rewritten since it was opened has other dimensions, and reading it by the
    // old ones would fail or mislead.
    if (dims[0] != depth || dims[1] != n) {
        error = path + " changed while the volume was read";
        return false;
    }
    const VolumePoint& at = planes.at;
    const hsize_t z = static_cast<hsize_t>(at.z);
    const hsize_t y = static_cast<hsize_t>(at.y);
    const hsize_t x = static_cast<hsize_t>(at.x);
    const hsize_t slice_at[3] = {z, 0, 0};
    const hsize_t slice[3] = {1, n, n};
    // The axial slice is always read at full size into an n x n buffer. At shrink 1, across_y and
    // across_x are read whole and must each hold depth * n values; otherwise they are filled band
    // by band.
    bool read = ReadBox(data.get(), slice_at, slice, planes.axial.data());
    if (planes.shrink == 1) {
        const hsize_t row_at[3] = {0, y, 0};
        const hsize_t rows[3] = {depth, 1, n};
        const hsize_t column_at[3] = {0, 0, x};
        const hsize_t columns[3] = {depth, n, 1};
        read = read && ReadBox(data.get(), row_at, rows, planes.across_y.data()) &&
               ReadBox(data.get(), column_at, columns, planes.across_x.data());
    } else {
        read = read && ReadShrunkPlanes(data.get(), depth, planes);
    }
    if (!read) {
        error = Hdf5Failure("cannot read the planes through " + std::to_string(at.z) + "," +
                            std::to_string(at.y) + "," + std::to_string(at.x) + " of " + path);
        return false;
    }
    return true;
}
