// The parts of a split run, sinograms.I-of-N.h5 (one per task), joined into
// one file that reads like a single run's: /exchange/data is a virtual
// dataset over the parts' /exchange/data (no sinogram is copied), the angles
// are copied, the per-layer summary values concatenated, and the run's
// attributes kept, without those of the split.
#pragma once

#include <string>
#include <vector>

#include "imageio/hdf5_library.h"

// "sinograms.I-of-N.h5"
std::string SplitPartName(int index, int count);

// I and N of a name SplitPartName makes; false for any other name.
bool ParseSplitPartName(const std::string& name, int& index, int& count);

// I and N of a name `head`I-of-N`tail` (plain digits, 0 <= I < N, as a
// task of a split run names its file); false for any other name.
bool ParseSplitName(const std::string& name, const std::string& head, const std::string& tail,
                    int& index, int& count);

// The names by which a merged file `output` finds its parts `names`, which
// lie in `part_directory`: relative to `output`'s folder when they lie there
// (so the files can be moved together), by absolute path otherwise, whatever
// the reader's current directory; '%' doubled, as HDF5 reads it.
std::vector<std::string> VirtualSourceNames(const std::string& part_directory,
                                            const std::string& output,
                                            const std::vector<std::string>& names);

// What a complete sinobatch file (a part or one run's file) says of its run:
// width, shots, first_layer, last_layer, edition, the split's four values
// (0 when not split) and stripe_removal (empty when not cleaned). False with
// `fault` for a file that is missing, unreadable or not marked complete.
struct Hdf5RunInfo;
bool ReadHdf5RunInfo(const std::string& path, Hdf5RunInfo& info, std::string& fault);

// Merges the parts found in `part_directory` into the file `temporary`, the
// name under which the caller writes `output` until it puts it in place.
// Refuses, with `error` naming the missing layers and the parts at fault,
// when a part that holds layers is missing, incomplete (no `complete`
// attribute), unreadable, or from another scan or split (width, shots,
// edition, range or N differ). The virtual dataset names its parts relative
// to `output`'s folder when they share it, so the files can be moved
// together; by absolute path otherwise. Where a part cannot be read, the
// dataset reads as NaN (its fill value), never as a plausible zero.
bool MergeSplitParts(const std::string& part_directory, const std::string& output,
                     const std::string& temporary, std::string& error);

// What the merges of split runs share (hdf5_volume_merge.h). Call with the
// library's lock held.
// A scalar integer attribute; false when it is missing or not one.
bool ReadIntAttribute(hid_t object, const char* name, int& value);
// A scalar floating-point attribute; false when it is missing or not one.
bool ReadDoubleAttribute(hid_t object, const char* name, double& value);
// A variable-length string attribute; false when it is missing or not one.
bool ReadStringAttribute(hid_t object, const char* name, std::string& value);
// The dimensions of a dataset of rank `rank`, or an empty vector.
std::vector<hsize_t> DatasetDims(hid_t dataset, int rank);
// Copies every attribute of `from` to `to` but those named in `skip`.
bool CopyAttributes(hid_t from, hid_t to, const std::vector<std::string>& skip);

// A one-dimensional dataset `name` of `group`, of at most 2^24 values, read
// as `memory_type`; false when it is missing or not one.
template <typename T>
bool ReadList(hid_t group, const char* name, hid_t memory_type, std::vector<T>& values)
{
    if (H5Lexists(group, name, H5P_DEFAULT) <= 0) {
        return false;
    }
    Hdf5Handle set(H5Dopen2(group, name, H5P_DEFAULT), H5Dclose);
    const std::vector<hsize_t> dims = set.valid() ? DatasetDims(set.get(), 1) : std::vector<hsize_t>{};
    if (dims.size() != 1 || dims[0] > (1u << 24)) {
        return false;
    }
    values.assign(static_cast<size_t>(dims[0]), T{});
    return H5Dread(set.get(), memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
}
