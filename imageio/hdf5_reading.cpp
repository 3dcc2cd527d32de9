/*
 * Helpers that the HDF5 readers share, each called with the library's lock held: opening a file
 * read-only with its fault in plain words, walking an absolute path link by link, reading a string
 * attribute of either string kind, and checking before anything is read that a dataset's declared
 * values are really there. For a virtual dataset, CheckHdf5Parts resolves each source file name
 * the way PartPath does and requires that file to exist and open. CheckHdf5Storage weighs
 * contiguous, chunked and compact layouts against the file's size. The helpers in the anonymous
 * namespace only build paths and the text of messages.
 */
#include "imageio/hdf5_reading.h"

#include <filesystem>

#include "safety/run_inputs.h"

namespace {

namespace fs = std::filesystem;

// "layer 7" or "layers 4:7", by the file's layer numbers where it has them.
std::string LayersText(const std::vector<int>& numbers, hsize_t first, hsize_t last)
{
    // Index i names the file's recorded layer when numbers has one, else position i itself; with
    // numbers {40, 41, 42}, first 0 and last 2 give "layers 40:42", and with no numbers "layers
    // 0:2".
    const auto number = [&](hsize_t i) {
        return std::to_string(i < numbers.size() ? numbers[i] : static_cast<int>(i));
    };
    return first == last ? "layer " + number(first) : "layers " + number(first) + ":" + number(last);
}

// Where the library finds a part named `name` in a virtual dataset of the
// file `path`: as named when absolute and there, else beside the file.
std::string PartPath(const std::string& path, std::string name)
{
    // A '%' of the name is written "%%" in the dataset.
    for (size_t at = name.find("%%"); at != std::string::npos; at = name.find("%%", at + 1)) {
        // Removing one '%' at each pair undoes the doubling; the next search starts after the kept
        // '%', so "a%%%%b" becomes "a%%b".
        name.erase(at, 1);
    }
    std::error_code ec;
    // An absolute name is used only when that file exists; otherwise its file name alone is looked
    // for in the folder of `path`, so parts moved together with the merged file are still found.
    // The error_code keeps exists from throwing.
    if (fs::path(name).is_absolute() && fs::exists(name, ec)) {
        return name;
    }
    return (fs::path(path).parent_path() / fs::path(name).filename()).string();
}

std::string DimsText(const hsize_t* dims, int rank)
{
    std::string text;
    for (int i = 0; i < rank; ++i) {
        text += (i > 0 ? " x " : "") + std::to_string(dims[i]);
    }
    return text;
}

// The bytes a dataset's values take, or 0 when they would pass 2^64.
unsigned long long DeclaredBytes(const hsize_t* dims, int rank, size_t value_bytes)
{
    unsigned long long bytes = value_bytes;
    for (int i = 0; i < rank; ++i) {
        // Checking before each multiply keeps the product from wrapping: dims 2 x 3 x 4 of 8-byte
        // values give 192. A product past 2^64 returns 0, which callers can only tell from an
        // empty dataset by asking for the point count.
        if (dims[i] != 0 && bytes > ~0ULL / dims[i]) {
            return 0;
        }
        bytes *= dims[i];
    }
    return bytes;
}

}  // namespace

bool OpenHdf5ToRead(const std::string& path, const std::string& what, Hdf5Handle& file,
                    std::string& error)
{
    file = Hdf5Handle(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (file.valid()) {
        return true;
    }
    error = Hdf5Failure("cannot read " + what + " as HDF5");
    // Only the library's "truncated file" wording is turned into this message; any other failure
    // keeps the text Hdf5Failure gave.
    if (error.find("truncated file") != std::string::npos) {
        error = what + " is cut short: it holds fewer bytes than its header says (a write that "
                       "never reached the disk); make it again";
    }
    return false;
}

bool Hdf5PathExists(hid_t file, const char* path)
{
    // Each link of the path must exist before the next is asked for.
    std::string prefix;
    // Skips the leading '/', so `path` must be absolute; for "/exchange/data" it asks for
    // "/exchange" and then "/exchange/data". A negative answer from H5Lexists counts as absent.
    std::string rest = path + 1;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        prefix += '/';
        prefix += rest.substr(0, slash);
        if (H5Lexists(file, prefix.c_str(), H5P_DEFAULT) <= 0) {
            return false;
        }
        rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    }
    return true;
}

