/*
 * Makes a range of layer sinograms in blocks: for each block, every image the per-layer runs need
 * is read once, in one read per image, into a shared arena, and the block's layers are then
 * computed in parallel from that read-ahead store. RunLayerBatch reads the scan log and the dark
 * image, builds the load list of images and their byte offsets, sizes the working storage, and
 * lets PlanBlocks choose the block length and job count within the memory limit. For each block,
 * RunShared runs LoadImage over the items, and StoreServesRuns checks that every read a layer
 * makes will hit the store. RunShared then runs RunLayer on per-worker copies of the scan state,
 * each printing into its own memory stream. Outcomes are handled on the calling thread in layer
 * order, which writes warnings to the log, while Progress reports on standard error; no block
 * starts after one that failed.
 */
#include "layer_batch.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "flat_field.h"
#include "image_row.h"
#include "resources.h"
#include "run_summary.h"
#include "scan_log.h"
#include "store_projection.h"

namespace {

using Clock = std::chrono::steady_clock;

// Outputs are written under this suffix and renamed when complete, so that a
// final name never holds a half-written file.
constexpr const char* kPartSuffix = ".part";

// What the program takes besides its working storage (code, libraries,
// stacks, stdio buffers), counted so that --memory bounds the whole process.
constexpr long long kProgramBytes = 4LL << 20;

// The rows of a block lie in huge pages where the system grants them: a
// fault per 4 KiB page costs more than reading the rows into it.
constexpr size_t kHugePage = 2u << 20;

// The start of every black-row warning a layer run prints.
constexpr const char* kBlackWarning = "Warning \t";

// Uses the steady clock, so changes to the wall clock do not disturb the rates or the time-left
// estimates.
double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats into a fixed 1024-byte buffer; vsnprintf cuts any longer result to 1023 characters.
std::string Printf(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

std::string RangeText(int first, int last)
{
    return Printf("%d:%d", first, last);
}

// Sizes in the binary units that --memory takes.
std::string SizeText(long long bytes)
{
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Divides by 1024 until the value is below 1024 or the unit is TiB: 1536 gives "1.5 KiB" and 3
    // << 30 gives "3.0 GiB", while anything under 1024 stays an exact count such as "512 bytes".
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return unit == 0 ? Printf("%lld bytes", bytes) : Printf("%.1f %s", value, units[unit]);
}

constexpr double kMiB = 1024.0 * 1024.0;

// ---------------------------------------------------------------------------
// The images a layer run reads.

// One image file read for every block: the dark image (number 0), an image
// of the walk, or one that only the centre estimate reads.
struct LoadItem {
    // The image number as the catalog counts it; 0 stands for the dark image.
    int number;
    bool walk;            // its rows must be as wide as the dark image's
    int room;             // pixels per row reserved in the block's storage
    long long offset;     // bytes per layer of the items before it
};

// Built once per batch and only read afterwards, including by every loading thread at once.
struct LoadList {
    std::vector<LoadItem> items;  // the dark image first, then by number
    int image_count = 0;          // entries of the store: highest number + 1
    int bad_number = 0;           // a walk image below 1, which the store cannot hold
    long long layer_bytes = 0;
};

// Calls visit(number) for every image of the walk, in the walk's order:
// both I0 images of each interval, then the shots between them.
template <typename Visit>
void ForEachWalkImage(const ProjectionCatalog& cat, Visit visit)
{
    // With i0_list {10, 20, 30} this visits 10, 20, 11…19, then 20, 30, 21…29, so an I0 image
    // shared by two intervals is visited twice. A list with fewer than two entries visits nothing.
    for (int j = 0; j + 1 < cat.NI0; ++j) {
        const int a = cat.i0_list[j];
        const int b = cat.i0_list[j + 1];
        visit(a);
        visit(b);
        for (int k = a + 1; k < b; ++k) {
            visit(k);
        }
    }
}

// Any centre source other than half the width reads images for the estimate, so those images must
// also be in the store.
bool EstimatesCentre(const Edition& ed)
{
    return ed.centre != CentreSource::kHalfWidth;
}

// The images the centre estimate reads, as EstimateRotationCentre does.
std::vector<int> CentreImages(const RunState& run)
{
    const int total = run.catalog.total;
    return {1, 2, total - 1, total};
}

void ImageName(const RunState& run, int number, char* name)
{
    // Number 0 stands for the dark file given to the run; every other number gets its name from
    // BuildImageName.
    if (number == 0) {
        std::snprintf(name, kNameRoom, "%s", run.dark);
    } else {
        BuildImageName(run, number, name, kNameRoom);
    }
}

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
    // A missing or short file falls back to the full row room, so planning can go on and LoadImage
    // reports the fault later.
    if (!file || std::fread(raw, 1, kHeaderBytes, file.get()) != kHeaderBytes) {
        return kMaxWidth;
    }
    // Bytes 4 and 5 hold the width, little-endian, read as signed 16-bit; a negative or oversized
    // value also falls back to kMaxWidth.
    const int width = static_cast<int16_t>(static_cast<uint16_t>(raw[4] | (raw[5] << 8)));
    return width >= 0 && width <= kMaxWidth ? width : kMaxWidth;
}

LoadList BuildLoadList(const RunState& run, int dark_width)
{
    LoadList list;
    const ProjectionCatalog& cat = run.catalog;
    enum : uint8_t { kNone, kWalk, kCentre };
    // First pass: the store needs an entry up to the larger of the highest walk number and the
    // total. The first walk number below 1 is remembered, with 0 recorded as -1, because
    // bad_number 0 means that none was found.
    int highest = std::max<int>(cat.total, 0);
    ForEachWalkImage(cat, [&](int n) {
        highest = std::max(highest, n);
        if (n < 1 && list.bad_number == 0) {
            list.bad_number = n == 0 ? -1 : n;
        }
    });
    // Second pass: each walk image is marked once, however often the walk visits it, so a repeated
    // number still gets a single item.
    std::vector<uint8_t> role(static_cast<size_t>(highest) + 1, kNone);
    ForEachWalkImage(cat, [&](int n) {
        if (n >= 1) {
            role[static_cast<size_t>(n)] = kWalk;
        }
    });
    // A centre image that is already in the walk stays a walk item, held to the dark width; the
    // others are measured for their own width.
    if (EstimatesCentre(*run.edition)) {
        for (int n : CentreImages(run)) {
            if (n >= 1 && role[static_cast<size_t>(n)] == kNone) {
                role[static_cast<size_t>(n)] = kCentre;
            }
        }
    }
    list.image_count = highest + 1;
    // Items lie back to back within each layer. With a dark width of 2048, the dark image gets
    // offset 0, the next item offset 4096, and so on, each adding 2 bytes per pixel of its room.
    auto add = [&](int number, bool walk) {
        // An image that only the centre estimate reads may have any width.
        const int room = walk ? dark_width : CentreImageWidth(run, number);
        list.items.push_back({number, walk, room, list.layer_bytes});
        list.layer_bytes += 2LL * room;
    };
    // The dark image always comes first, at offset 0, and the other numbers then ascend, which
    // fixes each item's place in the arena.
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
    // Each job holds a RunState copy and a FlatPair beside its per-layer buffers.
    long long job = static_cast<long long>(sizeof(RunState)) + static_cast<long long>(sizeof(FlatPair));
    // Streaming editions keep one row of doubles, while the others hold the whole sinogram of
    // nshot rows of n doubles.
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
    BatchSizes sizes;
    sizes.layer_bytes = list.layer_bytes;
    sizes.job_bytes = job;
    // Fixed bytes are the program itself, up to one huge page lost when the arena is rounded up,
    // the scan state, one store entry per image number, and the load list.
    sizes.fixed_bytes = kProgramBytes + static_cast<long long>(kHugePage) +
                        static_cast<long long>(sizeof(RunState)) +
                        static_cast<long long>(list.image_count) * sizeof(PreloadedImage) +
                        static_cast<long long>(list.items.size()) * sizeof(LoadItem);
    return sizes;
}

// ---------------------------------------------------------------------------
// Threads.

// Runs task(index, worker) for every index below `count` on `threads`
// threads, handing the indices out in order; a task that returns false
// stops the handing out. `tick` runs on the calling thread about ten times a
// second until every thread has finished. Returns false when a task failed.
template <typename Task, typename Tick>
bool RunShared(int threads, int count, Task task, Tick tick)
{
    // next hands out the indices in order. stopped is set by any failing task and makes each
    // thread quit before taking another index, but tasks that are already running finish.
    std::atomic<int> next{0};
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::condition_variable finished_cv;
    int finished = 0;
    // There are never more threads than indices, and there is at least one, so a count of 0 still
    // starts a thread that finds nothing to do.
    threads = std::max(1, std::min(threads, count));
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads));
    for (int w = 0; w < threads; ++w) {
        pool.emplace_back([&, w] {
            for (;;) {
                if (stopped.load()) {
                    break;
                }
                const int index = next.fetch_add(1);
                if (index >= count) {
                    break;
                }
                if (!task(index, w)) {
                    stopped.store(true);
                }
            }
            // Each thread counts itself as finished under the mutex, which the waiting loop below
            // reads.
            std::lock_guard<std::mutex> lock(mutex);
            ++finished;
            finished_cv.notify_one();
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The wait ends on a notification or after 100 ms. The lock is dropped while tick runs, so
        // threads that finish meanwhile are not held up.
        while (finished < threads) {
            finished_cv.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            tick();
            lock.lock();
        }
    }
    // By now every thread has counted itself finished, so joining only waits for each one to leave
    // its lambda.
    for (std::thread& t : pool) {
        t.join();
    }
    // A stop caused by a task is reported even when every other index completed.
    return !stopped.load();
}

// ---------------------------------------------------------------------------
// Progress on standard error.

class Progress {
public:
    // The expected image reads and layers are fixed up front for the bar and the time-left
    // estimate; tty_ decides between a redrawn bar and one line per block.
    Progress(bool quiet, long long image_reads, int layers)
        : quiet_(quiet), tty_(isatty(STDERR_FILENO) != 0), image_reads_(image_reads),
          layers_(layers), start_(Clock::now())
    {
    }

    // The counters are atomic because loading and layer tasks add to them on worker threads while
    // Tick reads them on the calling thread.
    std::atomic<long long> bytes_read{0};
    std::atomic<long long> images_read{0};
    std::atomic<int> layers_done{0};

    // Each block calls StartLoad, StartCompute and EndCompute in that order; each call after the
    // first adds the time since phase_start_ to its phase's total.
    void StartLoad() { phase_start_ = Clock::now(); loading_ = true; }
    void StartCompute()
    {
        load_seconds_ += SecondsSince(phase_start_);
        phase_start_ = Clock::now();
        loading_ = false;
    }
    void EndCompute() { compute_seconds_ += SecondsSince(phase_start_); }

    // The bar, redrawn at most ten times a second.
    void Tick()
    {
        // last_draw_ starts at the clock's epoch, so the first Tick always draws.
        if (quiet_ || !tty_ || SecondsSince(last_draw_) < 0.1) {
            return;
        }
        last_draw_ = Clock::now();
        Draw();
    }

    // Without a terminal, a line per block instead of the bar.
    void BlockDone(int first, int last, int block, int blocks, int images, long long bytes,
                   double load, double compute)
    {
        if (quiet_) {
            return;
        }
        if (tty_) {
            Draw();
            return;
        }
        // The rate is the bytes read in the block over its load seconds, in MiB/s, or 0 when no
        // load time was measured.
        std::fprintf(stderr,
                     "sinobatch: block %d/%d, layers %s: %d images, %s read in %.2f s "
                     "(%.1f MiB/s); %d layers made in %.2f s\n",
                     block, blocks, RangeText(first, last).c_str(), images,
                     SizeText(bytes).c_str(), load, load > 0 ? bytes / kMiB / load : 0.0,
                     last - first + 1, compute);
    }

    // Ends the bar's line before other texts follow it.
    void Close()
    {
        // Only a bar that has been drawn needs its line ended, and a last Draw shows the final
        // counts first.
        if (!quiet_ && tty_ && drawn_) {
            Draw();
            std::fputc('\n', stderr);
            drawn_ = false;
        }
    }

    double Elapsed() const { return SecondsSince(start_); }

private:
    void Draw()
    {
        const long long reads = images_read.load();
        const int layers = layers_done.load();
        const double current = SecondsSince(phase_start_);
        // The phase under way adds its running time to its own total only.
        const double load = load_seconds_ + (loading_ ? current : 0.0);
        const double compute = compute_seconds_ + (loading_ ? 0.0 : current);
        const double rate = load > 0 ? bytes_read.load() / kMiB / load : 0.0;
        // Time left from the rates so far: reading per image, computing per layer.
        const long long reads_left = image_reads_ - reads;
        const int layers_left = layers_ - layers;
        double left = -1;
        // When a phase still has work but no rate yet, the time left is unknown and shows as
        // --:--. For example, 100 reads in 20 s with 300 left gives 60 s, and 10 layers in 30 s
        // with 40 left gives 120 s, shown as 3:00.
        if ((reads_left == 0 || reads > 0) && (layers_left == 0 || layers > 0)) {
            left = (reads > 0 ? reads_left * (load / reads) : 0.0) +
                   (layers > 0 ? layers_left * (compute / layers) : 0.0);
        }
        const double fraction = layers_ > 0 ? static_cast<double>(layers) / layers_ : 1.0;
        constexpr int kBar = 24;
        char bar[kBar + 1];
        // Half the layers done fills 12 of the 24 marks.
        const int filled = static_cast<int>(fraction * kBar);
        for (int i = 0; i < kBar; ++i) {
            bar[i] = i < filled ? '#' : '.';
        }
        bar[kBar] = '\0';
        char left_text[32];
        if (left < 0) {
            std::snprintf(left_text, sizeof left_text, "--:--");
        } else {
            const long s = std::lround(left);
            std::snprintf(left_text, sizeof left_text, "%ld:%02ld", s / 60, s % 60);
        }
        // The carriage return and the erase-to-end-of-line sequence redraw the bar in place on one
        // line.
        std::fprintf(stderr, "\r[%s] images %lld/%lld  layers %d/%d  %.1f MiB/s  %s left\033[K", bar,
                     reads, image_reads_, layers, layers_, rate, left_text);
        std::fflush(stderr);
        drawn_ = true;
    }

    bool quiet_;
    bool tty_;
    long long image_reads_;
    int layers_;
    Clock::time_point start_;
    Clock::time_point phase_start_ = Clock::now();
    Clock::time_point last_draw_{};
    bool loading_ = false;
    bool drawn_ = false;
    double load_seconds_ = 0;
    double compute_seconds_ = 0;
};

// ---------------------------------------------------------------------------
// Loading a block.

struct Block {
    // The block covers batch layers first to first + count - 1.
    int first;
    int count;
    int last() const { return first + count - 1; }
};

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
    // ReadImageHead leaves the file at row 0, so the seek below counts from the start of the pixel
    // data.
    const int code = ReadImageHead(run, file.get(), name, header);
    if (code != 0) {
        problem = Printf("%s has a damaged header or comment (code %d)", name, code);
        return false;
    }
    const int width = header.width;
    // A centre-only image may be narrower than the room measured at planning, but a wider one
    // would spill into the next item's rows.
    if (!item.walk && width > item.room) {
        problem = Printf("%s is now %d pixels wide, not %d as when the batch began", name, width,
                         item.room);
        return false;
    }
    // Walk images and the dark image must keep exactly the dark width, since the store is checked
    // against that width for them.
    if (item.walk && width != dark_width) {
        problem = item.number == 0
                      ? Printf("%s is now %d pixels wide, not %d as when the batch began", name,
                               width, dark_width)
                      : Printf("%s is %d pixels wide, the dark image %d", name, width, dark_width);
        return false;
    }
    const size_t row_bytes = static_cast<size_t>(width) * 2;
    const size_t want = row_bytes * static_cast<size_t>(block.count);
    // The rows before the block are skipped: block.first 100 with 2048-pixel rows skips 409600
    // bytes.
    const off_t skip = static_cast<off_t>(block.first) * static_cast<off_t>(row_bytes);
    // One fread brings in the whole block of rows. Any shortfall, from the seek or the read, is
    // reported with the number of whole rows that the file holds.
    if (fseeko(file.get(), skip, SEEK_CUR) != 0 || std::fread(dest, 1, want, file.get()) != want) {
        struct stat info {};
        long long rows = 0;
        if (fstat(fileno(file.get()), &info) == 0 && row_bytes > 0) {
            const long long data = static_cast<long long>(info.st_size) - kHeaderBytes -
                                   header.comment_length;
            rows = std::max(data, 0LL) / static_cast<long long>(row_bytes);
        }
        problem = Printf("%s holds %lld whole rows, too few for layers %s", name, rows,
                         RangeText(block.first, block.last()).c_str());
        return false;
    }
    // These are set only on success; since the store entries are cleared before each block, a
    // failed item keeps a null rows pointer.
    image.width = header.width;
    image.rows = dest;
    return true;
}

