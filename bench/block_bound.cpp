// block_bound: the least work that turns a range of layers into sinograms,
// a block of layers at a time, as the yardstick of sinobatch.
//
//   block_bound FIRST LAST [--block-layers N] [--jobs J] [--float] [--head H] [--dark NAME]
//
// Run in the scan directory. Per block (default: the whole range at once) it
// reads the block's rows of every image of the walk (each I0 image and every
// number between two successive I0 images) with one pread per image, after
// the header and comment, on J threads (default: every core); computes
// ln(I0 / (P - D)) for every layer on the J threads, each into its one
// buffer of a layer; and writes each layer with one write, to
// "bound%04d.sin": 8-byte reals, or 4-byte floats with --float (the bytes of
// sinobatch's tiff and hdf5 outputs). No baseline, no centre, no checks
// beyond what keeps the reads inside the buffers: failures end the run.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/run_state.h"
#include "core/scan_log.h"

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "block_bound: %s\n", what.c_str());
    std::exit(1);
}

void ReadExactly(int fd, void* buffer, size_t bytes, off_t offset, const std::string& name)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (bytes > 0) {
        const ssize_t got = pread(fd, p, bytes, offset);
        if (got <= 0) {
            Fail("short file " + name);
        }
        p += got;
        bytes -= static_cast<size_t>(got);
        offset += got;
    }
}

// Rows first..first+count-1 of an image into `rows` (room for count rows of
// `width`, or of the image's own width when `width` is 0); returns its width.
int ReadRows(const std::string& name, int first, int count, int width, uint16_t* rows)
{
    const int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0) {
        Fail("cannot open " + name);
    }
    uint8_t header[kHeaderBytes];
    ReadExactly(fd, header, sizeof header, 0, name);
    const int comment = static_cast<int16_t>(header[2] | (header[3] << 8));
    const int w = static_cast<int16_t>(header[4] | (header[5] << 8));
    if (header[0] != 'I' || header[1] != 'M' || comment < 0 || w < 1 || w > kMaxWidth ||
        (width > 0 && w != width)) {
        Fail("unexpected header in " + name);
    }
    if (rows != nullptr) {
        const off_t at = kHeaderBytes + comment + static_cast<off_t>(first) * w * 2;
        ReadExactly(fd, rows, static_cast<size_t>(count) * static_cast<size_t>(w) * 2, at, name);
    }
    close(fd);
    return w;
}

// Storage as sinobatch holds it, so that the bound pays no page faults the
// program does not and saves none it pays: the block's rows on large pages;
// each job's layer on small ones, kept from layer to layer.
template <typename T>
T* Pages(size_t count, bool large)
{
    constexpr size_t kHuge = size_t{2} << 20;
    const size_t bytes = (count * sizeof(T) + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, bytes);
    if (p == nullptr) {
        Fail("cannot allocate " + std::to_string(bytes) + " bytes");
    }
    if (large) {
        madvise(p, bytes, MADV_HUGEPAGE);
    }
    return static_cast<T*>(p);
}

struct Walk {
    std::vector<int> i0;  // I0 image numbers in log order
    int first_image = 0;  // every image from the first I0 to the last is read
    int last_image = 0;
    int shots = 0;
};

void WriteAll(int fd, const void* data, size_t bytes, const std::string& name)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t put = write(fd, p, bytes);
        if (put <= 0) {
            Fail("cannot write " + name);
        }
        p += put;
        bytes -= static_cast<size_t>(put);
    }
}

// One layer of the block: every shot's row, written with one write.
// The block's rows: image n's `count` rows start at rows + (n - first_image) * count * width.
struct BlockRows {
    const uint16_t* rows;
    const uint16_t* dark;
    int count;
    int width;
    const uint16_t* Row(const Walk& walk, int image, int row) const
    {
        const size_t per_image = static_cast<size_t>(count) * static_cast<size_t>(width);
        return rows + static_cast<size_t>(image - walk.first_image) * per_image +
               static_cast<size_t>(row) * static_cast<size_t>(width);
    }
};

