/*
 * Fills one arena with a block's rows of every image and exposes them to the layer runs as a
 * RowStore. Allocate sizes the arena once, for the largest block. Load runs once per block: it
 * reads each image in parallel into its own slice and records where it landed. Load then checks
 * that every image a layer run will ask for is present with the expected width.
 */
#include "block_loader.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch_text.h"
#include "image_row.h"

namespace {

// Reads the block's rows of one image in one read, after testing its header
// and comment as the reader does. On failure `problem` names the file.
bool LoadImage(const RunState& run, const LoadItem& item, const Block& block, int dark_width,
               uint8_t* dest, PreloadedImage& image, std::string& problem)
{
    char name[kNameRoom];
    ImageName(run, item.number, name);
    FileHandle file(std::fopen(name, "rb"));
    if (!file) {
        problem = Printf("cannot open %s (%s)", name, std::strerror(errno));
        return false;
    }
    HiPic_Header header{};
    const int code = ReadImageHead(run, file.get(), name, header);
    if (code != 0) {
        problem = Printf("%s has a damaged header or comment (code %d)", name, code);
        return false;
    }
    const int width = header.width;
    // An image read only for the centre estimate may be narrower than the room kept for it, never
    // wider. Walked images, the dark one included, must match the dark width exactly.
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
    const size_t row_bytes = static_cast<size_t>(width) * 2;
    const size_t want = row_bytes * static_cast<size_t>(block.count);
    // The header read leaves the file at the first data row, so the skip is relative. With
    // block.first 10 and a width of 2048, row_bytes is 4096 and the skip is 40960 bytes.
    const off_t skip = static_cast<off_t>(block.first) * static_cast<off_t>(row_bytes);
    if (fseeko(file.get(), skip, SEEK_CUR) != 0 || std::fread(dest, 1, want, file.get()) != want) {
        struct stat info {};
        long long rows = 0;
        if (fstat(fileno(file.get()), &info) == 0 && row_bytes > 0) {
            // On a short read, the message counts the whole rows that follow the header and
            // comment, so it shows how far the file falls short.
            const long long data = static_cast<long long>(info.st_size) - kHeaderBytes -
                                   header.comment_length;
            rows = std::max(data, 0LL) / static_cast<long long>(row_bytes);
        }
        problem = Printf("%s holds %lld whole rows, too few for layers %s", name, rows,
                         RangeText(block.first, block.last()).c_str());
        return false;
    }
    image.width = header.width;
    image.rows = dest;
    return true;
}

// Every read a layer run makes must be served by the store: one it could not
// serve would end the whole process from inside a thread.
bool StoreServesRuns(const RunState& run, const RowStore& store, int dark_width)
{
    auto loaded = [&](int n) {
        // Only images whose rows Load set count as loaded; an index outside the store never does.
        return n >= 0 && n < store.image_count && store.images[n].rows != nullptr;
    };
    auto walk_ready = [&](int n) { return loaded(n) && store.images[n].width == dark_width; };
    bool ready = walk_ready(0);
    // The dark image and every walked image must be loaded at the dark width, and walked image
    // numbers must be at least 1.
    ForEachWalkImage(run.catalog, [&](int n) { ready = ready && n >= 1 && walk_ready(n); });
    if (EstimatesCentre(*run.edition)) {
        for (int n : CentreImages(run)) {
            ready = ready && n >= 1 && loaded(n);
        }
    }
    return ready;
}

}  // namespace

bool BlockRows::Allocate(const LoadList& list, int block_layers, size_t& bytes)
{
    // The size is rounded up to a whole number of huge pages, as aligned_alloc needs a size that
    // is a multiple of its alignment.
    bytes = (static_cast<size_t>(list.layer_bytes) * static_cast<size_t>(block_layers) +
             kHugePage - 1) / kHugePage * kHugePage;
    arena_.reset(static_cast<uint8_t*>(std::aligned_alloc(kHugePage, bytes)));
    if (!arena_) {
        return false;
    }
    madvise(arena_.get(), bytes, MADV_HUGEPAGE);  // a hint: refused, it costs nothing
    images_.assign(static_cast<size_t>(list.image_count), PreloadedImage{0, nullptr});
    return true;
}

bool BlockRows::Load(const RunState& run, const LoadList& list, int dark_width, const Block& block,
                     int threads, Progress& progress, const WaitTick& tick, std::string& problem)
{
    // Clearing first keeps an earlier block's pointers from standing in for an image this block
    // failed to read.
    std::fill(images_.begin(), images_.end(), PreloadedImage{0, nullptr});
    const int items = static_cast<int>(list.items.size());
    std::vector<std::string> problems(static_cast<size_t>(items));
    // Every image of the block, each in one read, on all jobs: the reads
    // need no working storage beyond the block's.
    const bool loaded = RunShared(
        threads, items,
        [&](int i, int) {
            const LoadItem& item = list.items[static_cast<size_t>(i)];
            // item.offset is a per-layer offset. Multiplying it by block.count gives each image a
            // slice holding its rows for all of the block's layers.
            uint8_t* dest = arena_.get() + item.offset * block.count;
            PreloadedImage& image = images_[static_cast<size_t>(item.number)];
            if (!LoadImage(run, item, block, dark_width, dest, image,
                           problems[static_cast<size_t>(i)])) {
                return false;
            }
            progress.bytes_read += static_cast<long long>(image.width) * 2 * block.count;
            progress.images_read += 1;
            return true;
        },
        tick);
    // The store is set even on failure; callers use store() only after Load returned true.
    store_ = RowStore{block.first, block.count, list.image_count, images_.data()};
    if (loaded && StoreServesRuns(run, store_, dark_width)) {
        return true;
    }
    problem = "an image was not read";
    // The first problem in item order is reported. The generic text remains when every read
    // succeeded but the store check failed.
    for (const std::string& p : problems) {
        if (!p.empty()) {
            problem = p;
            break;
        }
    }
    return false;
}
