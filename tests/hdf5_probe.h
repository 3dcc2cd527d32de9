// Reads back what an HDF5 file holds, with the library's C interface and
// nothing of the writer's, so a test sees the file as any other reader does.
#pragma once

#include <hdf5.h>

#include <optional>
#include <string>
#include <vector>

namespace h5probe {

struct DatasetShape {
    bool found = false;
    H5T_class_t type_class = H5T_NO_CLASS;
    size_t type_size = 0;
    H5T_order_t order = H5T_ORDER_ERROR;
    std::vector<hsize_t> dims;
    std::vector<hsize_t> chunk;          // empty when not chunked
    std::vector<H5Z_filter_t> filters;   // in pipeline order
};

DatasetShape Describe(const std::string& file, const std::string& dataset);
// Whole datasets, converted by the library to the asked type; nullopt when
// the file or the dataset cannot be read.
std::optional<std::vector<float>> ReadFloats(const std::string& file, const std::string& dataset);
std::optional<std::vector<double>> ReadDoubles(const std::string& file, const std::string& dataset);
std::optional<std::vector<int>> ReadInts(const std::string& file, const std::string& dataset);

// A scalar attribute of the object at `path` ("/" for the file). A string
// is returned only when stored as a variable-length UTF-8 string.
std::optional<std::string> StringAttribute(const std::string& file, const std::string& path,
                                           const std::string& name);
std::optional<int> IntAttribute(const std::string& file, const std::string& path,
                                const std::string& name);
bool HasAttribute(const std::string& file, const std::string& path, const std::string& name);

}  // namespace h5probe

namespace h5probe {
// Bytes the chunk at `offset` takes in the file (after its filters); 0 when
// it was never written or cannot be found.
unsigned long long StoredChunkBytes(const std::string& file, const std::string& dataset,
                                    const std::vector<hsize_t>& offset);
}  // namespace h5probe
