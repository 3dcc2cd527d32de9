// block_bound: the least work that turns a range of layers into sinograms,
// a block of layers at a time, as the yardstick of sinobatch.
//
//   block_bound FIRST LAST [--block-layers N] [--jobs J] [--float] [--head H] [--dark NAME]
//
// Run in the scan directory. Per block (default: the whole range at once) it
// reads the block's rows of every image of the walk (each I0 image and every
// number between two successive I0 images) with one pread per image, after
// the header and comment; computes ln(I0 / (P - D)) for every layer on J
// threads (default: every core); and writes each layer with one write, to
// "bound%04d.sin": 8-byte reals, or 4-byte floats with --float (the bytes of
// sinobatch's tiff and hdf5 outputs). No baseline, no centre, no checks
// beyond what keeps the reads inside the buffers: failures end the run.
#include <fcntl.h>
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

#include "run_state.h"
#include "scan_log.h"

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

// Rows first..first+count-1 of an image into `rows`; returns its width.
int ReadRows(const std::string& name, int first, int count, int width, std::vector<uint16_t>& rows)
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
    rows.resize(static_cast<size_t>(count) * static_cast<size_t>(w));
    const off_t at = kHeaderBytes + comment + static_cast<off_t>(first) * w * 2;
    ReadExactly(fd, rows.data(), rows.size() * 2, at, name);
    close(fd);
    return w;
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
template <typename Value>
void MakeLayer(const RunState& run, const Walk& walk, const std::vector<std::vector<uint16_t>>& images,
               const std::vector<uint16_t>& dark, int width, int row, int layer)
{
    std::vector<Value> out(static_cast<size_t>(walk.shots) * static_cast<size_t>(width));
    std::vector<double> slope(static_cast<size_t>(width));
    std::vector<double> intercept(static_cast<size_t>(width));
    const size_t offset = static_cast<size_t>(row) * static_cast<size_t>(width);
    const uint16_t* d = dark.data() + offset;
    Value* v = out.data();
    for (size_t j = 0; j + 1 < walk.i0.size(); ++j) {
        const int a = walk.i0[j];
        const int b = walk.i0[j + 1];
        const uint16_t* ra = images[static_cast<size_t>(a - walk.first_image)].data() + offset;
        const uint16_t* rb = images[static_cast<size_t>(b - walk.first_image)].data() + offset;
        const double ta = CoordOf(run, a);
        const double tb = CoordOf(run, b);
        for (int i = 0; i < width; ++i) {
            const double va = static_cast<double>(ra[i]) - d[i];
            const double vb = static_cast<double>(rb[i]) - d[i];
            slope[static_cast<size_t>(i)] = (vb - va) / (tb - ta);
            intercept[static_cast<size_t>(i)] = (va * tb - vb * ta) / (tb - ta);
        }
        for (int k = a + 1; k < b; ++k) {
            const uint16_t* p = images[static_cast<size_t>(k - walk.first_image)].data() + offset;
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
    WriteAll(fd, out.data(), out.size() * sizeof(Value), name);
    close(fd);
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

    std::vector<std::vector<uint16_t>> images(
        static_cast<size_t>(walk.last_image - walk.first_image + 1));
    std::vector<uint16_t> dark;
    char name[kNameRoom];
    for (int b0 = first; b0 <= last; b0 += block_layers) {
        const int count = std::min(block_layers, last - b0 + 1);
        const int width = ReadRows(run->dark, b0, count, 0, dark);
        for (int n = walk.first_image; n <= walk.last_image; ++n) {
            BuildImageName(*run, n, name, sizeof name);
            ReadRows(name, b0, count, width, images[static_cast<size_t>(n - walk.first_image)]);
        }
        std::atomic<int> next{0};
        std::vector<std::thread> pool;
        for (int j = 0; j < std::min(jobs, count); ++j) {
            pool.emplace_back([&] {
                for (int row = next++; row < count; row = next++) {
                    if (as_float) {
                        MakeLayer<float>(*run, walk, images, dark, width, row, b0 + row);
                    } else {
                        MakeLayer<double>(*run, walk, images, dark, width, row, b0 + row);
                    }
                }
            });
        }
        for (std::thread& t : pool) {
            t.join();
        }
    }
    std::printf("block_bound: layers %d:%d, %d shots, blocks of %d layers, %d jobs\n", first, last,
                walk.shots, block_layers, jobs);
    return 0;
}
