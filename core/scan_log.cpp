/*
 * Reads the scan log line by line into the catalog. Each data line gives an image number, two
 * reals and a flag, with flag 0 marking an I0 image and any other a shot. The first real is kept
 * per line, I0 numbers are listed in log order, and the last number read sets total and the name
 * width. The read then checks total against the edition's limits and, where the edition asks, that
 * the images between I0 images match the shot count.
 */
#include "core/scan_log.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/resources.h"

namespace {

// getline's buffer, grown as needed and freed on every return.
struct LineBuffer {
    char* data = nullptr;
    size_t room = 0;
    ~LineBuffer() { std::free(data); }
};

// Line length as a text-mode read counts it: a CR LF pair is one newline.
long TextLength(const char* line, long bytes)
{
    // A one-character line ending in CR LF counts 2, as it would with LF alone, so both end the
    // log below.
    if (bytes >= 2 && line[bytes - 2] == '\r' && line[bytes - 1] == '\n') {
        return bytes - 1;
    }
    return bytes;
}

// The line without its line end, for messages.
void StripLineEnd(char* line, long bytes)
{
    while (bytes > 0 && (line[bytes - 1] == '\n' || line[bytes - 1] == '\r')) {
        line[--bytes] = '\0';
    }
}

}  // namespace

int ReadScanLog(RunState& run)
{
    return ReadScanLogFrom(run, "output.log");
}

int ReadScanLogFrom(RunState& run, const char* path)
{
    ProjectionCatalog& cat = run.catalog;
    const Edition& ed = *run.edition;

    FileHandle log(std::fopen(path, "r"));
    if (!log) {
        std::printf("cannot open output.log \n");
        return kLogCannotOpen;
    }

    cat.nshot = 0;
    cat.NI0 = 0;
    int16_t number = 0;
    LineBuffer line;
    // k numbers the data lines from 1, matching coord's indexing from 1.
    for (int k = 1;; ++k) {
        // Lines are read whole, whatever their length.
        ssize_t got = getline(&line.data, &line.room, log.get());
        if (got < 0 && std::ferror(log.get())) {
            // Opened but unreadable, a directory for one: no log to read.
            std::printf("cannot open output.log \n");
            return kLogCannotOpen;
        }
        // At end of file got is -1, so bytes is 0 and the length test ends the loop; a blank or
        // two-byte line also ends the log there.
        long bytes = got < 0 ? 0 : static_cast<long>(got);
        char* raw = line.data;
        if (TextLength(raw, bytes) < 3) {
            break;
        }
        if (k >= ed.catalog_capacity) {
            std::fprintf(stderr,
                         "output.log line %d: more than %d data lines; %s takes at most %d\n",
                         k, ed.catalog_capacity - 1, ed.program, ed.catalog_capacity - 1);
            return kLogTooManyLines;
        }
        int image = 0;
        float first = 0.0f;
        float second = 0.0f;
        int flag = 0;
        if (std::sscanf(raw, "%d %f %f %d", &image, &first, &second, &flag) != 4) {
            StripLineEnd(raw, bytes);
            std::fprintf(stderr,
                         "output.log line %d: cannot read image number, two reals and flag "
                         "from \"%s\"\n",
                         k, raw);
            return kLogBadLine;
        }
        // The number is cut to 16 bits: 70000 becomes 4464.
        number = static_cast<int16_t>(static_cast<uint16_t>(image));
        cat.coord[k] = first;
        if (flag == 0) {
            cat.i0_list[cat.NI0++] = number;
        } else {
            cat.nshot++;
        }
    }

    // The last line read sets total: last image 998 gives total 1000, which also switches names to
    // four digits.
    cat.total = static_cast<int16_t>(static_cast<uint16_t>(number + 2));
    PrintScanCounts(cat, run.console_err);
    log.reset();
    cat.wide_names = cat.total >= 1000 ? 1 : 0;

    if (cat.total > ed.projection_limit) {
        std::fprintf(stderr, "Too many projections!");
        return kLogTooManyProjections;
    }
    if (cat.total < 2) {
        std::fprintf(stderr,
                     "output.log: the last image number is %d, so total is %d; "
                     "a scan needs a total of at least 2\n",
                     static_cast<int16_t>(cat.total - 2), cat.total);
        return kLogTotalTooSmall;
    }
    if (ed.check_walk_count) {
        long long walked = CountWalkProjections(cat);
        // A mismatch would make the walk yield a different number of rows than nshot.
        if (walked != cat.nshot) {
            std::fprintf(stderr,
                         "output.log: the images between the I0 images make %lld projections, "
                         "but the log lists %d shots\n",
                         walked, cat.nshot);
            return kLogWalkMismatch;
        }
    }
    return 0;
}

void PrintScanCounts(const ProjectionCatalog& catalog, FILE* out)
{
    std::fprintf(out, " nshot = %d, NI0 = %d, total = %d \n", catalog.nshot, catalog.NI0,
                 catalog.total);
}

double CoordOf(const RunState& run, int n)
{
    // Numbers outside the catalog read 0 instead of indexing past coord; entries inside it that no
    // line wrote keep what the record held.
    if (n < 0 || n >= run.edition->catalog_capacity) {
        return 0.0;
    }
    return static_cast<double>(run.catalog.coord[n]);
}

long long CountWalkProjections(const ProjectionCatalog& catalog)
{
    long long count = 0;
    // Each pair of neighbouring I0 images adds the numbers strictly between them: I0 images 0, 5,
    // 11 give 4 + 5 = 9; equal or falling neighbours add nothing.
    for (int j = 0; j + 1 < catalog.NI0; ++j) {
        long long a = catalog.i0_list[j];
        long long b = catalog.i0_list[j + 1];
        if (b > a + 1) {
            count += b - a - 1;
        }
    }
    return count;
}
