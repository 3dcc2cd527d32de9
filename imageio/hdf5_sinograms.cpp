/*
 * Writes a batch run's sinograms into one HDF5 file. Create lays out /exchange/data with one chunk
 * per layer, plus the angles and the groups; WriteLayer, from any thread, fills one layer's chunk,
 * and SetSummary records that layer's summary values. Complete writes the summaries and the run's
 * attributes, ending with `complete`, and closes the file. Uncompressed chunks are allocated at
 * creation, their offsets found once, and then written with pwrite through a separate descriptor
 * without the library's lock; compressed chunks are encoded on the caller's thread and handed to
 * the library whole under its lock. The layers_ mutex guards the per-layer written and summarised
 * flags that Complete checks, and a failure in Create or Complete removes the file.
 */
#include "imageio/hdf5_sinograms.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "safety/file_failure.h"
#include "imageio/hdf5_chunk_encoding.h"
#include "imageio/hdf5_vector_writer.h"
#include "imageio/write_slice.h"

// Chunks are written as the bytes the file holds: float32 little-endian.
static_assert(std::endian::native == std::endian::little, "chunks are written in memory order");
// The caller's floats are written unchanged, so they must already be IEEE 754 single precision to
// match the file type H5T_IEEE_F32LE.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

namespace {

// The library's bound on a chunk's bytes.
constexpr long long kMaxChunkBytes = 0xFFFFFFFFLL;

// `bytes` at offset `at` of `fd`, in slices; 0 or the system's error number.
int WriteAt(int fd, const unsigned char* data, size_t bytes, long long at)
{
    // Writes in pieces of at most kWriteSliceBytes; a short write advances data, bytes and the
    // offset by what was put, so the next pwrite continues where the last stopped.
    while (bytes > 0) {
        const ssize_t put = pwrite(fd, data, std::min(bytes, kWriteSliceBytes), static_cast<off_t>(at));
        // An interrupted call is retried with the same arguments.
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A zero return would otherwise loop forever, so it is reported as EIO; a negative one is
        // reported as its errno.
        if (put <= 0) {
            return put < 0 ? errno : EIO;
        }
        data += put;
        bytes -= static_cast<size_t>(put);
        at += put;
    }
    return 0;
}

// Every chunk's offset in the file, once the library has allocated them;
// false when one has no place of `bytes` bytes.
bool FindChunks(hid_t file, hid_t data, size_t layers, long long bytes,
                std::vector<long long>& offsets)
{
    // The code adds the user block's size to each chunk address to turn it into the offset from
    // the start of the file that pwrite needs.
    hsize_t user_block = 0;
    Hdf5Handle create(H5Fget_create_plist(file), H5Pclose);
    if (!create.valid() || H5Pget_userblock(create.get(), &user_block) < 0) {
        return false;
    }
    offsets.assign(layers, 0);
    for (size_t i = 0; i < layers; ++i) {
        const hsize_t at[3] = {i, 0, 0};
        unsigned filters = 0;
        haddr_t address = HADDR_UNDEF;
        hsize_t size = 0;
        // A chunk that is unallocated, or whose stored size is not one whole uncompressed layer,
        // cannot be written in place, so the search fails.
        if (H5Dget_chunk_info_by_coord(data, at, &filters, &address, &size) < 0 ||
            address == HADDR_UNDEF || size != static_cast<hsize_t>(bytes)) {
            return false;
        }
        offsets[i] = static_cast<long long>(address + user_block);
    }
    return true;
}

long long ChunkBytes(int width, int shots)
{
    // Widened before multiplying: width 40000 and shots 30000 give 4 800 000 000 bytes rather than
    // an overflowed int, which Create then refuses against kMaxChunkBytes.
    return static_cast<long long>(width) * shots * static_cast<long long>(sizeof(float));
}

Hdf5Handle ScalarSpace()
{
    return Hdf5Handle(H5Screate(H5S_SCALAR), H5Sclose);
}

// A scalar variable-length UTF-8 string; H5Awrite takes the address of a char pointer for such a
// type, so `text` points into `value` for the duration of the call.
bool WriteStringAttribute(hid_t object, const char* name, const std::string& value)
{
    Hdf5Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
    if (!type.valid() || H5Tset_size(type.get(), H5T_VARIABLE) < 0 ||
        H5Tset_cset(type.get(), H5T_CSET_UTF8) < 0) {
        return false;
    }
    Hdf5Handle space = ScalarSpace();
    Hdf5Handle attribute(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT),
                         H5Aclose);
    const char* text = value.c_str();
    return attribute.valid() && H5Awrite(attribute.get(), type.get(), &text) >= 0;
}

