/*
 * Writes and reads a reconstructed volume in HDF5. Create makes /exchange/data with one chunk per
 * slice (layers x size x size float32); WriteSlice, from any thread, fills a slice by its layer
 * number and records its centre. Complete adds /process/sinorecon with the layers, the centres and
 * the run's attributes, then `complete`, and closes the file. ReadVolumeInfo accepts only a file
 * marked complete whose dataset matches the recorded layers and size. Uncompressed slices go
 * through the library's hyperslab write, and compressed ones are encoded outside the lock and
 * written as raw chunks; the slices_ mutex guards the written flags and centres.
 */
#include "imageio/hdf5_volume.h"

#include <algorithm>
#include <cstdio>

#include "imageio/hdf5_chunk_encoding.h"
#include "imageio/hdf5_merge.h"
#include "imageio/hdf5_vector_writer.h"

namespace {

// A scalar variable-length UTF-8 string; H5Awrite takes the address of a pointer to value's
// characters.
bool StringAttribute(hid_t object, const char* name, const std::string& value)
{
    Hdf5Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
    if (!type.valid() || H5Tset_size(type.get(), H5T_VARIABLE) < 0 ||
        H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0) {
        return false;
    }
    Hdf5Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    Hdf5Handle attribute(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
                         H5Aclose);
    const char* text = value.c_str();
    return attribute.valid() && H5Awrite(attribute.get(), type.get(), &text) >= 0;
}

// A scalar stored as `file_type` and written from `value` read as `memory_type`; the two must
// describe the same kind of number.
bool NumberAttribute(hid_t object, const char* name, hid_t file_type, hid_t memory_type,
                     const void* value)
{
    Hdf5Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    Hdf5Handle attribute(H5Acreate2(object, name, file_type, space.get(), H5P_DEFAULT, H5P_DEFAULT),
                         H5Aclose);
    return attribute.valid() && H5Awrite(attribute.get(), memory_type, value) >= 0;
}

bool IntAttribute(hid_t object, const char* name, int value)
{
    return NumberAttribute(object, name, H5T_STD_I32LE, H5T_NATIVE_INT, &value);
}

// The run's description on /process/sinorecon.
bool WriteAttributes(hid_t group, const Hdf5VolumeInfo& info)
{
    // These ten are always written; ReadAttributes requires all of them except command_line.
    bool ok = StringAttribute(group, "version", info.version) &&
              StringAttribute(group, "method", info.method) &&
              StringAttribute(group, "filter", info.filter) &&
              StringAttribute(group, "centre_mode", info.centre_mode) &&
              StringAttribute(group, "pixels", info.pixels) &&
              StringAttribute(group, "values", info.values) &&
              StringAttribute(group, "rings", info.rings) &&
              StringAttribute(group, "command_line", info.command_line) &&
              IntAttribute(group, "size", info.size) &&
              NumberAttribute(group, "arc_degrees", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE,
                              &info.arc_degrees);
    // Each optional attribute is written only when it is set: a non-empty sinograms name, a
    // positive pixel size, a bin above 1, or a split run; ReadAttributes supplies the defaults
    // when they are absent.
    if (ok && !info.sinograms.empty()) {
        ok = StringAttribute(group, "sinograms", info.sinograms);
    }
    if (ok && info.pixel_size_um > 0) {
        ok = NumberAttribute(group, "pixel_size_um", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE,
                             &info.pixel_size_um);
    }
    if (ok && info.bin > 1) {
        ok = IntAttribute(group, "bin", info.bin);
    }
    if (ok && info.split_count > 0) {
        ok = IntAttribute(group, "split_index", info.split_index) &&
             IntAttribute(group, "split_count", info.split_count) &&
             IntAttribute(group, "range_first", info.range_first) &&
             IntAttribute(group, "range_last", info.range_last) &&
             IntAttribute(group, "range_step", info.range_step);
    }
    return ok;
}

// The run's description from /process/sinorecon; false when a required
// attribute is missing.
bool ReadAttributes(hid_t group, Hdf5VolumeInfo& info)
{
    // A missing required attribute ends the chain with false, but the optional fields below are
    // still reset to their defaults.
    bool ok = ReadStringAttribute(group, "version", info.version) &&
              ReadStringAttribute(group, "method", info.method) &&
              ReadStringAttribute(group, "filter", info.filter) &&
              ReadStringAttribute(group, "centre_mode", info.centre_mode) &&
              ReadStringAttribute(group, "pixels", info.pixels) &&
              ReadStringAttribute(group, "values", info.values) &&
              ReadStringAttribute(group, "rings", info.rings) &&
              ReadIntAttribute(group, "size", info.size) &&
              ReadDoubleAttribute(group, "arc_degrees", info.arc_degrees);
    // Written only when they have a value.
    info.sinograms.clear();
    info.pixel_size_um = 0;
    info.split_index = info.split_count = info.range_first = info.range_last = 0;
    info.range_step = 1;
    info.bin = 1;
    // Each optional attribute is read only if it exists, and a failed read keeps the result false.
    if (H5Aexists(group, "bin") > 0) {
        ok = ok && ReadIntAttribute(group, "bin", info.bin);
    }
    if (H5Aexists(group, "sinograms") > 0) {
        ok = ok && ReadStringAttribute(group, "sinograms", info.sinograms);
    }
    if (H5Aexists(group, "pixel_size_um") > 0) {
        ok = ok && ReadDoubleAttribute(group, "pixel_size_um", info.pixel_size_um);
    }
    // split_index is read together with split_count, as WriteAttributes writes them together.
    if (H5Aexists(group, "split_count") > 0) {
        ok = ok && ReadIntAttribute(group, "split_index", info.split_index) &&
             ReadIntAttribute(group, "split_count", info.split_count);
    }
    // The range is read as a set of three; range_step keeps its default of 1 when it is absent.
    if (H5Aexists(group, "range_first") > 0) {
        ok = ok && ReadIntAttribute(group, "range_first", info.range_first) &&
             ReadIntAttribute(group, "range_last", info.range_last) &&
             ReadIntAttribute(group, "range_step", info.range_step);
    }
    return ok;
}

// Whether /exchange/data's chunks go through the deflate filter.
bool Deflated(hid_t data)
{
    Hdf5Handle create(H5Dget_create_plist(data), H5Pclose);
    // H5Pget_filter_by_id2 fails for a filter the dataset does not use, so a non-negative result
    // means deflate is in its pipeline.
    return create.valid() && H5Pget_filter_by_id2(create.get(), H5Z_FILTER_DEFLATE, nullptr,
                                                  nullptr, nullptr, 0, nullptr, nullptr) >= 0;
}

}  // namespace

