/*
 * Reads and checks the parts of a split run and writes the merged file. ReadVolumePart checks a
 * part in stages under the HDF5 lock: regular file, readable, marked complete, records a range.
 * Only then does it release the lock and hand the file to ReadVolumeInfo, checking the split that
 * file records against the index and count asked for. WriteMergedVolume holds the lock around
 * WriteMerged, which builds a virtual /exchange/data over the parts in the order given,
 * concatenates their layers and centres, and copies the first part's attributes. Both the read and
 * the merge clear the library's error stack before returning.
 */
#include "imageio/hdf5_volume_merge.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "imageio/hdf5_merge.h"
#include "imageio/hdf5_vector_writer.h"
#include "safety/regular_file.h"

namespace {

namespace fs = std::filesystem;

// Each handle is created only when the one it depends on is valid, passing -1 otherwise, so any
// failure leaves `ok` false and the temporary file is removed at the end.
bool WriteMerged(const std::string& directory, const std::string& output,
                 const std::string& temporary, const std::vector<const VolumePart*>& parts,
                 std::string& error)
{
    // `parts` must not be empty, and every part is taken to have the first part's slice size N.
    const hsize_t n = static_cast<hsize_t>(parts.front()->info.size);
    std::vector<int> layers;
    std::vector<double> centres;
    std::vector<std::string> names;
    for (const VolumePart* part : parts) {
        layers.insert(layers.end(), part->info.layers.begin(), part->info.layers.end());
        centres.insert(centres.end(), part->centres.begin(), part->centres.end());
        names.push_back(part->name);
    }
    // One name per part, in the same order as `names`, used as the source file of that part's
    // mapping.
    const std::vector<std::string> sources = VirtualSourceNames(directory, output, names);
    Hdf5Handle file(H5Fcreate(temporary.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    Hdf5Handle exchange(file.valid() ? H5Gcreate2(file.get(), "/exchange", H5P_DEFAULT,
                                                  H5P_DEFAULT, H5P_DEFAULT)
                                     : -1,
                        H5Gclose);
    // Parts of 3 and 2 layers at N = 512 give a merged dataset of (5, 512, 512).
    const hsize_t dims[3] = {layers.size(), n, n};
    Hdf5Handle space(H5Screate_simple(3, dims, nullptr), H5Sclose);
    Hdf5Handle create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    const float fill = std::numeric_limits<float>::quiet_NaN();  // a missing part reads as NaN
    bool ok = exchange.valid() && space.valid() && create.valid() &&
              H5Pset_fill_value(create.get(), H5T_NATIVE_FLOAT, &fill) >= 0;
    hsize_t at = 0;
    // Each part's whole dataset maps onto the next count[0] slices of the merged space, with
    // H5S_SELECT_SET replacing the previous part's selection. Parts of 3 and 2 layers map to
    // slices 0..2 and 3..4.
    for (size_t p = 0; p < parts.size(); ++p) {
        const hsize_t count[3] = {parts[p]->info.layers.size(), n, n};
        const hsize_t start[3] = {at, 0, 0};
        Hdf5Handle source(H5Screate_simple(3, count, nullptr), H5Sclose);
        ok = ok && source.valid() &&
             H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
             H5Pset_virtual(create.get(), space.get(), sources[p].c_str(), "/exchange/data",
                            source.get()) >= 0;
        at += count[0];
    }
    // The mappings are already recorded in `create`, so the selection left by the last part is
    // widened to the whole space before the dataset is made over it.
    H5Sselect_all(space.get());
    Hdf5Handle data(ok ? H5Dcreate2(exchange.get(), "data", H5T_IEEE_F32LE, space.get(),
                                    H5P_DEFAULT, create.get(), H5P_DEFAULT)
                       : -1,
                    H5Dclose);
    // The run's attributes come from the first part only; that the parts belong together is the
    // caller's to check.
    const std::string first = (fs::path(directory) / parts.front()->name).string();
    Hdf5Handle from(H5Fopen(first.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    Hdf5Handle from_data(from.valid() ? H5Dopen2(from.get(), "/exchange/data", H5P_DEFAULT) : -1,
                         H5Dclose);
    Hdf5Handle from_group(from.valid() ? H5Gopen2(from.get(), "/process/sinorecon", H5P_DEFAULT)
                                       : -1,
                          H5Gclose);
    // Lets the one H5Gcreate2 below make /process as well as /process/sinorecon.
    Hdf5Handle make_parents(H5Pcreate(H5P_LINK_CREATE), H5Pclose);
    H5Pset_create_intermediate_group(make_parents.get(), 1);
    Hdf5Handle group(data.valid() ? H5Gcreate2(file.get(), "/process/sinorecon", make_parents.get(),
                                               H5P_DEFAULT, H5P_DEFAULT)
                                  : -1,
                     H5Gclose);
    const int complete = 1;
    Hdf5Handle scalar(H5Screate(H5S_SCALAR), H5Sclose);
    // The dataset gets all of the first part's data attributes. The group gets the run's
    // attributes, but not the split's, which the merged file does not carry. It also does not get
    // `complete`, which is written on its own below.
    ok = ok && data.valid() && from_data.valid() && from_group.valid() && group.valid() &&
         CopyAttributes(from_data.get(), data.get(), {}) &&
         WriteHdf5Vector(group.get(), "layer", H5T_STD_I32LE, H5T_NATIVE_INT, layers.size(),
                         layers.data()) &&
         WriteHdf5Vector(group.get(), "centre", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, centres.size(),
                         centres.data()) &&
         CopyAttributes(from_group.get(), group.get(),
                        {"split_index", "split_count", "range_first", "range_last", "range_step",
                         "complete"});
    // `complete` is written only after everything else has succeeded, so a file that fails earlier
    // never carries the mark.
    if (ok) {
        Hdf5Handle mark(H5Acreate2(group.get(), "complete", H5T_STD_I32LE, scalar.get(),
                                   H5P_DEFAULT, H5P_DEFAULT),
                        H5Aclose);
        ok = mark.valid() && H5Awrite(mark.get(), H5T_NATIVE_INT, &complete) >= 0;
    }
    // Group and dataset are closed before the file. The file's own close result counts towards
    // `ok`, since closing is where HDF5 flushes it.
    group.Reset();
    data.Reset();
    ok = file.Reset() && ok;
    if (!ok) {
        error = Hdf5Failure("cannot write " + temporary);
        // A failed merge leaves no partial file for the caller to put in place.
        std::remove(temporary.c_str());
    }
    return ok;
}

}  // namespace

// Index 2 of 4 gives "volume.2-of-4.h5"; ParseVolumePartName reads the two numbers back.
std::string VolumePartName(int index, int count)
{
    return "volume." + std::to_string(index) + "-of-" + std::to_string(count) + ".h5";
}

bool ParseVolumePartName(const std::string& name, int& index, int& count)
{
    return ParseSplitName(name, "volume.", ".h5", index, count);
}

void ReadVolumePart(const std::string& directory, int index, int count, VolumePart& part)
{
    auto library = LockHdf5();
    part.name = VolumePartName(index, count);
    const std::string path = (fs::path(directory) / part.name).string();
    const std::string other = "not share " + std::to_string(index) + " of " +
                              std::to_string(count) + " of a sinorecon run";
    if (!RegularFile(path)) {
        part.fault = "not a regular file";  // a pipe would wait for a writer
        return;
    }
    Hdf5Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    // /process is tested before /process/sinorecon, because H5Lexists fails rather than answering
    // false when an intermediate group is missing.
    const bool has_group = file.valid() && H5Lexists(file.get(), "/process", H5P_DEFAULT) > 0 &&
                           H5Lexists(file.get(), "/process/sinorecon", H5P_DEFAULT) > 0;
    Hdf5Handle group(has_group ? H5Gopen2(file.get(), "/process/sinorecon", H5P_DEFAULT) : -1,
                     H5Gclose);
    // Stays 0 when the attribute cannot be read, so a missing mark also counts as incomplete.
    int complete = 0;
    if (!file.valid()) {
        part.fault = "not an HDF5 file that can be read";
    } else if (!group.valid() || !ReadIntAttribute(group.get(), "complete", complete) ||
               complete != 1) {
        part.fault = "incomplete: its task did not finish";
    } else if (H5Aexists(group.get(), "range_first") <= 0) {
        part.fault = other;  // a part records its split's range
    }
    // The probes above can leave errors on the library's stack. They are cleared, with the handles
    // closed, whether or not a fault was found.
    group.Reset();
    file.Reset();
    H5Eclear2(H5E_DEFAULT);
    if (!part.fault.empty()) {
        return;
    }
    library.unlock();  // ReadVolumeInfo takes it
    std::string error;
    // An alias of part.info, read only after ReadVolumeInfo has filled it.
    const Hdf5VolumeInfo& info = part.info;
    // The recorded split must be the one asked for, and its range must be usable: step at least 1
    // and 0 <= first <= last, as in first 0, last 99, step 1.
    if (!ReadVolumeInfo(path, part.info, part.centres, error) || info.split_index != index ||
        info.split_count != count || info.range_step < 1 || info.range_first < 0 ||
        info.range_first > info.range_last) {
        part.fault = other;
    }
}

bool WriteMergedVolume(const std::string& directory, const std::string& output,
                       const std::string& temporary, const std::vector<const VolumePart*>& parts,
                       std::string& error)
{
    auto library = LockHdf5();
    const bool written = WriteMerged(directory, output, temporary, parts, error);
    H5Eclear2(H5E_DEFAULT);
    return written;
}
