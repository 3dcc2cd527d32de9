// What the readers of HDF5 files share: opening a file to read with its
// faults in plain words, asking whether a path exists, a string attribute,
// and the check that every part of a merged file is there. Call each with
// the library's lock held (hdf5_library.h).
#pragma once

#include <string>
#include <vector>

#include "imageio/hdf5_library.h"

class RunInputs;

// Opens `path` read-only into `file`; false with `error` in plain words
// naming `what`, a file shorter than its header says named as cut short.
bool OpenHdf5ToRead(const std::string& path, const std::string& what, Hdf5Handle& file,
                    std::string& error);

// Whether every link of the absolute `path` exists in `file`.
bool Hdf5PathExists(hid_t file, const char* path);

// A scalar string attribute, fixed or variable length; empty when absent.
std::string Hdf5StringAttribute(hid_t object, const char* name);

// Opens the dataset `name` of `file` (read from `path`) into `data` and its
// extents into `dims`: it must be a three-dimensional array of reals whose
// `axes` attribute, where it has one, is `axes`. False with `error` naming
// the file and the fault; `unlike` ends the messages of a file that is not
// of the kind asked for (": it is not a volume", or empty).
bool OpenHdf5Cube(const std::string& path, hid_t file, const char* name, const char* axes,
                  const std::string& unlike, Hdf5Handle& data, hsize_t dims[3],
                  std::string& error);

// Whether the file `path` holds every value that the dataset `data` (named
// `name`) declares, asked before anything is read or allocated by its size:
// a contiguous dataset's bytes lie within the file, every chunk of a chunked
// one is in its index and their storage within the file. A virtual
// dataset's parts are checked by CheckHdf5Parts. False with `error` naming
// the file, the dataset and its declared size.
bool CheckHdf5Storage(const std::string& path, hid_t data, const char* name, std::string& error);

// A whole one-dimensional dataset of `count` values, converted to
// `memory_type`; false when it is missing or holds another count.
template <typename T>
bool ReadHdf5Vector(hid_t file, const char* path, hid_t memory_type, size_t count,
                    std::vector<T>& out)
{
    Hdf5Handle set(H5Dopen2(file, path, H5P_DEFAULT), H5Dclose);
    Hdf5Handle space(set.valid() ? H5Dget_space(set.get()) : -1, H5Sclose);
    hsize_t dims[1] = {0};
    std::string unheld;
    if (!space.valid() || H5Sget_simple_extent_ndims(space.get()) != 1 ||
        H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0 || dims[0] != count ||
        !CheckHdf5Storage("", set.get(), path, unheld)) {
        return false;
    }
    out.resize(count);
    return H5Dread(set.get(), memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()) >= 0;
}

// The parts of a virtual dataset `data` of the file `path` (a merged file):
// every one must be there and readable, or the library would return the
// fill value for its layers. `numbers` are the layer numbers along the first
// axis (empty: by position), `merger` the command that names the parts
// ("sinobatch merge"). Each part is recorded in `inputs` when given. False
// with `error` naming the part and its layers; true for a dataset that is
// not virtual.
bool CheckHdf5Parts(const std::string& path, hid_t data, const std::vector<int>& numbers,
                    const std::string& merger, RunInputs* inputs, std::string& error);