bool ReadVolumeInfo(const std::string& path, Hdf5VolumeInfo& info, std::vector<double>& centres,
                    std::string& error)
{
    auto library = LockHdf5();
    Hdf5Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    // The paths are checked parents first, so a missing group gives false instead of a library
    // error; the handles below then get -1 and stay invalid.
    const bool has_group = file.valid() && H5Lexists(file.get(), "/process", H5P_DEFAULT) > 0 &&
                           H5Lexists(file.get(), "/process/sinorecon", H5P_DEFAULT) > 0 &&
                           H5Lexists(file.get(), "/exchange", H5P_DEFAULT) > 0 &&
                           H5Lexists(file.get(), "/exchange/data", H5P_DEFAULT) > 0;
    Hdf5Handle group(has_group ? H5Gopen2(file.get(), "/process/sinorecon", H5P_DEFAULT) : -1,
                     H5Gclose);
    Hdf5Handle data(has_group ? H5Dopen2(file.get(), "/exchange/data", H5P_DEFAULT) : -1,
                    H5Dclose);
    int complete = 0;
    // A file without complete == 1 was not finished and is refused before anything else is read.
    const bool marked = group.valid() && ReadIntAttribute(group.get(), "complete", complete) &&
                        complete == 1;
    // The recorded centres must pair one to one with the recorded layers.
    bool ok = marked && data.valid() && ReadAttributes(group.get(), info) &&
              ReadList(group.get(), "layer", H5T_NATIVE_INT, info.layers) &&
              ReadList(group.get(), "centre", H5T_NATIVE_DOUBLE, centres) &&
              centres.size() == info.layers.size();
    if (ok) {
        Hdf5Handle type(H5Dget_type(data.get()), H5Tclose);
        const hsize_t n = static_cast<hsize_t>(info.size);
        // The data must be 4-byte floats shaped layers x size x size: 50 layers of size 2048 need
        // dims {50, 2048, 2048}.
        ok = type.valid() && H5Tget_class(type.get()) == H5T_FLOAT && H5Tget_size(type.get()) == 4 &&
             DatasetDims(data.get(), 3) == std::vector<hsize_t>{info.layers.size(), n, n};
        // compress is taken from the dataset's own filters, not from an attribute.
        info.compress = ok && Deflated(data.get());
    }
    // Clears the library's error stack left by the failed checks above.
    H5Eclear2(H5E_DEFAULT);
    if (!ok) {
        // A file marked complete that fails a later check is not a sinorecon volume; one without
        // the mark is reported as incomplete.
        error = path + (marked ? " is not a volume of sinorecon" : " is not a complete volume");
    }
    return ok;
}

