/*
 * Opens a reconstructed volume and reads the three planes through one point of it. OpenVolume
 * tells a file from a directory and hands the path to the HDF5 reader or the stack reader.
 * ReadVolumePlanes checks the point, sizes the buffers for the shrink factor ScaleFor chooses,
 * lets the reader of the same kind fill them, and then shrinks the axial slice, which it sized at
 * a full N x N. ReadVolumePlanes must be given the VolumeSource that OpenVolume filled.
 */
#include "imageio/volume_planes.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "safety/memory_shortage.h"
#include "safety/regular_file.h"
#include "imageio/volume_picture.h"
#include "imageio/volume_sources.h"

namespace fs = std::filesystem;

bool OpenVolume(const std::string& path, VolumeSource& source, RunInputs* inputs,
                std::string& error)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // When fs::status fails, the status it leaves counts as not existing, so an unreadable path
    // gets this message with ENOENT's text as well.
    if (!fs::exists(status)) {
        error = "cannot read " + path + ": " + std::strerror(ENOENT) +
                "; give sinorecon's HDF5 file or the directory of its slices";
        return false;
    }
    if (!fs::is_directory(status)) {
        // Anything that is not a directory must pass RegularFile before it is opened as HDF5.
        if (!RegularFile(path)) {
            error = NotRegularFile(path);
            return false;
        }
        return OpenHdf5Volume(path, source, inputs, error);
    }
    // A scan directory holds the stack in rec/.
    const fs::path rec = (fs::path(path) / "rec").lexically_normal();
    // When rec/ is not a directory, or cannot be checked, the directory given is taken as the
    // stack itself.
    return OpenVolumeStack(fs::is_directory(rec, ec) ? rec.string() : path, source, inputs, error);
}

VolumePoint VolumeMiddle(const VolumeSource& source)
{
    return {source.Depth() / 2, source.size / 2, source.size / 2};
}

bool WithinVolume(const VolumeSource& source, const VolumePoint& at)
{
    return at.z >= 0 && at.z < source.Depth() && at.y >= 0 && at.y < source.size && at.x >= 0 &&
           at.x < source.size;
}

bool ReadVolumePlanes(const VolumeSource& source, const VolumePoint& at, VolumePlanes& planes,
                      std::string& error)
{
    if (!WithinVolume(source, at)) {
        error = "the point " + std::to_string(at.z) + "," + std::to_string(at.y) + "," +
                std::to_string(at.x) + " lies outside the volume " + source.path;
        return false;
    }
    const size_t n = static_cast<size_t>(source.size);
    const size_t depth = static_cast<size_t>(source.Depth());
    planes.at = at;
    planes.depth = source.Depth();
    planes.size = source.size;
    planes.shrink = ScaleFor(source.Depth(), source.size).shrink;
    const size_t f = static_cast<size_t>(planes.shrink);
    // Each plane across is ceil(depth / f) rows of ceil(N / f) pixels: depth 1000, N 2048 and f 3
    // give 334 x 683.
    const size_t across = (depth + f - 1) / f * ((n + f - 1) / f);
    SizeFor(planes.axial, n * n, "a slice of the volume");
    SizeFor(planes.across_y, across, "a plane across the slices of the volume");
    SizeFor(planes.across_x, across, "a plane across the slices of the volume");
    if (!(source.hdf5 ? ReadHdf5Planes(source, planes, error)
                      : ReadStackPlanes(source, planes, error))) {
        return false;
    }
    // Only the axial slice is shrunk here, because the readers shrink the planes across a band at
    // a time as they read them.
    if (planes.shrink > 1) {
        planes.axial = ShrinkPlane(planes.axial, source.size, source.size, planes.shrink);
    }
    return true;
}