template <typename Value>
void MakeLayer(const RunState& run, const Walk& walk, const BlockRows& block, int row, int layer,
               Value* out)
{
    const int width = block.width;
    std::vector<double> slope(static_cast<size_t>(width));
    std::vector<double> intercept(static_cast<size_t>(width));
    const uint16_t* d = block.dark + static_cast<size_t>(row) * static_cast<size_t>(width);
    Value* v = out;
    for (size_t j = 0; j + 1 < walk.i0.size(); ++j) {
        const int a = walk.i0[j];
        const int b = walk.i0[j + 1];
        const uint16_t* ra = block.Row(walk, a, row);
        const uint16_t* rb = block.Row(walk, b, row);
        const double ta = CoordOf(run, a);
        const double tb = CoordOf(run, b);
        for (int i = 0; i < width; ++i) {
            const double va = static_cast<double>(ra[i]) - d[i];
            const double vb = static_cast<double>(rb[i]) - d[i];
            slope[static_cast<size_t>(i)] = (vb - va) / (tb - ta);
            intercept[static_cast<size_t>(i)] = (va * tb - vb * ta) / (tb - ta);
        }
        for (int k = a + 1; k < b; ++k) {
            const uint16_t* p = block.Row(walk, k, row);
            const double tk = CoordOf(run, k);
            for (int i = 0; i < width; ++i) {
                const double i0 = slope[static_cast<size_t>(i)] * tk + intercept[static_cast<size_t>(i)];
                *v++ = static_cast<Value>(std::log(i0 / (static_cast<double>(p[i]) - d[i])));
            }
        }
    }
    char name[32];
    std::snprintf(name, sizeof name, "bound%04d.sin", layer);
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        Fail(std::string("cannot create ") + name);
    }
    WriteAll(fd, out, static_cast<size_t>(v - out) * sizeof(Value), name);
    close(fd);
}

// Runs work(i, job) for i = 0 .. count - 1 on `jobs` threads, each taking the next.
template <typename Work>
void OnJobs(int jobs, int count, Work work)
{
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int j = 0; j < std::min(jobs, count); ++j) {
        pool.emplace_back([&, j] {
            for (int i = next++; i < count; i = next++) {
                work(i, j);
            }
        });
    }
    for (std::thread& t : pool) {
        t.join();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: block_bound FIRST LAST [--block-layers N] [--jobs J] "
                             "[--float] [--head H] [--dark NAME]\n");
        return 2;
    }
    const int first = std::atoi(argv[1]);
    const int last = std::atoi(argv[2]);
    int block_layers = last - first + 1;
    int jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool as_float = false;
    auto run = std::make_unique<RunState>();
    InitRunState(*run, EditionId::kBlock);
    for (int k = 3; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--float") {
            as_float = true;
        } else if (arg == "--block-layers" && k + 1 < argc) {
            block_layers = std::max(1, std::atoi(argv[++k]));
        } else if (arg == "--jobs" && k + 1 < argc) {
            jobs = std::max(1, std::atoi(argv[++k]));
        } else if (arg == "--head" && k + 1 < argc) {
            std::snprintf(run->head, sizeof run->head, "%s", argv[++k]);
        } else if (arg == "--dark" && k + 1 < argc) {
            std::snprintf(run->dark, sizeof run->dark, "%s", argv[++k]);
        } else {
            Fail("unknown argument " + arg);
        }
    }
    if (first < 0 || last < first) {
        Fail("bad layer range");
    }
    if (ReadScanLog(*run) != 0) {
        Fail("cannot read output.log");
    }
    Walk walk;
    walk.i0.assign(run->catalog.i0_list, run->catalog.i0_list + run->catalog.NI0);
    if (walk.i0.size() < 2) {
        Fail("fewer than two I0 images");
    }
    walk.first_image = walk.i0.front();
    walk.last_image = walk.i0.back();
    walk.shots = static_cast<int>(CountWalkProjections(run->catalog));

    const int width = ReadRows(run->dark, 0, 0, 0, nullptr);
    const int image_count = walk.last_image - walk.first_image + 1;
    const size_t block_values = static_cast<size_t>(block_layers) * static_cast<size_t>(width);
    uint16_t* rows = Pages<uint16_t>(static_cast<size_t>(image_count) * block_values, true);
    std::vector<uint16_t> dark(block_values);
    const size_t layer_values = static_cast<size_t>(walk.shots) * static_cast<size_t>(width);
    const int workers = std::min(jobs, block_layers);
    std::vector<void*> outputs;
    for (int j = 0; j < workers; ++j) {
        outputs.push_back(as_float ? static_cast<void*>(Pages<float>(layer_values, false))
                                   : static_cast<void*>(Pages<double>(layer_values, false)));
    }
    for (int b0 = first; b0 <= last; b0 += block_layers) {
        const int count = std::min(block_layers, last - b0 + 1);
        ReadRows(run->dark, b0, count, width, dark.data());
        const BlockRows block{rows, dark.data(), count, width};
        OnJobs(jobs, image_count, [&](int i, int) {
            char name[kNameRoom];
            BuildImageName(*run, walk.first_image + i, name, sizeof name);
            ReadRows(name, b0, count, width,
                     rows + static_cast<size_t>(i) * static_cast<size_t>(count) * width);
        });
        OnJobs(workers, count, [&](int row, int worker) {
            if (as_float) {
                MakeLayer(*run, walk, block, row, b0 + row, static_cast<float*>(outputs[worker]));
            } else {
                MakeLayer(*run, walk, block, row, b0 + row, static_cast<double*>(outputs[worker]));
            }
        });
    }
    for (void* output : outputs) {
        std::free(output);
    }
    std::free(rows);
    std::printf("block_bound: layers %d:%d, %d shots, blocks of %d layers, %d jobs\n", first, last,
                walk.shots, block_layers, jobs);
    return 0;
}