Hdf5VolumeFile::~Hdf5VolumeFile()
{
    Abandon();
}

bool Hdf5VolumeFile::Create(const std::string& path, const Hdf5VolumeInfo& info,
                            std::string& error)
{
    // A size below 1 or an empty layer list is refused before Abandon runs, so a file still being
    // written is left as it was.
    if (info.size < 1 || info.layers.empty()) {
        error = "cannot write " + path + ": no slice to hold";
        return false;
    }
    Abandon();
    path_ = path;
    info_ = info;
    const size_t layers = info.layers.size();
    {
        std::lock_guard<std::mutex> guard(slices_);
        written_.assign(layers, 0);
        centres_.assign(layers, 0.0);
    }
    auto library = LockHdf5();
    // Each later failure closes what was opened, removes the file and clears path_, with the
    // library's reason in `error`.
    const auto fail = [&](const std::string& what) {
        error = Hdf5Failure("cannot " + what + " " + path_);
        data_.Reset();
        file_.Reset();
        std::remove(path_.c_str());
        path_.clear();
        return false;
    };
    file_ = Hdf5Handle(H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    if (!file_.valid()) {
        return fail("create");
    }
    Hdf5Handle make_parents(H5Pcreate(H5P_LINK_CREATE), H5Pclose);
    H5Pset_create_intermediate_group(make_parents.get(), 1);
    // Only /exchange is made here; /process/sinorecon, which holds the completion mark, is added
    // by Complete.
    Hdf5Handle exchange(
        H5Gcreate2(file_.get(), "/exchange", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!exchange.valid()) {
        return fail("create the groups in");
    }
    const hsize_t n = static_cast<hsize_t>(info.size);
    const hsize_t dims[3] = {layers, n, n};
    const hsize_t chunk[3] = {1, n, n};
    Hdf5Handle space(H5Screate_simple(3, dims, nullptr), H5Sclose);
    Hdf5Handle create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    // Uncompressed chunks are allocated at creation; H5Pset_obj_track_times(false) leaves
    // timestamps out of the dataset's header.
    const bool set_up = space.valid() && create.valid() &&
                        H5Pset_chunk(create.get(), 3, chunk) >= 0 &&
                        H5Pset_fill_time(create.get(), H5D_FILL_TIME_NEVER) >= 0 &&
                        (info.compress ? SetShuffleDeflate(create.get())
                                       : H5Pset_alloc_time(create.get(), H5D_ALLOC_TIME_EARLY) >= 0) &&
                        H5Pset_obj_track_times(create.get(), false) >= 0;
    if (set_up) {
        data_ = Hdf5Handle(H5Dcreate2(exchange.get(), "data", H5T_IEEE_F32LE, space.get(),
                                      H5P_DEFAULT, create.get(), H5P_DEFAULT),
                           H5Dclose);
    }
    if (!data_.valid() || !StringAttribute(data_.get(), "axes", "z:y:x")) {
        return fail("create /exchange/data in");
    }
    return true;
}

bool Hdf5VolumeFile::WriteSlice(int layer, double centre, const float* slice, std::string& error)
{
    // Layers need not be contiguous: a slice's index is its layer's position in info_.layers, so
    // with layers {5, 7, 9} layer 9 goes to chunk 2.
    const auto at = std::find(info_.layers.begin(), info_.layers.end(), layer);
    if (path_.empty() || at == info_.layers.end()) {
        error = "layer " + std::to_string(layer) + " is not one of the layers of " +
                (path_.empty() ? std::string("the HDF5 file") : path_);
        return false;
    }
    const size_t index = static_cast<size_t>(at - info_.layers.begin());
    const hsize_t n = static_cast<hsize_t>(info_.size);
    if (info_.compress) {
        if (!WriteCompressed(index, layer, slice, error)) {
            return false;
        }
    } else {
        // Uncompressed, the library converts and writes the hyperslab starting at {index, 0, 0}
        // with extent {1, n, n} under its lock.
        auto library = LockHdf5();
        const hsize_t start[3] = {index, 0, 0};
        const hsize_t count[3] = {1, n, n};
        Hdf5Handle file_space(H5Dget_space(data_.get()), H5Sclose);
        Hdf5Handle memory_space(H5Screate_simple(3, count, nullptr), H5Sclose);
        if (!file_space.valid() || !memory_space.valid() ||
            H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
            H5Dwrite(data_.get(), H5T_NATIVE_FLOAT, memory_space.get(), file_space.get(),
                     H5P_DEFAULT, slice) < 0) {
            error = Hdf5Failure("cannot write the slice of layer " + std::to_string(layer) +
                                " to " + path_);
            return false;
        }
    }
    // The flag and the centre are set together, and only after a successful write; writing a layer
    // again replaces its centre.
    std::lock_guard<std::mutex> guard(slices_);
    written_[index] = 1;
    centres_[index] = centre;
    return true;
}

bool Hdf5VolumeFile::WriteCompressed(size_t index, int layer, const float* slice,
                                     std::string& error)
{
    // Built once for both failure paths below.
    const std::string what = "cannot write the slice of layer " + std::to_string(layer) + " to " + path_;
    // Compressed on the caller's thread, outside the library's lock.
    const size_t count = static_cast<size_t>(info_.size) * static_cast<size_t>(info_.size);
    std::vector<unsigned char> shuffled;
    std::vector<unsigned char> deflated;
    EncodedChunk chunk{};
    if (!EncodeChunk(slice, count, shuffled, deflated, chunk)) {
        error = what + ": zlib cannot compress it";
        return false;
    }
    auto library = LockHdf5();
    const hsize_t offset[3] = {index, 0, 0};
    if (H5Dwrite_chunk(data_.get(), H5P_DEFAULT, chunk.filter_mask, offset, chunk.size,
                       chunk.bytes) < 0) {
        error = Hdf5Failure(what);
        return false;
    }
    return true;
}

long long Hdf5VolumeFile::SliceBytes(int size, bool compress)
{
    // At 4 bytes a value, size 2048 gives 16 777 216 bytes; uncompressed slices are written from
    // the caller's buffer, so only compression adds bytes.
    const long long bytes = 4LL * size * size;
    return compress ? EncodingBytes(bytes) : 0;
}

bool Hdf5VolumeFile::Complete(std::string& error)
{
    if (path_.empty()) {
        error = "no HDF5 file is being written";
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(slices_);
        // Only the written flags are checked; each slice's centre was recorded with it.
        for (size_t i = 0; i < written_.size(); ++i) {
            if (!written_[i]) {
                error = "cannot complete " + path_ + ": the slice of layer " +
                        std::to_string(info_.layers[i]) + " is missing";
                Abandon();
                return false;
            }
        }
    }
    auto library = LockHdf5();
    // The library's reason is taken at the first step that fails, before
    // closing adds its own.
    bool ok = true;
    // step keeps only the first failure's message, yet every later step still runs, so the handles
    // are closed either way.
    auto step = [&](bool done, const char* what) {
        if (ok && !done) {
            error = Hdf5Failure(std::string("cannot ") + what + " " + path_);
            ok = false;
        }
    };
    Hdf5Handle make_parents(H5Pcreate(H5P_LINK_CREATE), H5Pclose);
    H5Pset_create_intermediate_group(make_parents.get(), 1);
    Hdf5Handle process(H5Gcreate2(file_.get(), "/process/sinorecon", make_parents.get(),
                                  H5P_DEFAULT, H5P_DEFAULT),
                       H5Gclose);
    const size_t count = info_.layers.size();
    // The layer list, the centres and the run's description all go into /process/sinorecon before
    // the mark.
    step(process.valid() &&
             WriteHdf5Vector(process.get(), "layer", H5T_STD_I32LE, H5T_NATIVE_INT, count,
                             info_.layers.data()) &&
             WriteHdf5Vector(process.get(), "centre", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, count,
                             centres_.data()) &&
             WriteAttributes(process.get(), info_),
         "write the layers and centres to");
    // Last: a file without it was not finished.
    step(IntAttribute(process.get(), "complete", 1), "mark complete");
    // The group, then the dataset, then a global flush and the file's close each report their own
    // failure.
    process.Reset();
    step(data_.Reset(), "write the slices to");
    step(H5Fflush(file_.get(), H5F_SCOPE_GLOBAL) >= 0, "write");
    step(file_.Reset(), "close");
    // On any failure the file is removed and path_ cleared, so the destructor has nothing left to
    // do.
    if (!ok) {
        file_.Reset();
        std::remove(path_.c_str());
        path_.clear();
        return false;
    }
    // Cleared so that a later Abandon or the destructor does not remove the completed file.
    path_.clear();
    return true;
}

void Hdf5VolumeFile::Abandon()
{
    // Nothing to remove when no file is being written, as after Complete.
    if (path_.empty()) {
        return;
    }
    {
        auto library = LockHdf5();
        data_.Reset();
        file_.Reset();
    }
    std::remove(path_.c_str());
    path_.clear();
}
