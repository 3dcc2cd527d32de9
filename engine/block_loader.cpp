/*
 * Reads the detector rows a block of layers needs from every image of the scan into preallocated
 * buffers, in parallel. Allocate makes the ring of buffers once. Each Start moves to the next
 * buffer, clears its per-image records and launches one read per load item on the worker threads.
 * Wait then collects the result, checks that every read a layer run will make can be served, and
 * reports the first recorded problem. Start and Wait alternate, so one buffer can be read while an
 * earlier one is still in use.
 */
#include "engine/block_loader.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/batch_text.h"
#include "core/image_row.h"

namespace {

// The block's rows from the file positioned after the header and comment:
// one read of them all, or a read per layer (its group of rows) when the
// block takes every step-th layer; rows outside the detector (before 0,
// from row_end on) are left unread.
bool ReadRows(FILE* file, const Block& block, size_t row_bytes, uint8_t* dest)
{
    // Row positions are taken from here, the offset just after header and comment where
    // ReadImageHead left the file.
    const off_t data = ftello(file);
    if (data < 0) {
        return false;
    }
    // When step equals group, the block's layers have contiguous rows and one read of block.rows()
    // rows covers them; otherwise each of the count layers gets its own read of group rows.
    const bool whole = block.step == block.group;
    const size_t rows = static_cast<size_t>(whole ? block.rows() : block.group);
    const int reads = whole ? 1 : block.count;
    for (int k = 0; k < reads; ++k) {
        // row can be negative or run past row_end, and it is clipped: group 4, row -2 and row_end
        // 100 give from 0 and to 2, so 2 rows are read and land 2 rows into that layer's slot.
        const off_t row = static_cast<off_t>(block.first) + static_cast<off_t>(k) * block.step;
        const off_t from = std::max<off_t>(row, 0);
        const off_t to = std::min<off_t>(row + static_cast<off_t>(rows), block.row_end);
        if (to <= from) {
            continue;
        }
        const size_t want = row_bytes * static_cast<size_t>(to - from);
        // Each read keeps a fixed slot of rows in dest, so clipped rows fall at the same places in
        // every image's rows.
        uint8_t* at = dest + static_cast<size_t>(k) * row_bytes * rows +
                      static_cast<size_t>(from - row) * row_bytes;
        // A failed seek or a short read returns false, and LoadImage words that as a file with too
        // few rows.
        if (fseeko(file, data + from * static_cast<off_t>(row_bytes), SEEK_SET) != 0 ||
            std::fread(at, 1, want, file) != want) {
            return false;
        }
    }
    return true;
}

// The rows of the detector the block reads, first and last.
std::string ReadRange(const Block& block)
{
    // Clipped to the detector's rows, as the reads are.
    return RangeText(std::max(block.first, 0), std::min(block.last_row(), block.row_end - 1));
}

// Reads the block's rows of one image in one read, after testing its header
// and comment as the reader does. On failure `failure` names the file.
bool LoadImage(const RunState& run, const LoadItem& item, const Block& block, int dark_width,
               uint8_t* dest, PreloadedImage& image, LoadProblem& failure)
{
    char name[kNameRoom];
    ImageName(run, item.number, name);
    // The file is named before anything can fail, so every problem names it.
    failure.file = name;
    std::string& problem = failure.text;
    FileHandle file(std::fopen(name, "rb"));
    if (!file) {
        failure.error = errno;
        problem = Printf("cannot open %s (%s)", name, std::strerror(failure.error));
        return false;
    }
    HiPic_Header header{};
    const int code = ReadImageHead(run, file.get(), name, header);
    if (code != 0) {
        problem = Printf("%s has a damaged header or comment (code %d)", name, code);
        return false;
    }
    const int width = header.width;
    // Images outside the walk (for the centre estimate) only have to fit their room; walk images
    // must match the dark width exactly, and for image 0 the message says the dark image changed
    // since the batch began.
    if (!item.walk && width > item.room) {
        problem = Printf("%s is now %d pixels wide, not %d as when the batch began", name, width,
                         item.room);
        return false;
    }
    if (item.walk && width != dark_width) {
        problem = item.number == 0
                      ? Printf("%s is now %d pixels wide, not %d as when the batch began", name,
                               width, dark_width)
                      : Printf("%s is %d pixels wide, the dark image %d", name, width, dark_width);
        return false;
    }
    // Two bytes a pixel, as ReadDarkGeometry counts rows.
    const size_t row_bytes = static_cast<size_t>(width) * 2;
    if (!ReadRows(file.get(), block, row_bytes, dest)) {
        struct stat info {};
        long long rows = 0;
        // The row count is worked out again from the file size only for the message; an fstat
        // failure or a zero width leaves it 0.
        if (fstat(fileno(file.get()), &info) == 0 && row_bytes > 0) {
            const long long data = static_cast<long long>(info.st_size) - kHeaderBytes -
                                   header.comment_length;
            rows = std::max(data, 0LL) / static_cast<long long>(row_bytes);
        }
        problem = Printf("%s holds %lld whole rows, too few for layers %s", name, rows,
                         ReadRange(block).c_str());
        return false;
    }
    // The image is filled in only on success, so a failed item leaves its entry null, which
    // StoreServesRuns catches.
    image.width = header.width;
    image.rows = dest;
    return true;
}

// Every read a layer run makes must be served by the store: one it could not
// serve would end the whole process from inside a thread.
bool StoreServesRuns(const RunState& run, const RowStore& store, int dark_width)
{
    auto loaded = [&](int n) {
        // An image is served when its number lies inside the store and its rows were read.
        return n >= 0 && n < store.image_count && store.images[n].rows != nullptr;
    };
    auto walk_ready = [&](int n) { return loaded(n) && store.images[n].width == dark_width; };
    bool ready = walk_ready(0);
    // The dark image and every walk image must be loaded at the dark width, and any walk number
    // below 1 fails; centre images, when the edition estimates the centre, need only be loaded.
    ForEachWalkImage(run.catalog, [&](int n) { ready = ready && n >= 1 && walk_ready(n); });
    if (EstimatesCentre(*run.edition)) {
        for (int n : CentreImages(run)) {
            ready = ready && n >= 1 && loaded(n);
        }
    }
    return ready;
}

}  // namespace