// Every read a layer run makes must be served by the store: one it could not
// serve would end the whole process from inside a thread.
bool StoreServesRuns(const RunState& run, const RowStore& store, int dark_width)
{
    // An entry counts as loaded only when its number lies inside the store and its rows were read
    // for this block.
    auto loaded = [&](int n) {
        return n >= 0 && n < store.image_count && store.images[n].rows != nullptr;
    };
    auto walk_ready = [&](int n) { return loaded(n) && store.images[n].width == dark_width; };
    bool ready = walk_ready(0);
    // Walk images must also have the dark width and a number from 1 up, while centre images may
    // have any width; with no walk, only the dark image is checked.
    ForEachWalkImage(run.catalog, [&](int n) { ready = ready && n >= 1 && walk_ready(n); });
    if (EstimatesCentre(*run.edition)) {
        for (int n : CentreImages(run)) {
            ready = ready && n >= 1 && loaded(n);
        }
    }
    return ready;
}

// ---------------------------------------------------------------------------
// One layer, on a worker thread.

struct LayerOutcome {
    bool done = false;
    std::string text;  // everything the run printed, in order
    std::string problem;
    int black_rows = 0;
};

int CountBlackRows(const std::string& text)
{
    // Counts the lines that begin with the black-row warning prefix; a last line without a newline
    // counts too.
    int count = 0;
    const size_t prefix = std::strlen(kBlackWarning);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, prefix, kBlackWarning) == 0) {
            ++count;
        }
        start = end;
    }
    return count;
}

