/*
 * Reads an HDF5 file back through the library's C interface: each public function opens the file
 * read-only on its own, walks to a dataset or attribute, and returns its layout, its values or a
 * chunk's stored size. Every handle is held in an Id, which closes it with its own close function
 * when it leaves scope, so each early return releases whatever was opened, in reverse order of
 * opening. Failures come back as nullopt, false, 0 or a shape whose found stays false.
 */
#include "tests/hdf5_probe.h"

namespace h5probe {
namespace {

// Closes an identifier with its matching close function when it leaves scope.
struct Id {
    hid_t id;
    herr_t (*close)(hid_t);
    // A negative id marks a failed open or query, so it is never passed to close.
    ~Id()
    {
        if (id >= 0) {
            close(id);
        }
    }
    bool ok() const { return id >= 0; }
};

Id OpenFile(const std::string& file)
{
    // Turns off the automatic printing of the default error stack, so probing a missing file,
    // dataset or attribute stays quiet; this holds for the whole process from then on.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    return {H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose};
}

template <typename T>
std::optional<std::vector<T>> Read(const std::string& file, const std::string& dataset,
                                   hid_t memory_type)
{
    Id f = OpenFile(file);
    if (!f.ok()) {
        return std::nullopt;
    }
    Id set{H5Dopen2(f.id, dataset.c_str(), H5P_DEFAULT), H5Dclose};
    if (!set.ok()) {
        return std::nullopt;
    }
    Id space{H5Dget_space(set.id), H5Sclose};
    // The element count over all dimensions: a scalar dataspace gives 1 and an empty extent gives
    // an empty vector.
    const hssize_t count = H5Sget_simple_extent_npoints(space.id);
    if (count < 0) {
        return std::nullopt;
    }
    std::vector<T> values(static_cast<size_t>(count));
    // H5S_ALL reads the whole dataset, and the library converts the stored type to memory_type, so
    // an integer dataset can come back as floats.
    if (H5Dread(set.id, memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0) {
        return std::nullopt;
    }
    return values;
}

}  // namespace

DatasetShape Describe(const std::string& file, const std::string& dataset)
{
    DatasetShape shape;
    Id f = OpenFile(file);
    if (!f.ok()) {
        return shape;
    }
    Id set{H5Dopen2(f.id, dataset.c_str(), H5P_DEFAULT), H5Dclose};
    if (!set.ok()) {
        return shape;
    }
    // Set as soon as the dataset opens, even when a later query of its type or space fails.
    shape.found = true;
    Id type{H5Dget_type(set.id), H5Tclose};
    shape.type_class = H5Tget_class(type.id);
    shape.type_size = H5Tget_size(type.id);
    shape.order = H5Tget_order(type.id);
    Id space{H5Dget_space(set.id), H5Sclose};
    const int rank = H5Sget_simple_extent_ndims(space.id);
    // A failed query returns a negative rank, which leaves dims empty.
    shape.dims.resize(static_cast<size_t>(rank > 0 ? rank : 0));
    H5Sget_simple_extent_dims(space.id, shape.dims.data(), nullptr);
    Id create{H5Dget_create_plist(set.id), H5Pclose};
    // Chunk dimensions are fetched only for a chunked layout; chunk stays empty otherwise.
    if (H5Pget_layout(create.id) == H5D_CHUNKED) {
        shape.chunk.resize(shape.dims.size());
        H5Pget_chunk(create.id, rank, shape.chunk.data());
    }
    const int filters = H5Pget_nfilters(create.id);
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0;
        size_t values = 0;
        unsigned config = 0;
        // Only each filter's identifier is kept; its client data and name are not fetched, since
        // the buffers passed are null with size 0.
        shape.filters.push_back(H5Pget_filter2(create.id, static_cast<unsigned>(i), &flags, &values,
                                               nullptr, 0, nullptr, &config));
    }
    return shape;
}

std::optional<std::vector<float>> ReadFloats(const std::string& file, const std::string& dataset)
{
    return Read<float>(file, dataset, H5T_NATIVE_FLOAT);
}

std::optional<std::vector<double>> ReadDoubles(const std::string& file, const std::string& dataset)
{
    return Read<double>(file, dataset, H5T_NATIVE_DOUBLE);
}

std::optional<std::vector<int>> ReadInts(const std::string& file, const std::string& dataset)
{
    return Read<int>(file, dataset, H5T_NATIVE_INT);
}

// Opens attribute `name` of the object at `path` and hands it to `read`.
template <typename T, typename Reader>
std::optional<T> ReadAttribute(const std::string& file, const std::string& path,
                               const std::string& name, Reader read)
{
    Id f = OpenFile(file);
    if (!f.ok()) {
        return std::nullopt;
    }
    Id attribute{H5Aopen_by_name(f.id, path.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT),
                 H5Aclose};
    if (!attribute.ok()) {
        return std::nullopt;
    }
    // The attribute and the file stay open while read runs, and close after it returns.
    return read(attribute.id);
}

std::optional<std::string> StringAttribute(const std::string& file, const std::string& path,
                                           const std::string& name)
{
    return ReadAttribute<std::string>(file, path, name, [](hid_t attribute) {
        Id type{H5Aget_type(attribute), H5Tclose};
        Id space{H5Aget_space(attribute), H5Sclose};
        char* text = nullptr;
        // The checks short-circuit, so H5Aread runs only on a scalar variable-length UTF-8 string
        // and then allocates text itself.
        if (H5Tget_class(type.id) != H5T_STRING || H5Tis_variable_str(type.id) <= 0 ||
            H5Tget_cset(type.id) != H5T_CSET_UTF8 ||
            H5Sget_simple_extent_type(space.id) != H5S_SCALAR ||
            H5Aread(attribute, type.id, &text) < 0 || text == nullptr) {
            return std::optional<std::string>();
        }
        // Copied before the library's buffer is released.
        std::string value(text);
        H5free_memory(text);
        return std::optional<std::string>(value);
    });
}

std::optional<int> IntAttribute(const std::string& file, const std::string& path,
                                const std::string& name)
{
    return ReadAttribute<int>(file, path, name, [](hid_t attribute) {
        Id type{H5Aget_type(attribute), H5Tclose};
        int value = 0;
        if (H5Tget_class(type.id) != H5T_INTEGER ||
            H5Aread(attribute, H5T_NATIVE_INT, &value) < 0) {
            return std::optional<int>();
        }
        return std::optional<int>(value);
    });
}

bool HasAttribute(const std::string& file, const std::string& path, const std::string& name)
{
    Id f = OpenFile(file);
    // H5Aexists_by_name returns a negative value on error, so only a positive result counts as
    // present.
    return f.ok() && H5Aexists_by_name(f.id, path.c_str(), name.c_str(), H5P_DEFAULT) > 0;
}

}  // namespace h5probe

namespace h5probe {
unsigned long long StoredChunkBytes(const std::string& file, const std::string& dataset,
                                    const std::vector<hsize_t>& offset)
{
    Id f = OpenFile(file);
    if (!f.ok()) {
        return 0;
    }
    Id set{H5Dopen2(f.id, dataset.c_str(), H5P_DEFAULT), H5Dclose};
    hsize_t bytes = 0;
    // offset is in dataset elements, one per dimension; a failed open or query returns 0, the same
    // as an empty chunk.
    if (!set.ok() || H5Dget_chunk_storage_size(set.id, offset.data(), &bytes) < 0) {
        return 0;
    }
    return bytes;
}
}  // namespace h5probe