BlockLoader::BlockLoader(const RunState& run, const LoadList& list, int dark_width, int threads,
                         Progress& progress)
    : run_(run), list_(list), dark_width_(dark_width), threads_(threads), progress_(progress)
{
}

BlockLoader::~BlockLoader() = default;

bool BlockLoader::Allocate(int buffers, int block_layers, size_t& bytes)
{
    // The size is rounded up to whole huge pages because aligned_alloc needs a size that is a
    // multiple of the alignment; a block needing 1.5 pages gets 2.
    bytes = (static_cast<size_t>(list_.layer_bytes) * static_cast<size_t>(block_layers) +
             kHugePage - 1) / kHugePage * kHugePage;
    buffers_.resize(static_cast<size_t>(buffers));
    for (BlockRows& rows : buffers_) {
        rows.arena.reset(static_cast<uint8_t*>(std::aligned_alloc(kHugePage, bytes)));
        if (!rows.arena) {
            return false;
        }
        madvise(rows.arena.get(), bytes, MADV_HUGEPAGE);  // a hint: refused, it costs nothing
        // images is indexed by image number, problems by load item.
        rows.images.assign(static_cast<size_t>(list_.image_count), PreloadedImage{0, nullptr});
        rows.problems.assign(list_.items.size(), LoadProblem{});
    }
    current_ = buffers - 1;  // the first read goes to buffer 0
    return true;
}