// The steps of a per-layer run after the scan log, with every row taken from
// the store and the outputs under temporary names until both are complete.
void RunLayer(RunState& run, const RunState& scan, const RowStore& store, int layer,
              LayerOutcome& outcome)
{
    // The worker's RunState is overwritten with the scan state for each layer, so nothing carries
    // over from the last layer that this worker ran.
    run = scan;
    run.layer = layer;
    // Pointing the run at this block's store is what lets its row reads be served without opening
    // the image files.
    run.preloaded = &store;
    run.show_progress = false;
    char* text = nullptr;
    size_t text_size = 0;
    // The run's standard output and error both go into one memory stream, which keeps its lines in
    // printed order and apart from the other threads.
    FILE* console = open_memstream(&text, &text_size);
    if (!console) {
        outcome.problem = "cannot collect the texts of the run";
        return;
    }
    run.console_out = console;
    run.console_err = console;
    std::snprintf(run.sino_suffix, sizeof run.sino_suffix, "%s", kPartSuffix);
    // For layer 42 the sinogram is expected as s0042.sin.part and the summary as s0042.tmp.part;
    // both are renamed below once complete.
    std::snprintf(run.summary_name, sizeof run.summary_name, "s%04d.tmp%s", layer, kPartSuffix);
    char sino_part[kNameRoom];
    char sino_final[kNameRoom];
    char summary_final[kNameRoom];
    std::snprintf(sino_part, sizeof sino_part, "s%04d.sin%s", layer, kPartSuffix);
    std::snprintf(sino_final, sizeof sino_final, "s%04d.sin", layer);
    std::snprintf(summary_final, sizeof summary_final, "s%04d.tmp", layer);

    HiPic_Header dark_header{};
    // The dark row is read first, into run.dark_row; the timer starts only after that read
    // succeeds, and the summary is written only when the projection succeeded.
    bool ok = ReadDarkRow(run, run.dark_row, dark_header, layer) == 0;
    if (ok) {
        StartRunTimer(run);
        const int stored = StoreProjection(run, layer);
        if (stored != 0) {
            std::fprintf(console, "something wrong in StoreProjection (%d)\n", stored);
            ok = false;
        }
    }
    ok = ok && WriteRunSummary(run, dark_header.width) == 0;
    // The stream's buffer and size are valid only after fclose, so the text is copied after it and
    // the buffer released with free.
    std::fclose(console);
    outcome.text.assign(text, text_size);
    std::free(text);

    // The renames run only when both outputs were written, sinogram first, so a final name appears
    // only for a fully written file.
    if (ok && std::rename(sino_part, sino_final) != 0) {
        outcome.problem = Printf("cannot rename %s to %s (%s)", sino_part, sino_final,
                                 std::strerror(errno));
        ok = false;
    }
    if (ok && std::rename(run.summary_name, summary_final) != 0) {
        outcome.problem = Printf("cannot rename %s to %s (%s)", run.summary_name, summary_final,
                                 std::strerror(errno));
        std::remove(sino_final);  // a sinogram without its summary is no complete layer
        ok = false;
    }
    // On failure both temporary names are removed, and remove's result is ignored, so a file that
    // was never created causes no further error.
    if (!ok) {
        std::remove(sino_part);
        std::remove(run.summary_name);
        if (outcome.problem.empty()) {
            outcome.problem = "the run failed";
        }
        return;
    }
    // Black rows are counted only for completed layers.
    outcome.black_rows = CountBlackRows(outcome.text);
    outcome.done = true;
}

