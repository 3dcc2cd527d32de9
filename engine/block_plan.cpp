#include "engine/block_plan.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/flat_field.h"
#include "core/image_row.h"
#include "core/resources.h"

bool EstimatesCentre(const Edition& ed)
{
    return ed.centre != CentreSource::kHalfWidth;
}

std::vector<int> CentreImages(const RunState& run)
{
    const int total = run.catalog.total;
    return {1, 2, total - 1, total};
}

void ImageName(const RunState& run, int number, char* name)
{
    if (number == 0) {
        std::snprintf(name, kNameRoom, "%s", run.dark);
    } else {
        BuildImageName(run, number, name, kNameRoom);
    }
}

namespace {

// The width in the header of an image read by the centre estimate alone,
// which need not match the dark image. Only the width is looked at here: the
// header is tested, and any fault reported, when the image is loaded; an
// image that cannot be read gets the room of the widest row until then.
int CentreImageWidth(const RunState& run, int number)
{
    char name[kNameRoom];
    ImageName(run, number, name);
    FileHandle file(std::fopen(name, "rb"));
    uint8_t raw[kHeaderBytes];
    if (!file || std::fread(raw, 1, kHeaderBytes, file.get()) != kHeaderBytes) {
        return kMaxWidth;
    }
    const int width = static_cast<int16_t>(static_cast<uint16_t>(raw[4] | (raw[5] << 8)));
    return width >= 0 && width <= kMaxWidth ? width : kMaxWidth;
}

}  // namespace

LoadList BuildLoadList(const RunState& run, int dark_width)
{
    LoadList list;
    const ProjectionCatalog& cat = run.catalog;
    enum : uint8_t { kNone, kWalk, kCentre };
    int highest = std::max<int>(cat.total, 0);
    ForEachWalkImage(cat, [&](int n) {
        highest = std::max(highest, n);
        if (n < 1 && list.bad_number == 0) {
            list.bad_number = n == 0 ? -1 : n;
        }
    });
    std::vector<uint8_t> role(static_cast<size_t>(highest) + 1, kNone);
    ForEachWalkImage(cat, [&](int n) {
        if (n >= 1) {
            role[static_cast<size_t>(n)] = kWalk;
        }
    });
    if (EstimatesCentre(*run.edition)) {
        for (int n : CentreImages(run)) {
            if (n >= 1 && role[static_cast<size_t>(n)] == kNone) {
                role[static_cast<size_t>(n)] = kCentre;
            }
        }
    }
    list.image_count = highest + 1;
    auto add = [&](int number, bool walk) {
        // An image that only the centre estimate reads may have any width.
        const int room = walk ? dark_width : CentreImageWidth(run, number);
        list.items.push_back({number, walk, room, list.layer_bytes});
        list.layer_bytes += 2LL * room;
    };
    add(0, true);
    for (int n = 1; n <= highest; ++n) {
        if (role[static_cast<size_t>(n)] != kNone) {
            add(n, role[static_cast<size_t>(n)] == kWalk);
        }
    }
    return list;
}

BatchSizes SizesOf(const RunState& run, const LoadList& list, int dark_width)
{
    const Edition& ed = *run.edition;
    const long long n = dark_width;
    const long long nshot = std::max(run.catalog.nshot, 0);
    long long job = static_cast<long long>(sizeof(RunState)) + static_cast<long long>(sizeof(FlatPair));
    if (ed.stream_rows) {
        job += n * 8;
    } else {
        // Sinogram, black-row flags, good-row sum, and the centre estimate's
        // four rows and two profiles.
        job += nshot * n * 8 + nshot * 4 + n * 8 + 4LL * kMaxWidth * 2 + 2 * n * 8;
    }
    // The texts a layer prints, collected until the block ends: at most a
    // warning per row, plus the statistics.
    job += nshot * (static_cast<long long>(std::strlen(run.head)) + 40) + 1024;
    // The job's thread and the loader's thread that reads for it.
    job += 2 * kThreadBytes;
    BatchSizes sizes;
    sizes.layer_bytes = list.layer_bytes;
    sizes.job_bytes = job;
    // A block's storage is whole huge pages, with a table of every image and
    // of what went wrong reading each.
    sizes.buffer_bytes = static_cast<long long>(kHugePage) +
                         static_cast<long long>(list.image_count) * sizeof(PreloadedImage) +
                         static_cast<long long>(list.items.size()) * sizeof(std::string);
    sizes.fixed_bytes = kProgramBytes + static_cast<long long>(sizeof(RunState)) +
                        static_cast<long long>(list.items.size()) * sizeof(LoadItem);
    return sizes;
}