std::string Hdf5StringAttribute(hid_t object, const char* name)
{
    if (H5Aexists(object, name) <= 0) {
        return {};
    }
    // An empty result stands alike for absent, not a string, or unreadable, and cannot be told
    // from an attribute holding an empty string.
    Hdf5Handle attribute(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    Hdf5Handle type(H5Aget_type(attribute.get()), H5Tclose);
    if (!type.valid() || H5Tget_class(type.get()) != H5T_STRING) {
        return {};
    }
    if (H5Tis_variable_str(type.get()) > 0) {
        // The library allocates a variable-length string on read; it is copied and then freed with
        // H5free_memory.
        char* text = nullptr;
        if (H5Aread(attribute.get(), type.get(), &text) < 0 || text == nullptr) {
            return {};
        }
        std::string value(text);
        H5free_memory(text);
        return value;
    }
    // A fixed-length string fills H5Tget_size bytes and may be padded with NULs, so the value is
    // cut at the first one.
    std::string value(H5Tget_size(type.get()), '\0');
    if (H5Aread(attribute.get(), type.get(), value.data()) < 0) {
        return {};
    }
    return value.substr(0, value.find('\0'));
}

bool CheckHdf5Parts(const std::string& path, hid_t data, const std::vector<int>& numbers,
                    const std::string& merger, RunInputs* inputs, std::string& error)
{
    Hdf5Handle create(H5Dget_create_plist(data), H5Pclose);
    if (!create.valid() || H5Pget_layout(create.get()) != H5D_VIRTUAL) {
        // A contiguous, chunked or compact dataset has no parts to check, so it passes here.
        return true;
    }
    size_t count = 0;
    if (H5Pget_virtual_count(create.get(), &count) < 0) {
        error = Hdf5Failure("cannot read the parts of " + path);
        return false;
    }
    for (size_t k = 0; k < count; ++k) {
        // The first call, with no buffer, returns only the name's length; the second fills a
        // buffer one longer, for the terminator, which is then cut off.
        const ssize_t length = H5Pget_virtual_filename(create.get(), k, nullptr, 0);
        Hdf5Handle space(H5Pget_virtual_vspace(create.get(), k), H5Sclose);
        hsize_t start[3] = {0, 0, 0};
        hsize_t end[3] = {0, 0, 0};
        // The selection bounds of mapping k in the virtual dataset give its first and last layer
        // along the first axis in start[0] and end[0], used only in messages.
        if (length < 0 || !space.valid() || H5Sget_select_bounds(space.get(), start, end) < 0) {
            error = Hdf5Failure("cannot read the parts of " + path);
            return false;
        }
        std::string name(static_cast<size_t>(length) + 1, '\0');
        H5Pget_virtual_filename(create.get(), k, name.data(), name.size());
        name.resize(static_cast<size_t>(length));
        // "." as the source file name means the mapping reads from the merged file itself, which
        // is already open.
        if (name == ".") {
            continue;  // the file's own data
        }
        const std::string part = PartPath(path, name);
        const std::string layers = LayersText(numbers, start[0], end[0]);
        std::error_code ec;
        // The part is only checked to exist and to open as HDF5; its handle closes at the end of
        // each pass, and none of its data is read here.
        if (!fs::exists(part, ec)) {
            error = path + ": its " + layers + " lie in " + part + ", which is missing; put the "
                    "part files beside the merged file (" + merger + " names them there)";
            return false;
        }
        Hdf5Handle source;
        std::string why;
        if (!OpenHdf5ToRead(part, part, source, why)) {
            error = path + ": its " + layers + " lie in " + part + ", which cannot be read: " + why;
            return false;
        }
        if (inputs != nullptr) {
            // Records the resolved path, not the name stored in the dataset.
            inputs->Add(part, "part " + part + " of " + path + " (" + layers + ")");
        }
    }
    return true;
}

bool OpenHdf5Cube(const std::string& path, hid_t file, const char* name, const char* axes,
                  const std::string& unlike, Hdf5Handle& data, hsize_t dims[3],
                  std::string& error)
{
    if (!Hdf5PathExists(file, name)) {
        error = path + " has no " + name + unlike;
        return false;
    }
    data = Hdf5Handle(H5Dopen2(file, name, H5P_DEFAULT), H5Dclose);
    // When the open failed, -1 gives invalid type and space handles, so the one test below reports
    // it.
    Hdf5Handle type(data.valid() ? H5Dget_type(data.get()) : -1, H5Tclose);
    Hdf5Handle space(data.valid() ? H5Dget_space(data.get()) : -1, H5Sclose);
    if (!type.valid() || !space.valid() || H5Tget_class(type.get()) != H5T_FLOAT ||
        H5Sget_simple_extent_ndims(space.get()) != 3 ||
        H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) {
        error = path + ": " + name + " is not a three-dimensional array of reals";
        return false;
    }
    const std::string found = Hdf5StringAttribute(data.get(), "axes");
    // An absent axes attribute is accepted; only a differing one refuses the file.
    if (!found.empty() && found != axes) {
        error = path + ": " + name + " has axes '" + found + "', not " + axes + unlike;
        return false;
    }
    return true;
}

bool CheckHdf5Storage(const std::string& path, hid_t data, const char* name, std::string& error)
{
    Hdf5Handle type(H5Dget_type(data), H5Tclose);
    Hdf5Handle space(H5Dget_space(data), H5Sclose);
    Hdf5Handle create(H5Dget_create_plist(data), H5Pclose);
    hsize_t dims[H5S_MAX_RANK] = {};
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : -1;
    if (!type.valid() || !create.valid() || rank < 0 || rank > H5S_MAX_RANK ||
        H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0) {
        error = Hdf5Failure("cannot read " + std::string(name) + " of " + path);
        return false;
    }
    Hdf5Handle file(H5Iget_file_id(data), H5Fclose);
    hsize_t file_bytes = 0;
    const unsigned long long declared = DeclaredBytes(dims, rank, H5Tget_size(type.get()));
    // `held` starts false when the file's size is unknown, or when the declared size wrapped to 0
    // though the dataset has points.
    bool held = file.valid() && H5Fget_filesize(file.get(), &file_bytes) >= 0 &&
                (declared != 0 || H5Sget_simple_extent_npoints(space.get()) == 0);
    const H5D_layout_t layout = H5Pget_layout(create.get());
    if (held && layout == H5D_CONTIGUOUS) {
        // The values lie in one run of bytes, which must be in the file.
        const haddr_t offset = H5Dget_offset(data);
        // Comparing against file_bytes - offset, after offset <= file_bytes, keeps the sum from
        // wrapping; an unallocated dataset has offset HADDR_UNDEF and fails unless it declares no
        // values.
        held = declared == 0 || (offset != HADDR_UNDEF && offset <= file_bytes &&
                                 declared <= file_bytes - offset);
    } else if (held && layout == H5D_CHUNKED) {
        // Every chunk the extent needs must be in the chunk index, and what
        // they take in the file within it (a filter may make them smaller).
        hsize_t chunk[H5S_MAX_RANK] = {};
        hsize_t needed = 1;
        held = H5Pget_chunk(create.get(), rank, chunk) == rank;
        for (int i = 0; held && i < rank; ++i) {
            held = chunk[i] > 0;
            // Chunks needed along an axis round up: 100 values in chunks of 32 need 4, so a 100 x
            // 100 extent in 32 x 32 chunks needs 16 in the index; a count that would wrap sets
            // held false.
            const hsize_t along = held ? (dims[i] + chunk[i] - 1) / chunk[i] : 0;
            held = held && (along == 0 || needed <= ~hsize_t{0} / along);
            needed *= along;
        }
        hsize_t indexed = 0;
        held = held && H5Dget_storage_size(data) <= file_bytes &&
               H5Dget_num_chunks(data, space.get(), &indexed) >= 0 && indexed == needed;
    } else if (held && layout == H5D_COMPACT) {
        // A compact dataset's values lie in its object header inside the file, so only its
        // declared size against the file's is weighed.
        held = declared <= file_bytes;
    } else if (layout != H5D_VIRTUAL) {
        held = false;  // no layout the library names, or a size past counting
    }
    // Clears whatever error the queries above left on the library's error stack, whether or not
    // the dataset passed.
    H5Eclear2(H5E_DEFAULT);
    if (!held) {
        error = path + ": " + name + " declares " + DimsText(dims, rank) + " values of " +
                std::to_string(H5Tget_size(type.get())) + " bytes, which the file of " +
                std::to_string(file_bytes) + " bytes does not hold; it is damaged or was "
                "not written whole";
        return false;
    }
    return true;
}
