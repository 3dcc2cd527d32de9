// lower_bound: the least work that turns one layer of a scan into a
// sinogram, as the yardstick of the benchmark table.
//
//   lower_bound LAYER [--centre] [--hold] [--head H] [--dark NAME]
//
// Run in the scan directory, like the programs. It reads output.log, then
// opens every image the walk needs once (each I0 image once, although the
// programs read the I0 images that close one interval and open the next
// twice), reads its header, its comment and the one row with at most two
// preads, closes it, computes ln(I0 / (P - D)) per pixel with the C library's
// log and writes the rows to "lower%04d.sin" through a 1 MiB buffer.
// With --centre it also reads images total-1 and total (images 1 and 2 come
// from the walk) and runs the centre search, as sinoblock and sinolarge do.
// With --hold the rows go into one buffer of the whole sinogram, written with
// a single write at the end, as sinoblock and sinolarge must hold it: the
// difference to the streamed form is the price of that memory.
// Failures print a line and end with status 1; there is no recovery.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/rotation_centre.h"

namespace {

constexpr size_t kBlock = 4096;
constexpr size_t kOutRoom = size_t{1} << 20;

[[noreturn]] void Fail(const char* what, const char* name)
{
    std::fprintf(stderr, "lower_bound: %s %s\n", what, name);
    std::exit(1);
}

// Reads exactly n bytes at offset or ends the run.
void ReadExactly(int fd, void* buf, size_t n, off_t offset, const char* name)
{
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const ssize_t got = pread(fd, p, n, offset);
        if (got <= 0) {
            Fail("short file", name);
        }
        p += got;
        n -= static_cast<size_t>(got);
        offset += got;
    }
}

struct Reader {
    int layer;
    int width = -1;  // of the dark image; every image must match it
    alignas(64) uint8_t block[kBlock];
    uint8_t row_bytes[2 * kMaxWidth];
    std::vector<char> comment;

    // Row `layer` of the named image, as signed 16-bit pixels.
    void Read(const char* name, int16_t* row)
    {
        const int fd = open(name, O_RDONLY);
        if (fd < 0) {
            Fail("cannot open", name);
        }
        const ssize_t got = pread(fd, block, kBlock, 0);
        if (got < 64 || block[0] != 'I' || block[1] != 'M') {
            Fail("bad header in", name);
        }
        const int comment_length = static_cast<int16_t>(block[2] | (block[3] << 8));
        const int w = static_cast<int16_t>(block[4] | (block[5] << 8));
        if (comment_length < 0 || w < 0 || w > kMaxWidth || (width >= 0 && w != width)) {
            Fail("unexpected header in", name);
        }
        width = w;
        const size_t have = static_cast<size_t>(got);
        const size_t comment_end = 64 + static_cast<size_t>(comment_length);
        if (comment_end > have) {
            // A comment longer than the first block is read whole, as the job asks.
            comment.resize(comment_end - have);
            ReadExactly(fd, comment.data(), comment.size(), static_cast<off_t>(have), name);
        }
        const size_t bytes = static_cast<size_t>(w) * 2;
        const size_t at = comment_end + static_cast<size_t>(layer) * bytes;
        const uint8_t* src = block + at;
        if (at + bytes > have) {
            ReadExactly(fd, row_bytes, bytes, static_cast<off_t>(at), name);
            src = row_bytes;
        }
        close(fd);
        for (int i = 0; i < w; ++i) {
            row[i] = static_cast<int16_t>(src[2 * i] | (src[2 * i + 1] << 8));
        }
    }
};

struct Catalog {
    std::vector<int> i0;         // I0 image numbers in log order
    std::vector<float> coord;    // by log line, from 1
    int total = 0;
};

