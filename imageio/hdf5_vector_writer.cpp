/*
 * Creates a one-dimensional contiguous dataset and writes all `count` values in one H5Dwrite; on
 * success it can hand the open dataset to the caller, and otherwise both handles close on return.
 */
#include "imageio/hdf5_vector_writer.h"

#include <utility>

bool WriteHdf5Vector(hid_t group, const char* name, hid_t file_type, hid_t memory_type,
                     size_t count, const void* values, Hdf5Handle* kept)
{
    const hsize_t dims[1] = {count};
    Hdf5Handle space(H5Screate_simple(1, dims, nullptr), H5Sclose);
    Hdf5Handle set(H5Dcreate2(group, name, file_type, space.get(), H5P_DEFAULT, H5P_DEFAULT,
                              H5P_DEFAULT),
                   H5Dclose);
    if (!set.valid() || H5Dwrite(set.get(), memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) < 0) {
        return false;
    }
    if (kept != nullptr) {
        *kept = std::move(set);
    }
    return true;
}