long long ResidentBytes()
{
    FileHandle statm(std::fopen("/proc/self/statm", "r"));
    long long size_pages = 0;
    long long resident_pages = 0;
    if (!statm || std::fscanf(statm.get(), "%lld %lld", &size_pages, &resident_pages) != 2) {
        return 0;
    }
    return resident_pages * sysconf(_SC_PAGE_SIZE);
}

BatchSizes MeasureBatch(const RunState& run, int dark_width)
{
    return SizesOf(run, BuildLoadList(run, dark_width), dark_width);
}

namespace {

// The plan with `buffers` blocks held at once.
bool PlanWith(const BatchSizes& sizes, long long memory, int jobs, int layer_count, int buffers,
              BlockPlan& plan)
{
    for (int j = std::min(jobs, layer_count); j >= 1; --j) {
        const long long rest =
            (memory - sizes.fixed_bytes - j * sizes.job_bytes) / buffers - sizes.buffer_bytes;
        if (rest < sizes.layer_bytes || rest <= 0) {
            continue;
        }
        const long long fit = sizes.layer_bytes > 0 ? rest / sizes.layer_bytes : layer_count;
        // Fewer jobs with larger blocks beat jobs that wait for a layer.
        if (fit < j && fit < layer_count && j > 1) {
            continue;
        }
        const int widest = static_cast<int>(std::min<long long>(fit, layer_count));
        plan.blocks = (layer_count + widest - 1) / widest;
        plan.block_layers = (layer_count + plan.blocks - 1) / plan.blocks;
        plan.jobs = std::min(j, plan.block_layers);
        plan.buffers = buffers;
        return true;
    }
    return false;
}

}  // namespace

bool PlanBlocks(const BatchSizes& sizes, long long memory, int jobs, int layer_count,
                BlockPlan& plan, bool read_ahead)
{
    if (layer_count < 1 || jobs < 1 || !PlanWith(sizes, memory, jobs, layer_count, 1, plan)) {
        return false;
    }
    // Halved blocks mean twice the passes over the images, each opening every
    // one of them: worth it only while each job still gets a few layers of a
    // block.
    constexpr int kAheadLayersPerJob = 4;
    BlockPlan overlapped{};
    if (read_ahead && plan.blocks > 1 && PlanWith(sizes, memory, jobs, layer_count, 2, overlapped) &&
        overlapped.jobs == plan.jobs &&
        overlapped.block_layers >= kAheadLayersPerJob * overlapped.jobs) {
        plan = overlapped;
    }
    return true;
}

Block RowsOf(const Block& layers, int bin, int around, long long detector_rows)
{
    if (around <= 0) {
        return Block{layers.first * bin, layers.count, layers.step * bin, bin};
    }
    const int row_end = static_cast<int>(std::min<long long>(detector_rows, INT_MAX));
    const int first = layers.first * bin - around;
    if (layers.step * bin <= bin + 2 * around) {
        const int last = layers.last() * bin + bin - 1 + around;
        return Block{first, last - first + 1, 1, 1, row_end};
    }
    return Block{first, layers.count, layers.step * bin, bin + 2 * around, row_end};
}

BlockRowShape RowShape(int step, int bin, int around)
{
    const int rows_around = std::max(around, 0);
    if (step <= 1) {
        return {bin, 2 * rows_around};
    }
    // Rows around that touch are read as one run, never more than this.
    return {bin + 2 * rows_around, 0};
}

Block BlockOf(const BlockPlan& plan, int first, int last, int index, int step)
{
    const int layers = (last - first) / step + 1;
    Block block{first + index * plan.block_layers * step, 0, step};
    block.count = std::min(plan.block_layers, layers - index * plan.block_layers);
    return block;
}