// Stored as 32-bit little-endian, converted from the native int.
bool WriteIntAttribute(hid_t object, const char* name, int value)
{
    Hdf5Handle space = ScalarSpace();
    Hdf5Handle attribute(
        H5Acreate2(object, name, H5T_STD_I32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    return attribute.valid() && H5Awrite(attribute.get(), H5T_NATIVE_INT, &value) >= 0;
}

}  // namespace

// For 1000 shots of 2000 pixels the chunk is 8 000 000 bytes; with compression, EncodingBytes of
// that is added.
long long Hdf5SinogramFile::LayerBytes(int width, int shots, bool compress)
{
    const long long chunk = ChunkBytes(width, shots);
    // The float copy of the layer, and with compression the shuffled copy
    // and zlib's bound on the deflated one.
    return compress ? chunk + EncodingBytes(chunk) : chunk;
}

// Destroying an object whose file Complete did not finish removes that file.
Hdf5SinogramFile::~Hdf5SinogramFile()
{
    Abandon();
}

bool Hdf5SinogramFile::Create(const std::string& path, const Hdf5RunInfo& info, std::string& error)
{
    // Bad sizes are refused before Abandon runs, so a file this object is still writing is left as
    // it was.
    if (info.width < 1 || info.shots < 1 || info.first_layer < 0 ||
        info.last_layer < info.first_layer) {
        error = "cannot write " + path + ": no sinogram to hold (width " +
                std::to_string(info.width) + ", shots " + std::to_string(info.shots) +
                ", layers " + std::to_string(info.first_layer) + ":" +
                std::to_string(info.last_layer) + ")";
        return false;
    }
    if (ChunkBytes(info.width, info.shots) > kMaxChunkBytes) {
        error = "cannot write " + path + ": one layer of " + std::to_string(info.width) + " x " +
                std::to_string(info.shots) + " values exceeds HDF5's 4 GiB chunk";
        return false;
    }
    // The negated test also refuses NaN, which fails every comparison.
    if (!(std::isfinite(info.arc_degrees) && info.arc_degrees > 0)) {
        error = "cannot write " + path + ": the arc must be a positive number of degrees";
        return false;
    }
    // A file this object was still writing is closed and removed before its state is replaced.
    Abandon();
    path_ = path;
    info_ = info;
    // The range is inclusive: layers 10 to 19 give 10 entries.
    const size_t layers = static_cast<size_t>(info.last_layer - info.first_layer) + 1;
    {
        std::lock_guard<std::mutex> guard(layers_);
        written_.assign(layers, 0);
        summarised_.assign(layers, 0);
        summaries_.assign(layers, {});
    }

    auto library = LockHdf5();
    // Each later failure closes what was opened, removes the file and clears path_, leaving the
    // object with no file; `error` carries the library's reason.
    const auto fail = [&](const std::string& what) {
        error = Hdf5Failure("cannot " + what + " " + path_);
        if (chunk_fd_ >= 0) {
            close(std::exchange(chunk_fd_, -1));
        }
        data_.Reset();
        file_.Reset();
        // The library may have made the file before it failed (a full disk).
        std::remove(path_.c_str());
        path_.clear();
        return false;
    };
    file_ = Hdf5Handle(H5Fcreate(path_.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    if (!file_.valid()) {
        return fail("create");
    }
    // Lets /process/sinobatch be created together with its parent /process in one call.
    Hdf5Handle make_parents(H5Pcreate(H5P_LINK_CREATE), H5Pclose);
    H5Pset_create_intermediate_group(make_parents.get(), 1);
    Hdf5Handle exchange(
        H5Gcreate2(file_.get(), "/exchange", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    Hdf5Handle process(H5Gcreate2(file_.get(), "/process/sinobatch", make_parents.get(),
                                  H5P_DEFAULT, H5P_DEFAULT),
                       H5Gclose);
    if (!exchange.valid() || !process.valid()) {
        return fail("create the groups in");
    }

    const hsize_t dims[3] = {layers, static_cast<hsize_t>(info.shots),
                             static_cast<hsize_t>(info.width)};
    // One chunk is exactly one layer of shots x width values, so WriteLayer always writes a chunk
    // whole.
    const hsize_t chunk[3] = {1, dims[1], dims[2]};
    Hdf5Handle space(H5Screate_simple(3, dims, nullptr), H5Sclose);
    Hdf5Handle create(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    bool set_up = space.valid() && create.valid() && H5Pset_chunk(create.get(), 3, chunk) >= 0 &&
                  // Every chunk is written whole: filling first would write it twice.
                  H5Pset_fill_time(create.get(), H5D_FILL_TIME_NEVER) >= 0;
    // Compressed chunks are allocated by the library as they are written; uncompressed ones are
    // allocated at creation so that FindChunks can learn their offsets now.
    if (set_up && info.compress) {
        set_up = SetShuffleDeflate(create.get());
    } else if (set_up) {
        set_up = H5Pset_alloc_time(create.get(), H5D_ALLOC_TIME_EARLY) >= 0;
    }
    if (set_up) {
        data_ = Hdf5Handle(H5Dcreate2(exchange.get(), "data", H5T_IEEE_F32LE, space.get(),
                                      H5P_DEFAULT, create.get(), H5P_DEFAULT),
                           H5Dclose);
    }
    if (!data_.valid() || !WriteStringAttribute(data_.get(), "axes", "y:theta:x")) {
        return fail("create /exchange/data in");
    }
    // Uncompressed layers are then written by offset through chunk_fd_, a second descriptor on the
    // file the library also holds open.
    if (!info.compress) {
        if (!FindChunks(file_.get(), data_.get(), layers, ChunkBytes(info.width, info.shots),
                        chunk_offsets_)) {
            return fail("place the chunks of /exchange/data in");
        }
        chunk_fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (chunk_fd_ < 0) {
            // The reason is taken before fail runs, since fail's calls may change errno, and the
            // path is copied because fail clears path_; fail's message is then replaced with the
            // system's reason.
            const std::string reason = std::strerror(errno);
            const std::string path = path_;
            fail("open for its chunks");
            error = "cannot open " + path + " for its chunks (" + reason + ")";
            return false;
        }
    }

    std::vector<double> theta(static_cast<size_t>(info.shots));
    for (int k = 0; k < info.shots; ++k) {
        // Evenly spaced over [0, arc): 4 shots over 180 degrees give 0, 45, 90 and 135.
        theta[static_cast<size_t>(k)] = k * info.arc_degrees / info.shots;
    }
    Hdf5Handle theta_set;
    // The open dataset is kept so that its units attribute can be added.
    if (!WriteHdf5Vector(exchange.get(), "theta", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE,
                         theta.size(), theta.data(), &theta_set) ||
        !WriteStringAttribute(theta_set.get(), "units", "degrees")) {
        return fail("write /exchange/theta in");
    }
    return true;
}

bool Hdf5SinogramFile::WriteLayer(int layer, const float* sinogram, std::string& error)
{
    // path_ is empty before Create and after Complete or Abandon, so no write reaches a closed
    // file.
    if (path_.empty() || layer < info_.first_layer || layer > info_.last_layer) {
        error = "layer " + std::to_string(layer) + " is not one of the layers of " +
                (path_.empty() ? std::string("the HDF5 file") : path_);
        return false;
    }
    const size_t count = static_cast<size_t>(info_.width) * static_cast<size_t>(info_.shots);
    // Uncompressed, the chunk is the caller's floats as they are, with filter mask 0; with
    // compression EncodeChunk fills `chunk` from the two local buffers, which therefore must
    // outlive the write below.
    EncodedChunk chunk{sinogram, count * sizeof(float), 0};
    std::vector<unsigned char> shuffled;
    std::vector<unsigned char> deflated;
    // Encoding runs before the library's lock is taken, so several threads compress at once.
    if (info_.compress && !EncodeChunk(sinogram, count, shuffled, deflated, chunk)) {
        error = "cannot compress layer " + std::to_string(layer) + " for " + path_;
        return false;
    }
    // Layer 12 of a file starting at layer 10 goes to chunk 2.
    const size_t index = static_cast<size_t>(layer - info_.first_layer);
    const hsize_t offset[3] = {index, 0, 0};
    // pwrite at each layer's own offset needs no lock, so uncompressed layers are written in
    // parallel.
    if (!info_.compress) {
        const int reason = WriteAt(chunk_fd_, static_cast<const unsigned char*>(chunk.bytes),
                                   chunk.size, chunk_offsets_[index]);
        if (reason != 0) {
            error = "cannot write layer " + std::to_string(layer) + " to " + path_ + " (" +
                    std::strerror(reason) + ")";
            return false;
        }
    } else {
        // H5Dwrite_chunk stores the already filtered bytes as the chunk, with filter_mask marking
        // any filter that was skipped.
        auto library = LockHdf5();
        if (H5Dwrite_chunk(data_.get(), H5P_DEFAULT, chunk.filter_mask, offset, chunk.size,
                           chunk.bytes) < 0) {
            error = Hdf5Failure("cannot write layer " + std::to_string(layer) + " to " + path_);
            return false;
        }
    }
    // Marked only after a successful write; a layer whose write failed stays unwritten and
    // Complete refuses the file.
    std::lock_guard<std::mutex> guard(layers_);
    written_[index] = 1;
    return true;
}

void Hdf5SinogramFile::SetSummary(int layer, const LayerSummaryValues& values)
{
    // Ignored before the first Create, while summaries_ is empty, and for a layer outside the
    // range; a second call for a layer replaces its values.
    if (layer < info_.first_layer || layer > info_.last_layer || summaries_.empty()) {
        return;
    }
    const size_t index = static_cast<size_t>(layer - info_.first_layer);
    std::lock_guard<std::mutex> guard(layers_);
    summaries_[index] = values;
    summarised_[index] = 1;
}

bool Hdf5SinogramFile::WriteSummaries(std::string& error)
{
    // Called by Complete with the library's lock held, after every layer has a summary; the layer
    // numbers are rebuilt from the range rather than stored.
    const size_t layers = summaries_.size();
    std::vector<int> layer(layers);
    std::vector<double> centre(layers);
    std::vector<double> ta_mean(layers);
    std::vector<double> tasd(layers);
    for (size_t i = 0; i < layers; ++i) {
        layer[i] = info_.first_layer + static_cast<int>(i);
        centre[i] = summaries_[i].centre;
        ta_mean[i] = summaries_[i].ta_mean;
        tasd[i] = summaries_[i].tasd;
    }
    Hdf5Handle group(H5Gopen2(file_.get(), "/process/sinobatch", H5P_DEFAULT), H5Gclose);
    const hid_t g = group.get();
    if (!group.valid() ||
        !WriteHdf5Vector(g, "layer", H5T_STD_I32LE, H5T_NATIVE_INT, layers, layer.data()) ||
        !WriteHdf5Vector(g, "centre", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, layers, centre.data()) ||
        !WriteHdf5Vector(g, "ta_mean", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, layers,
                         ta_mean.data()) ||
        !WriteHdf5Vector(g, "tasd", H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, layers, tasd.data())) {
        error = Hdf5Failure("cannot write the layer summaries in " + path_);
        return false;
    }
    return true;
}

bool Hdf5SinogramFile::WriteAttributes(std::string& error)
{
    Hdf5Handle group(H5Gopen2(file_.get(), "/process/sinobatch", H5P_DEFAULT), H5Gclose);
    const hid_t g = group.get();
    // The chain stops at the first attribute the library refuses.
    bool ok = group.valid() && WriteStringAttribute(g, "version", info_.version) &&
              WriteStringAttribute(g, "edition", info_.edition) &&
              WriteStringAttribute(g, "head", info_.head) &&
              WriteStringAttribute(g, "dark", info_.dark) &&
              WriteStringAttribute(g, "command_line", info_.command_line) &&
              WriteStringAttribute(g, "values", info_.values) &&
              WriteIntAttribute(g, "baseline_removed", info_.baseline_removed ? 1 : 0) &&
              WriteIntAttribute(g, "width", info_.width) &&
              WriteIntAttribute(g, "shots", info_.shots) &&
              WriteIntAttribute(g, "first_layer", info_.first_layer) &&
              WriteIntAttribute(g, "last_layer", info_.last_layer) &&
              (info_.stripe_removal.empty() ||
               WriteStringAttribute(g, "stripe_removal", info_.stripe_removal));
    // The split attributes are written only for a split run, so their absence means the run was
    // not split.
    if (ok && info_.split_count > 0) {
        ok = WriteIntAttribute(g, "split_index", info_.split_index) &&
             WriteIntAttribute(g, "split_count", info_.split_count) &&
             WriteIntAttribute(g, "range_first", info_.range_first) &&
             WriteIntAttribute(g, "range_last", info_.range_last);
    }
    // Last: a reader trusts a file that has it.
    if (!ok || !WriteIntAttribute(g, "complete", 1)) {
        error = Hdf5Failure("cannot write the attributes of /process/sinobatch in " + path_);
        return false;
    }
    return true;
}

bool Hdf5SinogramFile::Complete(std::string& error)
{
    if (path_.empty()) {
        error = "no HDF5 file is being written";
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(layers_);
        // Every layer needs both a sinogram and a summary; the first one missing names the error,
        // and the file is removed.
        for (size_t i = 0; i < written_.size(); ++i) {
            if (!written_[i] || !summarised_[i]) {
                error = "cannot complete " + path_ + ": layer " +
                        std::to_string(info_.first_layer + static_cast<int>(i)) + " has no " +
                        (written_[i] ? "summary" : "sinogram");
                Abandon();
                return false;
            }
        }
    }
    // A failed close can be the first word of a write that did not reach the disk.
    if (chunk_fd_ >= 0 && close(std::exchange(chunk_fd_, -1)) != 0) {
        // errno is still the one close set, since nothing runs in between.
        error = FileFailure("cannot write the chunks of " + path_, errno);
        Abandon();
        return false;
    }
    bool ok;
    {
        auto library = LockHdf5();
        // The summaries come before the attributes, so `complete`, the last attribute, is written
        // only once everything else is in the file.
        ok = WriteSummaries(error) && WriteAttributes(error);
        if (ok) {
            // The dataset is closed before the file, so the file's close is the last step and its
            // result decides success.
            data_.Reset();
            // The close writes what the library still buffers.
            if (!file_.Reset()) {
                error = Hdf5Failure("cannot close " + path_);
                ok = false;
            }
        }
    }
    if (!ok) {
        Abandon();
        return false;
    }
    // Clearing path_ keeps the finished file from being removed by a later Abandon or by the
    // destructor.
    path_.clear();
    return true;
}

void Hdf5SinogramFile::Abandon()
{
    // The descriptor is closed before the path check, so it is released even when no path is held.
    if (chunk_fd_ >= 0) {
        close(std::exchange(chunk_fd_, -1));
    }
    if (path_.empty()) {
        return;
    }
    {
        // The lock is held only while the library's handles close; removing the file needs no
        // lock.
        auto library = LockHdf5();
        data_.Reset();
        file_.Reset();
    }
    std::remove(path_.c_str());
    path_.clear();
}
