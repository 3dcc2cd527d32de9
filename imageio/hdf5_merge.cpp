/*
 * Merges the parts of a split sinogram run, files named sinograms.I-of-N.h5 in one folder, into
 * one HDF5 file whose /exchange/data is a virtual dataset over the parts' own data.
 * MergeSplitParts lists the folder under the library lock and groups the names by N. ReadPart
 * checks each part on its own, and Difference compares it with the first faultless part. The parts
 * are then walked in index order to find missing or overlapping layers. WriteMergedFile copies the
 * reference part's other content, maps each part into the virtual data and concatenates the
 * per-layer summaries, and writes complete last. ReadHdf5RunInfo reads the run description of a
 * single file.
 */
#include "imageio/hdf5_merge.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "imageio/hdf5_library.h"
#include "imageio/hdf5_sinograms.h"
#include "imageio/hdf5_vector_writer.h"

namespace {

namespace fs = std::filesystem;

using Handle = Hdf5Handle;

// Group holding the run's attributes and per-layer datasets, both in every part and in the merged
// file.
const char* const kGroup = "/process/sinobatch";
// Per-layer summary datasets, one double per layer each; kSummaryCount must equal the number of
// names, since Part and WriteProcessGroup size their arrays by it.
const char* const kSummaryNames[] = {"centre", "ta_mean", "tasd"};
const int kSummaryCount = 3;

// What the merge needs of one part, as its file says.
struct Part {
    std::string name;  // file name inside the part folder
    // Parsed from the file name before the file is opened; ReadPart requires split_index and
    // split_count to match them.
    int index = 0;     // I and N from the file name
    int count = 0;
    std::string fault;  // why it cannot serve; empty when it can
    // The fields from here down are filled by ReadPart from the group's attributes and datasets.
    int width = 0;
    int shots = 0;
    std::string edition;
    int first_layer = 0;
    int last_layer = 0;
    int split_index = 0;
    int split_count = 0;
    // range_first..range_last is the whole run's layer range; first_layer..last_layer is this
    // part's share of it.
    int range_first = 0;
    int range_last = 0;
    // Copies of the layer and summary datasets, with layers() values each once ReadPart has
    // succeeded.
    std::vector<int32_t> layer;
    std::vector<double> summary[kSummaryCount];
    // Inclusive count: layers 10 to 19 give 10.
    int layers() const { return last_layer - first_layer + 1; }
};

}  // namespace

// Accepts a name only when it is head, decimal I, "-of-", decimal N, tail, with 0 <= I < N;
// "sinograms.3-of-8.h5" gives index 3 and count 8.
bool ParseSplitName(const std::string& name, const std::string& head, const std::string& tail,
                    int& index, int& count)
{
    // The middle must be non-empty, so head and tail alone are refused.
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    const std::string middle = name.substr(head.size(), name.size() - head.size() - tail.size());
    const size_t of = middle.find("-of-");
    if (of == std::string::npos) {
        return false;
    }
    const std::string i = middle.substr(0, of);
    const std::string n = middle.substr(of + 4);
    // At most 9 digits keeps stoi within int range, and the digit test excludes signs and spaces.
    auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(i) || !digits(n)) {
        return false;
    }
    index = std::stoi(i);
    count = std::stoi(n);
    // Rebuilding the name refuses leading zeros. "sinograms.03-of-8.h5" parses to 3 but rebuilds
    // as "3-of-8", so it is refused, and two files can never claim the same index.
    return count >= 1 && index < count &&
           head + std::to_string(index) + "-of-" + std::to_string(count) + tail == name;
}

// "I-of-N" between "sinograms." and ".h5", plain digits without sign.
bool ParseSplitPartName(const std::string& name, int& index, int& count)
{
    return ParseSplitName(name, "sinograms.", ".h5", index, count);
}

std::vector<std::string> VirtualSourceNames(const std::string& part_directory,
                                            const std::string& output,
                                            const std::vector<std::string>& names)
{
    // The bare part names are used only when the output's folder resolves to the part folder;
    // otherwise each source is an absolute path. HDF5 looks up relative virtual source names from
    // the virtual file's own location.
    const fs::path folder = part_directory.empty() ? fs::path(".") : fs::path(part_directory);
    const fs::path target = fs::path(output);
    const fs::path target_folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code failure;
    // weakly_canonical accepts paths that do not yet exist, so "out/merged.h5" is compared with
    // the part folder before the file is written.
    const bool beside =
        fs::weakly_canonical(target_folder, failure) == fs::weakly_canonical(folder, failure);
    std::vector<std::string> sources;
    for (const std::string& part : names) {
        const std::string name = beside ? part : fs::absolute(folder / part, failure).string();
        // HDF5 reads '%' in a source name as a pattern ("%b"); "%%" is a plain '%'.
        std::string escaped;
        for (char c : name) {
            escaped += c == '%' ? std::string("%%") : std::string(1, c);
        }
        sources.push_back(escaped);
    }
    return sources;
}