void BlockLoader::Start(const Block& block)
{
    work_.reset();  // a read not waited for ends first
    // Moves to the next buffer in the ring: with 2 buffers, the blocks go to 0, 1, 0 and so on.
    current_ = (current_ + 1) % static_cast<int>(buffers_.size());
    BlockRows& rows = buffers_[static_cast<size_t>(current_)];
    std::fill(rows.images.begin(), rows.images.end(), PreloadedImage{0, nullptr});
    std::fill(rows.problems.begin(), rows.problems.end(), LoadProblem{});
    // The store points into this buffer's images vector, whose size was fixed in Allocate.
    rows.store = RowStore{block.first, block.count, list_.image_count, rows.images.data(),
                          block.step, block.group};
    block_ = block;
    start_ = Clock::now();
    // The end time starts at the start time, so seconds() is 0 until a read finishes.
    end_ticks_.store(start_.time_since_epoch().count());
    bytes_.store(0);
    // Every image of the block, each in one read, on all jobs: the reads
    // need no working storage beyond the block's.
    work_ = std::make_unique<SharedWork>(threads_, static_cast<int>(list_.items.size()),
                                         [this](int i, int) { return ReadItem(i); });
}

// Runs on the worker threads: each index writes only its own image entry, problem slot and stretch
// of the arena; bytes_ and end_ticks_ are atomics.
bool BlockLoader::ReadItem(int index)
{
    BlockRows& rows = buffers_[static_cast<size_t>(current_)];
    const LoadItem& item = list_.items[static_cast<size_t>(index)];
    // Scaling the item's offset by the block's rows gives its place in the arena, which Allocate
    // sized from layer_bytes times the block's layers.
    uint8_t* dest = rows.arena.get() + item.offset * block_.rows();
    PreloadedImage& image = rows.images[static_cast<size_t>(item.number)];
    if (!LoadImage(run_, item, block_, dark_width_, dest, image,
                   rows.problems[static_cast<size_t>(index)])) {
        return false;
    }
    const long long bytes = static_cast<long long>(image.width) * 2 * block_.rows();
    bytes_ += bytes;
    progress_.bytes_read += bytes;
    progress_.images_read += 1;
    const long long now = Clock::now().time_since_epoch().count();
    // Raises end_ticks_ only, and never lowers it: a failed exchange reloads seen, and the loop
    // ends once the stored time is at least now.
    long long seen = end_ticks_.load();
    while (now > seen && !end_ticks_.compare_exchange_weak(seen, now)) {
    }
    return true;
}

bool BlockLoader::Wait(const WaitTick& tick, std::string& problem)
{
    LoadProblem failure;
    // This overload keeps only the problem's text.
    const bool done = Wait(tick, failure);
    problem = failure.text;
    return done;
}

bool BlockLoader::Wait(const WaitTick& tick, LoadProblem& problem)
{
    const bool loaded = work_->Wait(tick);
    // The work is dropped after the wait, so a later Start does not wait on it again.
    work_.reset();
    const BlockRows& rows = buffers_[static_cast<size_t>(current_)];
    // Even when every read succeeded, the store is checked, so that no layer run asks for an image
    // it lacks and ends the process from inside a thread.
    if (loaded && StoreServesRuns(run_, rows.store, dark_width_)) {
        return true;
    }
    problem = LoadProblem{};
    // The problem reported is the first in load-list order, not the first to happen.
    for (const LoadProblem& p : rows.problems) {
        if (!p.text.empty()) {
            problem = p;
            break;
        }
    }
    if (problem.text.empty() && loaded) {
        // All reads succeeded, yet the store cannot serve the layer runs.
        problem.text = "an image was not read";
    }
    return false;
}

double BlockLoader::seconds() const
{
    // end_ticks_ holds a count of the clock's ticks; it is rebuilt into a time point here.
    const Clock::time_point end{Clock::duration(end_ticks_.load())};
    return std::chrono::duration<double>(end - start_).count();
}