Catalog ReadLog()
{
    const int fd = open("output.log", O_RDONLY);
    if (fd < 0) {
        Fail("cannot open", "output.log");
    }
    std::vector<char> text;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        text.insert(text.end(), chunk, chunk + got);
    }
    close(fd);
    text.push_back('\0');

    Catalog cat;
    cat.coord.push_back(0.0f);
    int last = 0;
    char* p = text.data();
    while (*p) {
        char* end = std::strchr(p, '\n');
        char* next = end ? end + 1 : p + std::strlen(p);
        if (next - p < 3) {
            break;
        }
        char* q = p;
        const int number = static_cast<int>(std::strtol(q, &q, 10));
        const float first = std::strtof(q, &q);
        std::strtof(q, &q);
        const int flag = static_cast<int>(std::strtol(q, &q, 10));
        cat.coord.push_back(first);
        if (flag == 0) {
            cat.i0.push_back(number);
        }
        last = number;
        p = next;
    }
    cat.total = last + 2;
    return cat;
}

double CoordOf(const Catalog& cat, int n)
{
    return n >= 0 && n < static_cast<int>(cat.coord.size()) ? static_cast<double>(cat.coord[n])
                                                            : 0.0;
}

void BuildName(char* name, size_t room, const char* head, int number, bool wide)
{
    std::snprintf(name, room, wide ? "%s%04d.img" : "%s%03d.img", head, number);
}

int CreateSinogram(const char* name)
{
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        Fail("cannot create", name);
    }
    return fd;
}

// The sinogram's rows on their way to the file: through a 1 MiB buffer, or
// held whole (on large pages, as the programs hold it) until the end.
struct Output {
    int fd;
    size_t room;
    double* buffer;
    size_t used = 0;