// The warning lines of a layer, as the per-layer program prints them, each
// prefixed by the layer's sinogram name.
void LogWarnings(FILE* log, int layer, const std::string& text)
{
    // Every line that begins with "Warning", black-row or not, goes to the log as for example
    // "s0042: Warning ..."; all other lines are dropped.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 7, "Warning") == 0) {
            std::fprintf(log, "s%04d: ", layer);
            std::fwrite(text.data() + start, 1, end - start, log);
        }
        start = end;
    }
}

// ---------------------------------------------------------------------------
// The dark image and the defaults.

struct DarkGeometry {
    int width = 0;
    long long rows = 0;
};

// Finds the width and whole-row count of the dark image, which bound the layers that a batch may
// ask for.
bool ReadDarkGeometry(const RunState& run, DarkGeometry& dark)
{
    FileHandle file(std::fopen(run.dark, "rb"));
    if (!file) {
        std::fprintf(stderr, "sinobatch: cannot open %s (%s)\n", run.dark, std::strerror(errno));
        return false;
    }
    HiPic_Header header{};
    const int code = ReadImageHead(run, file.get(), run.dark, header);
    struct stat info {};
    if (code != 0 || fstat(fileno(file.get()), &info) != 0) {
        std::fprintf(stderr, "sinobatch: %s has a damaged header or comment (code %d)\n",
                     run.dark, code);
        return false;
    }
    dark.width = header.width;
    // A width of 0 or less is refused here, before it could divide the row count below.
    if (dark.width <= 0) {
        std::fprintf(stderr, "sinobatch: %s has rows of %d pixels; there is nothing to make\n",
                     run.dark, dark.width);
        return false;
    }
    const long long data = static_cast<long long>(info.st_size) - kHeaderBytes - header.comment_length;
    // For example, 8 MiB of pixel data at width 2048 gives 2048 rows; a trailing part-row is not
    // counted.
    dark.rows = std::max(data, 0LL) / (2LL * dark.width);
    return true;
}