namespace {

// The attribute `name` of `object` when it is there, holds one value and
// is of class `kind`; an invalid handle otherwise.
Handle OpenScalarAttribute(hid_t object, const char* name, H5T_class_t kind)
{
    // H5Aexists is negative on error and zero when absent, and both count as missing.
    if (H5Aexists(object, name) <= 0) {
        return Handle();
    }
    Handle attr(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    if (!attr.valid()) {
        return Handle();
    }
    Handle space(H5Aget_space(attr.get()), H5Sclose);
    Handle type(H5Aget_type(attr.get()), H5Tclose);
    // Counts points, not rank, so a scalar and a one-element array both pass.
    if (!space.valid() || H5Sget_simple_extent_npoints(space.get()) != 1 || !type.valid() ||
        H5Tget_class(type.get()) != kind) {
        return Handle();
    }
    return attr;
}

}  // namespace

// Reads through long long so that an integer attribute of any width is range-checked before it is
// narrowed; a 64-bit value beyond int32 fails rather than wrapping.
bool ReadIntAttribute(hid_t object, const char* name, int& value)
{
    const Handle attr = OpenScalarAttribute(object, name, H5T_INTEGER);
    long long v = 0;
    if (!attr.valid() || H5Aread(attr.get(), H5T_NATIVE_LLONG, &v) < 0 || v < INT32_MIN ||
        v > INT32_MAX) {
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

// Only scalar variable-length strings are accepted. The read yields one library-allocated C
// string, which is copied into value and then freed with H5free_memory.
bool ReadStringAttribute(hid_t object, const char* name, std::string& value)
{
    if (H5Aexists(object, name) <= 0) {
        return false;
    }
    Handle attr(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    Handle type(H5Aget_type(attr.get()), H5Tclose);
    Handle space(H5Aget_space(attr.get()), H5Sclose);
    if (!attr.valid() || !type.valid() || !space.valid() || H5Tget_class(type.get()) != H5T_STRING ||
        H5Tis_variable_str(type.get()) <= 0 || H5Sget_simple_extent_npoints(space.get()) != 1) {
        return false;
    }
    // A variable-length C string type in the attribute's own character set, so the read does not
    // convert between character sets.
    Handle memory(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(memory.get(), H5T_VARIABLE);
    H5Tset_cset(memory.get(), H5Tget_cset(type.get()));
    char* text = nullptr;
    if (H5Aread(attr.get(), memory.get(), &text) < 0) {
        return false;
    }
    // A null pointer from the read is taken as an empty string.
    value = text != nullptr ? text : "";
    H5free_memory(text);
    return true;
}

// Any floating class is accepted; the read converts it to native double.
bool ReadDoubleAttribute(hid_t object, const char* name, double& value)
{
    const Handle attr = OpenScalarAttribute(object, name, H5T_FLOAT);
    return attr.valid() && H5Aread(attr.get(), H5T_NATIVE_DOUBLE, &value) >= 0;
}

// The dimensions of a dataset of rank `rank`, or an empty vector.
std::vector<hsize_t> DatasetDims(hid_t dataset, int rank)
{
    Handle space(H5Dget_space(dataset), H5Sclose);
    // An unreadable space or any other rank gives an empty vector, which callers test with size().
    if (!space.valid() || H5Sget_simple_extent_ndims(space.get()) != rank) {
        return {};
    }
    std::vector<hsize_t> dims(static_cast<size_t>(rank));
    H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr);
    return dims;
}

namespace {

// A one-dimensional dataset of exactly `n` values, read as `memory_type`.
template <typename T>
bool ReadVector(hid_t group, const char* name, hid_t memory_type, int n, std::vector<T>& values)
{
    // The link is tested first, so a missing dataset fails before H5Dopen2 is tried.
    if (H5Lexists(group, name, H5P_DEFAULT) <= 0) {
        return false;
    }
    Handle dataset(H5Dopen2(group, name, H5P_DEFAULT), H5Dclose);
    if (!dataset.valid()) {
        return false;
    }
    const std::vector<hsize_t> dims = DatasetDims(dataset.get(), 1);
    // The length must be exactly n, which callers pass as part.layers(), so each per-layer dataset
    // lines up with the layer rows of /exchange/data.
    if (dims.size() != 1 || dims[0] != static_cast<hsize_t>(n)) {
        return false;
    }
    try {
        // Sized before the read because H5Dread writes n values into this buffer.
        values.assign(static_cast<size_t>(n), T{});
    } catch (const std::bad_alloc&) {
        return false;  // a file claiming more layers than memory holds
    }
    return H5Dread(dataset.get(), memory_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
}

// Everything the merge trusts of a part, checked here once; sets part.fault
// instead when the file does not hold a complete, consistent part.
void ReadPart(const fs::path& folder, Part& part)
{
    // Each check sets the fault and returns at the first failure, so the message names the first
    // problem only.
    const std::string path = (folder / part.name).string();
    Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.valid()) {
        part.fault = "not readable as an HDF5 file";
        return;
    }
    // /process is tested before the nested path, because H5Lexists on a path whose intermediate
    // group is absent fails instead of answering no.
    if (H5Lexists(file.get(), "/process", H5P_DEFAULT) <= 0 ||
        H5Lexists(file.get(), kGroup, H5P_DEFAULT) <= 0) {
        part.fault = std::string("no ") + kGroup + " group";
        return;
    }
    Handle group(H5Gopen2(file.get(), kGroup, H5P_DEFAULT), H5Gclose);
    int complete = 0;
    // A part whose group lacks complete = 1 is treated as unfinished.
    if (!group.valid() || !ReadIntAttribute(group.get(), "complete", complete) || complete != 1) {
        part.fault = "incomplete (no complete attribute)";
        return;
    }
    struct IntField {
        const char* name;
        int* value;
    };
    // Pointers into part let one loop fill all eight fields, with a message naming the missing
    // attribute.
    const IntField ints[] = {{"width", &part.width},           {"shots", &part.shots},
                             {"first_layer", &part.first_layer}, {"last_layer", &part.last_layer},
                             {"split_index", &part.split_index}, {"split_count", &part.split_count},
                             {"range_first", &part.range_first}, {"range_last", &part.range_last}};
    for (const IntField& f : ints) {
        if (!ReadIntAttribute(group.get(), f.name, *f.value)) {
            part.fault = std::string("no integer attribute ") + f.name + " in " + kGroup;
            return;
        }
    }
    if (!ReadStringAttribute(group.get(), "edition", part.edition)) {
        part.fault = std::string("no edition attribute in ") + kGroup;
        return;
    }
    if (part.split_index != part.index || part.split_count != part.count) {
        part.fault = "its attributes say part " + std::to_string(part.split_index) + " of " +
                     std::to_string(part.split_count);
        return;
    }
    // Requires width and shots of at least 1 and 0 <= range_first <= first_layer <= last_layer <=
    // range_last, which also makes layers() at least 1.
    if (part.width < 1 || part.shots < 1 || part.range_first < 0 ||
        part.range_first > part.range_last || part.first_layer < part.range_first ||
        part.first_layer > part.last_layer || part.last_layer > part.range_last) {
        part.fault = "its width, shots or layer range attributes are out of range";
        return;
    }
    Handle data(H5Dopen2(file.get(), "/exchange/data", H5P_DEFAULT), H5Dclose);
    if (!data.valid()) {
        part.fault = "no /exchange/data";
        return;
    }
    Handle type(H5Dget_type(data.get()), H5Tclose);
    const std::vector<hsize_t> dims = DatasetDims(data.get(), 3);
    // The shape must be exactly layers x shots x width, because WriteVirtualData maps each part by
    // these attributes alone.
    if (!type.valid() || H5Tget_class(type.get()) != H5T_FLOAT || H5Tget_size(type.get()) != 4 ||
        dims.size() != 3 || dims[0] != static_cast<hsize_t>(part.layers()) ||
        dims[1] != static_cast<hsize_t>(part.shots) || dims[2] != static_cast<hsize_t>(part.width)) {
        part.fault = "/exchange/data is not float32 of layers x shots x width as its attributes say";
        return;
    }
    if (!ReadVector(group.get(), "layer", H5T_NATIVE_INT32, part.layers(), part.layer)) {
        part.fault = std::string("no layer dataset of one value per layer in ") + kGroup;
        return;
    }
    for (int k = 0; k < kSummaryCount; ++k) {
        if (!ReadVector(group.get(), kSummaryNames[k], H5T_NATIVE_DOUBLE, part.layers(),
                        part.summary[k])) {
            part.fault = std::string("no ") + kSummaryNames[k] +
                         " dataset of one value per layer in " + kGroup;
            return;
        }
    }
    // layer must count up by one from first_layer: first_layer 40 with 3 layers needs 40, 41, 42.
    // The merged layer dataset is a plain concatenation and relies on this.
    for (int i = 0; i < part.layers(); ++i) {
        if (part.layer[static_cast<size_t>(i)] != part.first_layer + i) {
            part.fault = "its layer dataset does not run from first_layer to last_layer";
            return;
        }
    }
}

// How `part` differs from the reference part of the run: empty when it
// belongs to the same scan and split.
std::string Difference(const Part& part, const Part& reference)
{
    auto differs = [&](const char* what, const std::string& mine, const std::string& theirs) {
        return std::string("from another scan: ") + what + " " + mine + ", not " + theirs +
               " as in " + reference.name;
    };
    // Only fields that must agree across a run are compared; first_layer and last_layer differ
    // between parts by design. The first difference found is the one reported.
    if (part.width != reference.width) {
        return differs("width", std::to_string(part.width), std::to_string(reference.width));
    }
    if (part.shots != reference.shots) {
        return differs("shots", std::to_string(part.shots), std::to_string(reference.shots));
    }
    if (part.edition != reference.edition) {
        return differs("edition", part.edition, reference.edition);
    }
    if (part.range_first != reference.range_first || part.range_last != reference.range_last) {
        return differs("layer range",
                       std::to_string(part.range_first) + ":" + std::to_string(part.range_last),
                       std::to_string(reference.range_first) + ":" +
                           std::to_string(reference.range_last));
    }
    return {};
}

// One layer or an inclusive range: (5, 5) gives "layer 5" and (5, 9) gives "layers 5:9".
std::string LayerText(int first, int last)
{
    return first == last ? "layer " + std::to_string(first)
                         : "layers " + std::to_string(first) + ":" + std::to_string(last);
}

}  // namespace

// The inverse of ParseSplitPartName: (2, 10) gives "sinograms.2-of-10.h5".
std::string SplitPartName(int index, int count)
{
    return "sinograms." + std::to_string(index) + "-of-" + std::to_string(count) + ".h5";
}

namespace {

// Types whose read buffer holds pointers to library-allocated memory: variable-length strings, or
// any type containing a variable-length sequence.
bool IsVariable(hid_t type)
{
    return H5Tis_variable_str(type) > 0 || H5Tdetect_class(type, H5T_VLEN) > 0;
}

}  // namespace

// Copies every attribute of `from` to `to` but those named in `skip`, with
// its own type and shape (variable-length strings included).
bool CopyAttributes(hid_t from, hid_t to, const std::vector<std::string>& skip)
{
    H5O_info_t info;
    // Only the attribute count is requested from the object header.
    if (H5Oget_info2(from, &info, H5O_INFO_NUM_ATTRS) < 0) {
        return false;
    }
    // Attributes are opened by position in name order, so k runs over the source's full list, the
    // skipped ones included.
    for (hsize_t k = 0; k < info.num_attrs; ++k) {
        Handle attr(H5Aopen_by_idx(from, ".", H5_INDEX_NAME, H5_ITER_INC, k, H5P_DEFAULT, H5P_DEFAULT),
                    H5Aclose);
        if (!attr.valid()) {
            return false;
        }
        // Called first without a buffer to get the name's length; the second call fills a buffer
        // one byte longer, for the terminator.
        const ssize_t length = H5Aget_name(attr.get(), 0, nullptr);
        if (length < 0) {
            return false;
        }
        std::string name(static_cast<size_t>(length) + 1, '\0');
        H5Aget_name(attr.get(), name.size(), name.data());
        name.resize(static_cast<size_t>(length));
        bool skipped = false;
        for (const std::string& s : skip) {
            skipped = skipped || s == name;
        }
        if (skipped) {
            continue;
        }
        Handle type(H5Aget_type(attr.get()), H5Tclose);
        Handle space(H5Aget_space(attr.get()), H5Sclose);
        const hssize_t points = space.valid() ? H5Sget_simple_extent_npoints(space.get()) : -1;
        if (!type.valid() || points < 0) {
            return false;
        }
        // One element size per point, plus a spare byte so that an attribute with zero points
        // still has a buffer to pass.
        std::vector<unsigned char> buffer(H5Tget_size(type.get()) * static_cast<size_t>(points) + 1);
        // Read in the attribute's own file type, so the bytes are written back unconverted; for
        // variable-length types the buffer then holds pointers the library allocated.
        if (H5Aread(attr.get(), type.get(), buffer.data()) < 0) {
            return false;
        }
        Handle copy(H5Acreate2(to, name.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
                    H5Aclose);
        const bool written = copy.valid() && H5Awrite(copy.get(), type.get(), buffer.data()) >= 0;
        // Reclaimed whether or not the write worked, so the library's memory is returned before
        // the failure return below.
        if (IsVariable(type.get())) {
            H5Dvlen_reclaim(type.get(), space.get(), H5P_DEFAULT, buffer.data());
        }
        if (!written) {
            return false;
        }
    }
    return true;
}

namespace {

bool WriteIntAttribute(hid_t object, const char* name, int value)
{
    // An existing attribute is deleted first, because H5Acreate2 fails on a name that already
    // exists.
    if (H5Aexists(object, name) > 0 && H5Adelete(object, name) < 0) {
        return false;
    }
    Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    // Stored as 32-bit little-endian and written from a native int.
    Handle attr(H5Acreate2(object, name, H5T_STD_I32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT),
                H5Aclose);
    return attr.valid() && H5Awrite(attr.get(), H5T_NATIVE_INT, &value) >= 0;
}

// /exchange/data over the parts' datasets, in layer order.
bool WriteVirtualData(hid_t exchange, hid_t reference_data, const std::vector<const Part*>& parts,
                      const std::vector<std::string>& sources)
{
    // The virtual space spans the whole run: range_first 100 to range_last 199 gives 100 layers x
    // shots x width. Difference has already checked that every usable part agrees on these.
    const Part& first = *parts.front();
    const hsize_t dims[3] = {static_cast<hsize_t>(first.range_last - first.range_first + 1),
                             static_cast<hsize_t>(first.shots), static_cast<hsize_t>(first.width)};
    Handle space(H5Screate_simple(3, dims, nullptr), H5Sclose);
    Handle create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    // A part that is missing when the file is read gives NaN, which every
    // reader sees as missing, where the default fill of 0 passes for data.
    const float missing = std::numeric_limits<float>::quiet_NaN();
    if (!space.valid() || !create.valid() ||
        H5Pset_fill_value(create.get(), H5T_NATIVE_FLOAT, &missing) < 0) {
        return false;
    }
    for (size_t p = 0; p < parts.size(); ++p) {
        // Each part starts at its offset within the run: with range_first 100, a part whose
        // first_layer is 150 starts at row 50.
        const hsize_t start[3] = {static_cast<hsize_t>(parts[p]->first_layer - first.range_first), 0, 0};
        const hsize_t part_dims[3] = {static_cast<hsize_t>(parts[p]->layers()), dims[1], dims[2]};
        Handle source(H5Screate_simple(3, part_dims, nullptr), H5Sclose);
        // H5Pset_virtual records the space's current selection, so each part's hyperslab is
        // selected with SELECT_SET, replacing the previous one, just before its mapping is added.
        if (!source.valid() ||
            H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, part_dims, nullptr) < 0 ||
            H5Pset_virtual(create.get(), space.get(), sources[p].c_str(), "/exchange/data",
                           source.get()) < 0) {
            return false;
        }
    }
    H5Sselect_all(space.get());
    Handle data(H5Dcreate2(exchange, "data", H5T_IEEE_F32LE, space.get(), H5P_DEFAULT, create.get(),
                           H5P_DEFAULT),
                H5Dclose);
    // The sinograms' attributes are copied unchanged from the reference part's dataset.
    return data.valid() && CopyAttributes(reference_data, data.get(), {});
}

// The summary group: the reference part's attributes for the whole range,
// without the split's, and every part's per-layer values one after another.
bool WriteProcessGroup(hid_t reference_group, hid_t group, const std::vector<const Part*>& parts)
{
    // The split and range attributes describe a single part and are dropped. first_layer and
    // last_layer are rewritten as the whole range, and complete is left for WriteMergedFile to
    // write last.
    if (!CopyAttributes(reference_group, group,
                        {"split_index", "split_count", "range_first", "range_last", "complete",
                         "first_layer", "last_layer"}) ||
        !WriteIntAttribute(group, "first_layer", parts.front()->range_first) ||
        !WriteIntAttribute(group, "last_layer", parts.front()->range_last)) {
        return false;
    }
    std::vector<int32_t> layer;
    std::vector<double> summary[kSummaryCount];
    // MergeSplitParts only passes parts in layer order with no gap or overlap, so concatenating
    // them gives one entry per layer from range_first to range_last.
    for (const Part* part : parts) {
        layer.insert(layer.end(), part->layer.begin(), part->layer.end());
        for (int k = 0; k < kSummaryCount; ++k) {
            summary[k].insert(summary[k].end(), part->summary[k].begin(), part->summary[k].end());
        }
    }
    if (!WriteHdf5Vector(group, "layer", H5T_STD_I32LE, H5T_NATIVE_INT32, layer.size(),
                         layer.data())) {
        return false;
    }
    for (int k = 0; k < kSummaryCount; ++k) {
        if (!WriteHdf5Vector(group, kSummaryNames[k], H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE,
                             summary[k].size(), summary[k].data())) {
            return false;
        }
    }
    return true;
}

// Copies what the reference part holds besides the sinograms and the
// summary group (the angles, and whatever else a writer adds), then writes
// those two for the whole range. `complete` is the last thing written.
bool WriteMergedFile(const std::string& path, const std::string& reference_path,
                     const std::vector<const Part*>& parts, const std::vector<std::string>& sources)
{
    // H5F_ACC_TRUNC replaces any file already at path; MergeSplitParts passes its temporary path
    // here.
    Handle reference(H5Fopen(reference_path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    Handle file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    if (!reference.valid() || !file.valid()) {
        return false;
    }
    {
        Handle from_root(H5Gopen2(reference.get(), "/", H5P_DEFAULT), H5Gclose);
        Handle to_root(H5Gopen2(file.get(), "/", H5P_DEFAULT), H5Gclose);
        Handle from_exchange(H5Gopen2(reference.get(), "/exchange", H5P_DEFAULT), H5Gclose);
        Handle from_process(H5Gopen2(reference.get(), "/process", H5P_DEFAULT), H5Gclose);
        Handle from_group(H5Gopen2(reference.get(), kGroup, H5P_DEFAULT), H5Gclose);
        Handle from_data(H5Dopen2(reference.get(), "/exchange/data", H5P_DEFAULT), H5Dclose);
        if (!from_root.valid() || !to_root.valid() || !from_exchange.valid() ||
            !from_process.valid() || !from_group.valid() || !from_data.valid() ||
            !CopyAttributes(from_root.get(), to_root.get(), {})) {
            return false;
        }
        // Members of the root, /exchange and /process are copied whole, except
        // the two that are made here.
        struct Level {
            hid_t from;
            const char* path;
            const char* made_here;
        };
        // The three groups are made before the copy loop, so H5Ocopy can put members under
        // /exchange/ and /process/. The loop then skips exchange and process at every level.
        Handle exchange(H5Gcreate2(file.get(), "/exchange", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
        Handle process(H5Gcreate2(file.get(), "/process", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
        Handle group(H5Gcreate2(file.get(), kGroup, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
        if (!exchange.valid() || !process.valid() || !group.valid() ||
            !CopyAttributes(from_exchange.get(), exchange.get(), {}) ||
            !CopyAttributes(from_process.get(), process.get(), {})) {
            return false;
        }
        const Level levels[] = {{from_root.get(), "/", nullptr},
                                {from_exchange.get(), "/exchange/", "data"},
                                {from_process.get(), "/process/", "sinobatch"}};
        for (const Level& level : levels) {
            H5G_info_t info;
            if (H5Gget_info(level.from, &info) < 0) {
                return false;
            }
            for (hsize_t k = 0; k < info.nlinks; ++k) {
                char name[256];
                const ssize_t length = H5Lget_name_by_idx(level.from, ".", H5_INDEX_NAME, H5_ITER_INC,
                                                          k, name, sizeof name, H5P_DEFAULT);
                // A name of 256 bytes or more fails the merge rather than being copied under a
                // shortened name.
                if (length < 0 || static_cast<size_t>(length) >= sizeof name) {
                    return false;
                }
                const std::string member = name;
                if (member == "exchange" || member == "process" ||
                    (level.made_here != nullptr && member == level.made_here)) {
                    continue;
                }
                const std::string target = std::string(level.path) + member;
                // H5Ocopy copies the member with everything beneath it, attributes included.
                if (H5Ocopy(level.from, name, file.get(), target.c_str(), H5P_DEFAULT, H5P_DEFAULT) < 0) {
                    return false;
                }
            }
        }
        // complete is written after the data and the summaries, so a merged file cut short reads
        // as incomplete to ReadPart and ReadHdf5RunInfo.
        if (!WriteVirtualData(exchange.get(), from_data.get(), parts, sources) ||
            !WriteProcessGroup(from_group.get(), group.get(), parts) ||
            !WriteIntAttribute(group.get(), "complete", 1)) {
            return false;
        }
    }
    // The close result is the final answer: a failed close means that buffered writes did not
    // reach the disk.
    return file.Reset();
}

}  // namespace

bool MergeSplitParts(const std::string& part_directory, const std::string& output,
                     const std::string& temporary, std::string& error)
{
    // The lock is held for the whole merge, including the directory listing and the error text
    // built from the library's stack.
    const std::unique_lock<std::mutex> lock = LockHdf5();
    const fs::path folder = part_directory.empty() ? fs::path(".") : fs::path(part_directory);

    // Ordered maps, so iteration goes by N and then by index.
    std::map<int, std::map<int, Part>> splits;  // N -> I -> part
    std::error_code failure;
    // An error stops the listing and is left in failure, which is checked below.
    for (fs::directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure)) {
        Part part;
        part.name = it->path().filename().string();
        // Files whose names do not parse are ignored; canonical names mean each index appears at
        // most once.
        if (ParseSplitPartName(part.name, part.index, part.count)) {
            splits[part.count][part.index] = part;
        }
    }
    if (failure) {
        error = "cannot list " + folder.string() + ": " + failure.message();
        return false;
    }
    if (splits.empty()) {
        error = "no part files sinograms.I-of-N.h5 in " + folder.string();
        return false;
    }
    // Parts with two different N come from two runs; the smallest and largest N are named,
    // together with one file of each.
    if (splits.size() > 1) {
        error = "parts of runs split " + std::to_string(splits.begin()->first) + " and " +
                std::to_string(splits.rbegin()->first) + " ways lie in " + folder.string() +
                " (e.g. " + splits.begin()->second.begin()->second.name + " and " +
                splits.rbegin()->second.begin()->second.name + "); remove the stale ones";
        return false;
    }
    const int count = splits.begin()->first;
    std::map<int, Part>& parts = splits.begin()->second;

    const Part* reference = nullptr;
    std::string faults;
    // The reference is the lowest-index part without a fault; the reason of every faulty part is
    // gathered for the message.
    for (auto& [index, part] : parts) {
        ReadPart(folder, part);
        if (part.fault.empty() && reference == nullptr) {
            reference = &part;
        }
        if (!part.fault.empty()) {
            faults += (faults.empty() ? "" : "; ") + part.name + ": " + part.fault;
        }
    }
    if (reference == nullptr) {
        error = "no complete part in " + folder.string() + ": " + faults;
        return false;
    }
    // The reference compares equal to itself, so it always stays usable.
    for (auto& [index, part] : parts) {
        if (part.fault.empty()) {
            part.fault = Difference(part, *reference);
        }
    }

    // Walk the tasks in order: the layers between two usable parts are
    // missing, and the tasks between them are the ones at fault.
    std::vector<const Part*> usable;
    std::string missing;
    std::vector<std::string> pending;
    // next is the first layer of the run that no usable part has covered yet.
    int next = reference->range_first;
    // Reports next..last as missing, giving the pending tasks as the cause; when next is past last
    // there is no gap and nothing is added.
    auto gap = [&](int last) {
        if (next > last) {
            return;
        }
        std::string why;
        for (const std::string& p : pending) {
            why += (why.empty() ? "" : ", ") + p;
        }
        missing += (missing.empty() ? "" : "; ") + LayerText(next, last) + " missing: " +
                   (why.empty() ? "no part holds them" : why);
    };
    // Only the files that are there are visited: N may be large.
    int expected = 0;  // the next index whose file has not been seen
    // Adds the absent indices from expected up to until - 1 to pending: expected 3 and until 10
    // are seven files, named as one run from 3 to 9, while expected 3 and until 5 name two files
    // one by one.
    auto absent = [&](int until) {
        // Runs of absent files are named by their ends.
        if (until - expected > 4) {
            pending.push_back(SplitPartName(expected, count) + " to " +
                              SplitPartName(until - 1, count) + " (no such files)");
        } else {
            for (int i = expected; i < until; ++i) {
                pending.push_back(SplitPartName(i, count) + " (no such file)");
            }
        }
    };
    for (const auto& [index, part] : parts) {
        absent(index);
        expected = index + 1;
        if (!part.fault.empty()) {
            pending.push_back(part.name + " (" + part.fault + ")");
            continue;
        }
        // Usable parts must come in layer order without overlap, because the virtual mapping and
        // the concatenated summaries rely on it.
        if (part.first_layer < next) {
            error = part.name + " holds " + LayerText(part.first_layer, part.last_layer) +
                    ", overlapping the parts before it";
            return false;
        }
        // The layers between the previous usable part and this one are missing, caused by the
        // faulty or absent tasks now pending; pending is then cleared for the next stretch.
        gap(part.first_layer - 1);
        pending.clear();
        next = part.last_layer + 1;
        usable.push_back(&part);
    }
    // Trailing absent indices up to N - 1, and the layers after the last usable part, are reported
    // as well.
    absent(count);
    gap(reference->range_last);
    // Any missing layer stops the merge before anything is written.
    if (!missing.empty()) {
        error = "cannot merge the " + std::to_string(count) + " parts in " + folder.string() + ": " +
                missing;
        return false;
    }

    std::vector<std::string> names;
    for (const Part* part : usable) {
        names.push_back(part->name);
    }
    // The output path decides whether the sources are bare names or absolute paths.
    const std::vector<std::string> sources = VirtualSourceNames(folder.string(), output, names);
    const std::string reference_path = (folder / reference->name).string();
    if (!WriteMergedFile(temporary, reference_path, usable, sources)) {
        // Hdf5Failure reads the library's error stack while the lock is still held; the partly
        // written temporary file is then removed.
        error = Hdf5Failure("cannot write " + temporary);
        fs::remove(temporary, failure);
        return false;
    }
    return true;
}

// Reads the run description of one sinogram file under the lock. The required fields fail with a
// fault; the split and stripe fields are optional.
bool ReadHdf5RunInfo(const std::string& path, Hdf5RunInfo& info, std::string& fault)
{
    const std::unique_lock<std::mutex> lock = LockHdf5();
    Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (!file.valid()) {
        // Clears the error stack the failed open left behind, since this fault text does not use
        // it.
        H5Eclear2(H5E_DEFAULT);
        fault = "not readable as an HDF5 file";
        return false;
    }
    if (H5Lexists(file.get(), "/process", H5P_DEFAULT) <= 0 ||
        H5Lexists(file.get(), kGroup, H5P_DEFAULT) <= 0) {
        H5Eclear2(H5E_DEFAULT);
        fault = std::string("no ") + kGroup + " group";
        return false;
    }
    Handle group(H5Gopen2(file.get(), kGroup, H5P_DEFAULT), H5Gclose);
    int complete = 0;
    if (!group.valid() || !ReadIntAttribute(group.get(), "complete", complete) || complete != 1) {
        fault = "incomplete (no complete attribute)";
        return false;
    }
    const bool read = ReadIntAttribute(group.get(), "width", info.width) &&
                      ReadIntAttribute(group.get(), "shots", info.shots) &&
                      ReadIntAttribute(group.get(), "first_layer", info.first_layer) &&
                      ReadIntAttribute(group.get(), "last_layer", info.last_layer) &&
                      ReadStringAttribute(group.get(), "edition", info.edition);
    if (!read) {
        fault = std::string("no width, shots, layers or edition in ") + kGroup;
        return false;
    }
    // Zeroed first because ReadIntAttribute leaves value untouched when the attribute is absent,
    // so an unsplit file reads as split 0 of 0.
    info.split_index = info.split_count = info.range_first = info.range_last = 0;
    ReadIntAttribute(group.get(), "split_index", info.split_index);
    ReadIntAttribute(group.get(), "split_count", info.split_count);
    ReadIntAttribute(group.get(), "range_first", info.range_first);
    ReadIntAttribute(group.get(), "range_last", info.range_last);
    info.stripe_removal.clear();
    ReadStringAttribute(group.get(), "stripe_removal", info.stripe_removal);
    // Clears the errors left by optional reads that found nothing.
    H5Eclear2(H5E_DEFAULT);
    return true;
}