    Output(int file, size_t values) : fd(file), room(values)
    {
        buffer = static_cast<double*>(std::malloc(room * sizeof(double) + 1));
        if (!buffer) {
            Fail("cannot allocate", "the output buffer");
        }
        const size_t bytes = room * sizeof(double);
        if (bytes >= (size_t{1} << 21)) {
            const uintptr_t start = reinterpret_cast<uintptr_t>(buffer) & ~uintptr_t{4095};
            const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes + 4095) & ~uintptr_t{4095};
            madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
        }
    }
    ~Output() { std::free(buffer); }

    double* Row(int n)
    {
        if (used + static_cast<size_t>(n) > room) {
            Flush();
        }
        double* row = buffer + used;
        used += static_cast<size_t>(n);
        return row;
    }
    void Flush()
    {
        const char* p = reinterpret_cast<const char*>(buffer);
        size_t bytes = used * sizeof(double);
        while (bytes > 0) {
            const ssize_t put = write(fd, p, bytes);
            if (put <= 0) {
                Fail("cannot write", "the sinogram");
            }
            p += put;
            bytes -= static_cast<size_t>(put);
        }
        used = 0;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: lower_bound LAYER [--centre] [--hold] [--head H] [--dark NAME]\n");
        return 2;
    }
    const int layer = std::atoi(argv[1]);
    bool centre = false;
    bool hold = false;
    const char* head = "q";
    const char* dark = "dark.img";
    for (int k = 2; k < argc; ++k) {
        if (std::strcmp(argv[k], "--centre") == 0) {
            centre = true;
        } else if (std::strcmp(argv[k], "--hold") == 0) {
            hold = true;
        } else if (std::strcmp(argv[k], "--head") == 0 && k + 1 < argc) {
            head = argv[++k];
        } else if (std::strcmp(argv[k], "--dark") == 0 && k + 1 < argc) {
            dark = argv[++k];
        } else {
            std::fprintf(stderr, "lower_bound: unknown argument %s\n", argv[k]);
            return 2;
        }
    }

    const Catalog cat = ReadLog();
    const bool wide = cat.total >= 1000;
    static Reader reader;
    reader.layer = layer;
    static int16_t dark_row[kMaxWidth], row_a[kMaxWidth], row_b[kMaxWidth], shot[kMaxWidth];
    static int16_t image1[kMaxWidth], image2[kMaxWidth];
    bool have1 = false, have2 = false;
    static double slope[kMaxWidth], intercept[kMaxWidth];
    reader.Read(dark, dark_row);
    const int n = reader.width;

    char name[512];
    char sino_name[32];
    std::snprintf(sino_name, sizeof sino_name, "lower%04d.sin", layer);
    size_t walk_rows = 0;
    for (size_t j = 0; j + 1 < cat.i0.size(); ++j) {
        walk_rows += static_cast<size_t>(std::max(0, cat.i0[j + 1] - cat.i0[j] - 1));
    }
    const size_t values = static_cast<size_t>(n) * (hold ? walk_rows : 1);
    // A held sinogram's file is created after the walk, as the programs do.
    Output out(hold ? -1 : CreateSinogram(sino_name), std::max(values, kOutRoom / sizeof(double)));
    // Keeps the rows of images 1 and 2 for the centre estimate.
    auto keep = [&](int number, const int16_t* row) {
        if (number == 1 || number == 2) {
            std::memcpy(number == 1 ? image1 : image2, row, sizeof(int16_t) * n);
            (number == 1 ? have1 : have2) = true;
        }
    };

    int16_t* a_row = row_a;
    int16_t* b_row = row_b;
    int rows = 0;
    for (size_t j = 0; j + 1 < cat.i0.size(); ++j) {
        const int a = cat.i0[j];
        const int b = cat.i0[j + 1];
        if (j == 0) {
            BuildName(name, sizeof name, head, a, wide);
            reader.Read(name, a_row);
            keep(a, a_row);
        }
        BuildName(name, sizeof name, head, b, wide);
        reader.Read(name, b_row);
        keep(b, b_row);
        const double ta = CoordOf(cat, a);
        const double tb = CoordOf(cat, b);
        const double dt = tb - ta;
        for (int i = 0; i < n; ++i) {
            const double va = static_cast<double>(a_row[i] - dark_row[i]);
            const double vb = static_cast<double>(b_row[i] - dark_row[i]);
            slope[i] = (vb - va) / dt;
            intercept[i] = (va * tb - vb * ta) / dt;
        }
        for (int k = a + 1; k < b; ++k) {
            BuildName(name, sizeof name, head, k, wide);
            reader.Read(name, shot);
            keep(k, shot);
            const double tk = CoordOf(cat, k);
            double* v = out.Row(n);
            for (int i = 0; i < n; ++i) {
                const double i0 = slope[i] * tk + intercept[i];
                v[i] = std::log(i0 / static_cast<double>(shot[i] - dark_row[i]));
            }
            ++rows;
        }
        int16_t* t = a_row;
        a_row = b_row;
        b_row = t;
    }
    if (hold) {
        out.fd = CreateSinogram(sino_name);
    }
    out.Flush();
    close(out.fd);

    double estimate = 0.0;
    if (centre) {
        static int16_t q1[kMaxWidth], q2[kMaxWidth];
        if (!have1) {
            BuildName(name, sizeof name, head, 1, wide);
            reader.Read(name, image1);
        }
        if (!have2) {
            BuildName(name, sizeof name, head, 2, wide);
            reader.Read(name, image2);
        }
        BuildName(name, sizeof name, head, cat.total - 1, wide);
        reader.Read(name, q1);
        BuildName(name, sizeof name, head, cat.total, wide);
        reader.Read(name, q2);
        std::vector<double> start(static_cast<size_t>(n)), end(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double d = dark_row[i];
            start[i] = std::log((image2[i] - d) / (image1[i] - d));
            end[i] = std::log((q2[i] - d) / (q1[i] - d));
        }
        estimate = SearchCentre(start.data(), end.data(), n);
    }
    std::printf("lower_bound: layer %d, width %d, %d rows, total %d, centre %f\n", layer, n, rows,
                cat.total, estimate);
    return 0;
}