int DefaultJobs()
{
    cpu_set_t set;
    // Counts the CPUs this process may run on, which can be fewer than the machine has.
    // hardware_concurrency may return 0, hence the floor of 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

long long DefaultMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) {
        // Without the page counts, 1 GiB is assumed; otherwise the default is a quarter of
        // physical memory.
        return 1LL << 30;
    }
    return static_cast<long long>(pages) * page / 4;
}

// Ascending layers as "0:7, 9, 12:15".
std::string RangeList(const std::vector<int>& layers)
{
    std::string text;
    for (size_t i = 0; i < layers.size();) {
        size_t j = i;
        // j is extended while the next layer follows on, so only consecutive neighbours in the
        // given order are joined into a range.
        while (j + 1 < layers.size() && layers[j + 1] == layers[j] + 1) {
            ++j;
        }
        text += text.empty() ? "" : ", ";
        text += j == i ? std::to_string(layers[i]) : RangeText(layers[i], layers[j]);
        i = j + 1;
    }
    return text;
}

void PrintBlackRows(const std::vector<std::pair<int, int>>& black, const std::string& log_name)
{
    for (const auto& [layer, rows] : black) {
        // Lines go to standard output, with "row" made plural unless the count is 1.
        std::printf("s%04d: %d black row%s (warnings in %s)\n", layer, rows, rows == 1 ? "" : "s",
                    log_name.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

bool ParseLayerRange(const std::string& text, int& first, int& last)
{
    auto number = [](const std::string& s, int& value) {
        // At most 9 digits and no sign are accepted, so stoi can neither overflow nor see a
        // negative number. "5" gives 5:5, "3:7" gives 3 to 7, and "7:3" or "3:" is refused.
        if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        value = std::stoi(s);
        return true;
    };
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        if (!number(text, first)) {
            return false;
        }
        last = first;
        return true;
    }
    return number(text.substr(0, colon), first) && number(text.substr(colon + 1), last) &&
           first <= last;
}

bool ParseByteSize(const std::string& text, long long& bytes)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    // Up to 15 digits keeps stoll in range.
    if (digits == 0 || digits > 15) {
        return false;
    }
    long long value = std::stoll(text.substr(0, digits));
    std::string unit = text.substr(digits);
    for (char& c : unit) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    int shift = 0;
    // Units are case-insensitive and always binary: K, KB and KiB all mean 1024, and "512M" gives
    // 512 << 20. Any other suffix is refused, so "1.5G" fails because ".5G" starts with a dot.
    if (!unit.empty() && unit != "B") {
        const std::string prefixes = "KMGT";
        const size_t at = prefixes.find(unit[0]);
        const std::string rest = unit.substr(1);
        if (at == std::string::npos || !(rest.empty() || rest == "B" || rest == "IB")) {
            return false;
        }
        shift = 10 * static_cast<int>(at + 1);
    }
    // Zero is refused, and the value must still fit after the shift: with G it may be at most the
    // largest long long shifted right by 30.
    if (value < 1 || value > (std::numeric_limits<long long>::max() >> shift)) {
        return false;
    }
    bytes = value << shift;
    return true;
}

bool PlanBlocks(const BatchSizes& sizes, long long memory, int jobs, int layer_count,
                BlockPlan& plan)
{
    if (layer_count < 1 || jobs < 1) {
        return false;
    }
    // The most jobs are tried first, then one fewer each time. Each job takes job_bytes, and the
    // rest holds block rows at layer_bytes per layer.
    for (int j = std::min(jobs, layer_count); j >= 1; --j) {
        const long long rest = memory - sizes.fixed_bytes - j * sizes.job_bytes;
        if (rest < sizes.layer_bytes || rest <= 0) {
            continue;
        }
        const long long fit = sizes.layer_bytes > 0 ? rest / sizes.layer_bytes : layer_count;
        // Fewer jobs with larger blocks beat jobs that wait for a layer.
        if (fit < j && fit < layer_count && j > 1) {
            continue;
        }
        const int widest = static_cast<int>(std::min<long long>(fit, layer_count));
        // The blocks are then evened out: 1000 layers with room for 153 give 7 blocks of up to 143
        // layers, and the last block holds 142.
        plan.blocks = (layer_count + widest - 1) / widest;
        plan.block_layers = (layer_count + plan.blocks - 1) / plan.blocks;
        // A block never gets more jobs than it has layers.
        plan.jobs = std::min(j, plan.block_layers);
        return true;
    }
    // Reached when not even one layer on one job fits in the memory given.
    return false;
}

BatchSizes MeasureBatch(const RunState& run, int dark_width)
{
    return SizesOf(run, BuildLoadList(run, dark_width), dark_width);
}

int RunLayerBatch(const BatchOptions& options)
{
    const Edition& ed = GetEdition(options.edition);
    // Both names are copied into fixed fields of the RunState, so longer ones are refused.
    if (options.head.size() > static_cast<size_t>(kMaxNameLength) ||
        options.dark.size() > static_cast<size_t>(kMaxNameLength)) {
        std::fprintf(stderr, "sinobatch: --head and --dark take at most %d characters\n",
                     kMaxNameLength);
        return kBatchBadOptions;
    }
    auto scan = std::make_unique<RunState>();
    InitRunState(*scan, options.edition);
    std::snprintf(scan->head, sizeof scan->head, "%s", options.head.c_str());
    std::snprintf(scan->dark, sizeof scan->dark, "%s", options.dark.c_str());
    scan->blackarea = options.blackarea;

    const int log_result = ReadScanLog(*scan);
    if (log_result != 0) {
        std::fprintf(stderr, ed.log_failure_line, log_result);
        return kBatchFailed;
    }
    DarkGeometry dark;
    if (!ReadDarkGeometry(*scan, dark)) {
        return kBatchFailed;
    }
    int first = options.first_layer;
    int last = options.last_layer;
    if (options.all_layers) {
        if (dark.rows < 1) {
            std::fprintf(stderr, "sinobatch: %s holds no whole row\n", scan->dark);
            return kBatchFailed;
        }
        first = 0;
        // All layers means every whole row of the dark image, capped at 2^30 rows so the count
        // fits in an int.
        last = static_cast<int>(std::min<long long>(dark.rows, 1LL << 30) - 1);
    } else if (last >= dark.rows) {
        std::fprintf(stderr, "sinobatch: layers %s go past the %lld rows of %s\n",
                     RangeText(first, last).c_str(), dark.rows, scan->dark);
        return kBatchFailed;
    }
    const int layer_count = last - first + 1;

    const LoadList list = BuildLoadList(*scan, dark.width);
    // A walk image below 1 would share entry 0 with the dark image or fall outside the store, so
    // the batch stops before any reading.
    if (list.bad_number != 0) {
        std::fprintf(stderr,
                     "sinobatch: output.log puts image %d in the walk; image numbers start at 1\n",
                     list.bad_number == -1 ? 0 : list.bad_number);
        return kBatchFailed;
    }
    const BatchSizes sizes = SizesOf(*scan, list, dark.width);
    const long long memory = options.memory > 0 ? options.memory : DefaultMemory();
    const int jobs = options.jobs > 0 ? options.jobs : DefaultJobs();
    BlockPlan plan{};
    if (!PlanBlocks(sizes, memory, jobs, layer_count, plan)) {
        std::fprintf(stderr,
                     "sinobatch: --memory %lld is too small for this scan: one layer on one job "
                     "needs %lld bytes\n",
                     memory, sizes.fixed_bytes + sizes.job_bytes + sizes.layer_bytes);
        return kBatchBadOptions;
    }

    FileHandle log(std::fopen(options.log_name.c_str(), "w"));
    if (!log) {
        std::fprintf(stderr, "sinobatch: cannot create %s (%s)\n", options.log_name.c_str(),
                     std::strerror(errno));
        return kBatchFailed;
    }
    // The size is rounded up to whole huge pages, because aligned_alloc needs a size that is a
    // multiple of the alignment: 3 MiB of rows becomes 4 MiB.
    const size_t arena_bytes =
        (static_cast<size_t>(sizes.layer_bytes) * plan.block_layers + kHugePage - 1) / kHugePage *
        kHugePage;
    HeapArray<uint8_t> arena(static_cast<uint8_t*>(std::aligned_alloc(kHugePage, arena_bytes)));
    if (arena) {
        madvise(arena.get(), arena_bytes, MADV_HUGEPAGE);  // a hint: refused, it costs nothing
    }
    // There is one store entry per image number; numbers that are not loaded keep null rows.
    std::vector<PreloadedImage> images(static_cast<size_t>(list.image_count));
    std::vector<std::unique_ptr<RunState>> states;
    // There is one RunState per planned job, reused for every layer that the job runs.
    for (int j = 0; j < plan.jobs; ++j) {
        states.push_back(std::make_unique<RunState>());
    }
    if (!arena) {
        std::fprintf(stderr, "sinobatch: cannot allocate %zu bytes for the rows of a block\n",
                     arena_bytes);
        return kBatchFailed;
    }

    const int items = static_cast<int>(list.items.size());
    // Every block reads each item once, so the image reads total the item count times the block
    // count.
    Progress progress(options.quiet, static_cast<long long>(items) * plan.blocks, layer_count);
    if (!options.quiet) {
        std::fprintf(stderr,
                     "sinobatch: layers %s in %d block%s of up to %d, %d job%s; %d images, %s of "
                     "rows per layer\n",
                     RangeText(first, last).c_str(), plan.blocks, plan.blocks == 1 ? "" : "s",
                     plan.block_layers, plan.jobs, plan.jobs == 1 ? "" : "s", items,
                     SizeText(sizes.layer_bytes).c_str());
    }

    std::vector<std::pair<int, int>> black;  // layer, black rows
    std::vector<int> completed;
    int status = kBatchDone;
    for (int b = 0; b < plan.blocks && status == kBatchDone; ++b) {
        // Blocks follow on from each other, and the last may be shorter: with 1000 layers in
        // blocks of 143, block 7 starts at 858 and holds 142.
        Block block{first + b * plan.block_layers, 0};
        block.count = std::min(plan.block_layers, last - block.first + 1);
        const std::string range = RangeText(block.first, block.last());

        // Every image of the block, each in one read, on all jobs: the reads
        // need no working storage beyond the block's.
        progress.StartLoad();
        const auto load_start = Clock::now();
        const long long bytes_before = progress.bytes_read.load();
        // The entries are cleared before each block so that none still points at the previous
        // block's rows.
        std::fill(images.begin(), images.end(), PreloadedImage{0, nullptr});
        std::vector<std::string> problems(static_cast<size_t>(items));
        // Loading uses the requested job count rather than plan.jobs, because the reads need no
        // per-job storage.
        const bool loaded = RunShared(
            jobs, items,
            [&](int i, int) {
                const LoadItem& item = list.items[static_cast<size_t>(i)];
                // The item's rows for every layer of the block lie together at its per-layer
                // offset times the block length.
                uint8_t* dest = arena.get() + item.offset * block.count;
                PreloadedImage& image = images[static_cast<size_t>(item.number)];
                if (!LoadImage(*scan, item, block, dark.width, dest, image,
                               problems[static_cast<size_t>(i)])) {
                    return false;
                }
                progress.bytes_read += static_cast<long long>(image.width) * 2 * block.count;
                progress.images_read += 1;
                return true;
            },
            [&] { progress.Tick(); });
        const RowStore store{block.first, block.count, list.image_count, images.data()};
        // Any failed read, or an entry that could not serve a layer, ends the batch before any
        // layer of this block is made.
        if (!loaded || !StoreServesRuns(*scan, store, dark.width)) {
            progress.Close();
            std::string problem = "an image was not read";
            // The problem shown is the first in item order, not necessarily the first to occur.
            for (const std::string& p : problems) {
                if (!p.empty()) {
                    problem = p;
                    break;
                }
            }
            std::fprintf(stderr, "sinobatch: %s; layers %s not made\n", problem.c_str(),
                         range.c_str());
            status = kBatchFailed;
            break;
        }
        const double load_seconds = SecondsSince(load_start);

        progress.StartCompute();
        const auto compute_start = Clock::now();
        std::vector<LayerOutcome> outcomes(static_cast<size_t>(block.count));
        // The result is not needed here: each outcome records whether its layer was done, and
        // layers never started keep done false with no problem.
        RunShared(
            plan.jobs, block.count,
            [&](int i, int worker) {
                LayerOutcome& outcome = outcomes[static_cast<size_t>(i)];
                RunLayer(*states[static_cast<size_t>(worker)], *scan, store, block.first + i,
                         outcome);
                if (outcome.done) {
                    progress.layers_done += 1;
                }
                return outcome.done;
            },
            [&] { progress.Tick(); });
        progress.EndCompute();
        const double compute_seconds = SecondsSince(compute_start);

        // Outcomes are taken in layer order, so the log reads the same whichever thread made each
        // layer, and warnings are logged even for failed layers.
        for (int i = 0; i < block.count; ++i) {
            const LayerOutcome& outcome = outcomes[static_cast<size_t>(i)];
            const int layer = block.first + i;
            LogWarnings(log.get(), layer, outcome.text);
            if (outcome.done) {
                if (outcome.black_rows > 0) {
                    black.emplace_back(layer, outcome.black_rows);
                }
                completed.push_back(layer);
            } else if (!outcome.problem.empty()) {
                progress.Close();
                std::fprintf(stderr, "sinobatch: layer %d: %s; what it printed:\n%s", layer,
                             outcome.problem.c_str(), outcome.text.c_str());
                status = kBatchFailed;
            } else {
                status = kBatchFailed;  // never started after a failure in the block
            }
        }
        std::fflush(log.get());
        progress.BlockDone(block.first, block.last(), b + 1, plan.blocks, items,
                           progress.bytes_read.load() - bytes_before, load_seconds,
                           compute_seconds);
    }
    progress.Close();
    // Closing the log surfaces any buffered write error, and a failed close fails the batch.
    if (std::fclose(log.release()) != 0) {
        std::fprintf(stderr, "sinobatch: cannot write %s\n", options.log_name.c_str());
        status = kBatchFailed;
    }
    // Black rows are listed on standard output even when the batch failed.
    PrintBlackRows(black, options.log_name);
    if (status != kBatchDone) {
        // On failure, the layers that were completed are listed as ranges on standard error.
        if (!completed.empty()) {
            std::fprintf(stderr, "sinobatch: complete: layers %s\n", RangeList(completed).c_str());
        }
        return status;
    }
    if (!options.quiet) {
        std::fprintf(stderr, "sinobatch: %d layers (%s) made in %.2f s\n", layer_count,
                     RangeText(first, last).c_str(), progress.Elapsed());
    }
    return kBatchDone;
}
