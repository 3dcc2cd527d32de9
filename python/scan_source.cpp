/*
 * Opens a scan directory and turns chosen rows of its dark image (layers) into sinograms written
 * into memory the caller owns. OpenScanSource must succeed first: it checks the directory and
 * builds the image paths under it. It then reads output.log with the engine's console output
 * silenced, takes the dark image's width and whole-row count from its header and size, and builds
 * the load list. MakeSinograms validates, sorts and dedups the layers, plans memory and jobs, and
 * groups the layers into spans. For each span, BlockLoader reads the rows and RunSpan runs the
 * span's layers in parallel, each job writing through a MemoryLayer at its layer's place in the
 * output. Layers asked for more than once are copied at the end.
 */
#include "python/scan_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/block_loader.h"
#include "core/image_row.h"
#include "engine/layer_run.h"
#include "engine/progress.h"
#include "core/resources.h"
#include "core/scan_log.h"

namespace {

// A name that is empty or absolute, or an empty directory, returns the name as is; otherwise
// exactly one slash joins the two: ("scan", "q") and ("scan/", "q") both give "scan/q", while
// ("scan", "/tmp/q") gives "/tmp/q".
std::string InDirectory(const std::string& directory, const std::string& name)
{
    if (name.empty() || name[0] == '/' || directory.empty()) {
        return name;
    }
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Fills all three fields and returns false, so callers can write `return Fail(...)`; bad_argument
// is left alone and is set by callers that need it.
bool Fail(ScanProblem& problem, int error, const std::string& path, const std::string& message)
{
    problem.errno_value = error;
    problem.path = path;
    problem.message = message;
    return false;
}

// What ReadScanLogFrom's codes mean, for the exception (the log's own line,
// naming the line at fault, goes to standard error as the programs print it).
std::string LogProblem(int code, const Edition& ed)
{
    switch (code) {
    case kLogTooManyProjections:
        return std::string("the series is longer than ") + ed.program + " takes";
    case kLogBadLine:
        return "a line is not 'number coordinate other flag' (the line is named on standard error)";
    case kLogTooManyLines:
        return std::string("more data lines than ") + ed.program + " holds";
    case kLogTotalTooSmall:
        return "the last image number leaves a series of fewer than 2 images";
    case kLogWalkMismatch:
        return "the images between the I0 images are not the shots the log lists";
    default:
        return "cannot be read as a scan log (code " + std::to_string(code) + ")";
    }
}

// What ReadImageHead's codes mean.
std::string HeadProblem(int code, const ReaderCodes& c)
{
    // An if chain, because the codes are fields of a struct given at run time, which case labels
    // cannot name.
    if (code == c.short_header) {
        return "shorter than the 64-byte header of an image";
    }
    if (code == c.bad_magic) {
        return "not a HiPic image (it does not begin with IM)";
    }
    if (code == c.short_comment) {
        return "the file ends inside its comment";
    }
    if (code == c.bad_width) {
        return "a damaged header: the row width lies outside 0 to 5001";
    }
    if (code == c.bad_comment_length) {
        return "a damaged header: a bad comment length";
    }
    if (code == c.no_memory) {
        return "no memory for its comment";
    }
    return "a damaged header or comment (code " + std::to_string(code) + ")";
}

bool OpenLog(const std::string& path, RunState& run, ScanProblem& problem)
{
    // Probing first lets a missing or unreadable log, or a directory, report the system's errno
    // and path; the probe is closed before ReadScanLogFrom opens the file itself.
    FileHandle probe(std::fopen(path.c_str(), "r"));
    struct stat info {};
    if (!probe || fstat(fileno(probe.get()), &info) != 0) {
        return Fail(problem, errno, path, std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return Fail(problem, EISDIR, path, std::strerror(EISDIR));
    }
    probe.reset();
    // The counts line goes nowhere, as with sinobatch --quiet.
    FileHandle discard(std::fopen("/dev/null", "w"));
    // console_err is swapped for the duration of the read and restored whether or not it succeeds;
    // if /dev/null cannot be opened, the counts still go to the console.
    FILE* console = run.console_err;
    if (discard) {
        run.console_err = discard.get();
    }
    const int code = ReadScanLogFrom(run, path.c_str());
    run.console_err = console;
    if (code != 0) {
        // errno 0: the log was opened, and its contents are at fault.
        return Fail(problem, 0, path, path + ": " + LogProblem(code, *run.edition));
    }
    return true;
}

bool OpenDark(ScanSource& scan, ScanProblem& problem)
{
    const RunState& run = *scan.run;
    FileHandle file(std::fopen(run.dark, "rb"));
    struct stat info {};
    if (!file || fstat(fileno(file.get()), &info) != 0) {
        return Fail(problem, errno, run.dark, std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return Fail(problem, EISDIR, run.dark, std::strerror(EISDIR));
    }
    HiPic_Header header{};
    // run.dark already holds the path joined with the scan's directory, so it names the right file
    // whatever the working directory is.
    const int code = ReadImageHead(run, file.get(), run.dark, header);
    if (code != 0) {
        return Fail(problem, 0, run.dark,
                    std::string(run.dark) + ": " + HeadProblem(code, run.edition->codes));
    }
    scan.dark_width = header.width;
    if (scan.dark_width <= 0) {
        return Fail(problem, 0, run.dark,
                    std::string(run.dark) + " has rows of " + std::to_string(scan.dark_width) +
                        " pixels; there is nothing to make");
    }
    // Two bytes per pixel: rows = data bytes / (2 × width), e.g. 8,000,000 data bytes at width
    // 2000 give 2000 rows; a partial row is dropped by integer division, and a negative size gives
    // 0 rows.
    const long long data =
        static_cast<long long>(info.st_size) - kHeaderBytes - header.comment_length;
    scan.dark_rows = std::max(data, 0LL) / (2LL * scan.dark_width);
    return true;
}

// A layer's rows written straight into the caller's array.
class MemoryLayer : public LayerOutput {
public:
    MemoryLayer(int layer, int width, void* out, bool single, size_t values,
                LayerSummary& summary)
        : layer_(layer), width_(width), out_(out), single_(single), values_(values),
          summary_(summary), name_("/dev/null")
    {
    }
    // Appends count × width values at filled_. The check uses values_ - filled_ so it cannot
    // overflow, since filled_ never passes values_, and nothing is written when it fails.
    bool WriteRows(const double* rows, int count, std::string& error) override
    {
        const size_t n = static_cast<size_t>(count) * static_cast<size_t>(width_);
        if (n > values_ - filled_) {
            error = "layer " + std::to_string(layer_) + ": more sinogram rows than its shots";
            return false;
        }
        if (single_) {
            float* to = static_cast<float*>(out_) + filled_;
            for (size_t i = 0; i < n; ++i) {
                to[i] = static_cast<float>(rows[i]);
            }
        } else {
            std::memcpy(static_cast<double*>(out_) + filled_, rows, n * sizeof(double));
        }
        filled_ += n;
        return true;
    }
    std::string FileName() const override
    {
        return "the sinogram of layer " + std::to_string(layer_) + " in memory";
    }
    // The summary goes nowhere: its values come back through Finish.
    const std::string& SummaryPart() const override { return name_; }
    // Finishing needs exactly values_ values, one full shots × width sinogram; only then is the
    // summary copied into the caller's slot for this layer.
    bool Finish(const LayerSummary& summary, std::string& error) override
    {
        if (filled_ != values_) {
            error = "layer " + std::to_string(layer_) + ": " + std::to_string(filled_) +
                    " sinogram values, not " + std::to_string(values_);
            return false;
        }
        summary_ = summary;
        return true;
    }
    // Nothing to undo: any rows already written stay in the caller's array.
    void Abandon() override {}

private:
    int layer_;
    int width_;
    void* out_;
    bool single_;
    size_t values_;
    size_t filled_ = 0;
    LayerSummary& summary_;
    // Kept as a member because SummaryPart returns it by reference.
    std::string name_;
};

// Hands out a MemoryLayer per layer, at the place of its first request.
class MemoryOutput : public RunOutput {
public:
    // emplace keeps the first index of a layer asked for twice, e.g. layers {5, 3, 5} map 5 to 0
    // and 3 to 1; the duplicate's slot is filled by copying later.
    MemoryOutput(const SinogramRequest& request, size_t layer_values,
                 std::vector<LayerSummary>& summaries)
        : request_(request), layer_values_(layer_values), summaries_(summaries)
    {
        for (size_t i = 0; i < request.layers.size(); ++i) {
            first_index_.emplace(request.layers[i], i);
        }
    }
    std::unique_ptr<LayerOutput> OpenLayer(int layer, int width, int /*shots*/,
                                           std::string& error) override
    {
        const auto found = first_index_.find(layer);
        if (found == first_index_.end()) {
            error = "layer " + std::to_string(layer) + " was not asked for";
            return nullptr;
        }
        const size_t index = found->second;
        const size_t bytes = request_.single ? sizeof(float) : sizeof(double);
        // The layer's slot: e.g. index 1 with 1000 values per layer as doubles starts 8000 bytes
        // into out.
        void* out = static_cast<char*>(request_.out) + index * layer_values_ * bytes;
        return std::make_unique<MemoryLayer>(layer, width, out, request_.single, layer_values_,
                                             summaries_[index]);
    }
    bool FinishRun(std::string& /*error*/) override { return true; }
    std::vector<OutputName> LayerNames(int /*layer*/) const override { return {}; }

private:
    const SinogramRequest& request_;
    size_t layer_values_;
    std::vector<LayerSummary>& summaries_;
    std::map<int, size_t> first_index_;
};

// Blocks over the sorted layers: the loader reads a block's rows as one
// run of layers at a step, so an evenly spaced list (every 8th layer) is
// read at its step, and any other list in runs cut where a block's span
// would pass the plan's layers.
std::vector<Block> Spans(const std::vector<int>& sorted, int block_layers)
{
    std::vector<Block> spans;
    // The step is the first gap, and it falls back to 1 if any other gap differs: {0, 8, 16} keeps
    // step 8, while {0, 8, 16, 40} uses 1.
    int step = sorted.size() > 1 ? sorted[1] - sorted[0] : 1;
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i] - sorted[i - 1] != step) {
            step = 1;
        }
    }
    for (const int layer : sorted) {
        // A layer starts a new span when its distance from the span's first layer, in steps, plus
        // one exceeds block_layers. With step 8 and block_layers 3, {0, 8, 16, 24} gives spans {0,
        // count 3} and {24, count 1}. With step 1 and block_layers 10, {0, 1, 50} gives {0, count
        // 2} and {50, count 1}.
        if (spans.empty() || (layer - spans.back().first) / step + 1 > block_layers) {
            spans.push_back({layer, 1, step});
        } else {
            spans.back().count = (layer - spans.back().first) / step + 1;
        }
    }
    return spans;
}

}  // namespace

bool OpenScanSource(const std::string& directory, EditionId edition, const ScanNames& names,
                    ScanSource& scan, ScanProblem& problem)
{
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0) {
        return Fail(problem, errno, directory, std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return Fail(problem, ENOTDIR, directory, std::strerror(ENOTDIR));
    }
    const std::string head = InDirectory(directory, names.head);
    const std::string dark = InDirectory(directory, names.dark);
    // run.head and run.dark are fixed buffers filled by snprintf, which would truncate a longer
    // path, so such a name is refused here and the longer of the two is reported.
    if (head.size() > static_cast<size_t>(kMaxNameLength) ||
        dark.size() > static_cast<size_t>(kMaxNameLength)) {
        problem.bad_argument = true;
        return Fail(problem, 0, directory,
                    "head and dark, with the scan's directory, take at most " +
                        std::to_string(kMaxNameLength) + " characters: " +
                        (head.size() > dark.size() ? head : dark));
    }
    scan.directory = directory;
    scan.edition = edition;
    // The ScanSource owns the RunState; InitRunState must run before the names and blackarea are
    // stored in it.
    scan.run = std::make_unique<RunState>();
    RunState& run = *scan.run;
    InitRunState(run, edition);
    std::snprintf(run.head, sizeof run.head, "%s", head.c_str());
    std::snprintf(run.dark, sizeof run.dark, "%s", dark.c_str());
    run.blackarea = names.blackarea;
    // The log is read before the dark image, and a failed log stops before OpenDark, which reads
    // run.dark as set above.
    if (!OpenLog(InDirectory(directory, "output.log"), run, problem) || !OpenDark(scan, problem)) {
        return false;
    }
    scan.list = BuildLoadList(run, scan.dark_width);
    if (scan.list.bad_number != 0) {
        return Fail(problem, 0, InDirectory(directory, "output.log"),
                    "output.log puts image " +
                        std::to_string(scan.list.bad_number == -1 ? 0 : scan.list.bad_number) +
                        " in the walk; image numbers start at 1");
    }
    return true;
}

namespace {

// Gathers one MakeSinograms call's references. PlanRun fills plan, and the mutex exists because
// RunSpan's jobs write problem concurrently.
struct Making {
    const ScanSource& scan;
    const SinogramRequest& request;
    SinogramResult& result;
    ScanProblem& problem;
    BlockPlan plan{};
    std::mutex mutex;  // guards problem from the jobs
};

bool Layers(const ScanSource& scan, const SinogramRequest& request, ScanProblem& problem,
            std::vector<int>& sorted)
{
    for (const int layer : request.layers) {
        // Every layer must be a whole row of the dark image, in [0, dark_rows); the first layer
        // outside it fails the whole request.
        if (layer < 0 || layer >= scan.dark_rows) {
            problem.bad_argument = true;
            return Fail(problem, 0, scan.run->dark,
                        "layer " + std::to_string(layer) + " is not a row of " + scan.run->dark +
                            ", which holds rows 0 to " + std::to_string(scan.dark_rows - 1));
        }
    }
    sorted = request.layers;
    std::sort(sorted.begin(), sorted.end());
    // Sorted and without duplicates, e.g. {7, 2, 7} becomes {2, 7}; an empty request passes with
    // an empty list.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return true;
}

// The rows a span holds per layer: the layer's own, and the rows around it
// that the stages need; the spans' layers may lie at any step, so each is
// counted with its rows around, as though none were shared.
BlockRowShape SpanRows(const SinogramRequest& request)
{
    return RowShape(2, 1, request.stages != nullptr ? request.stages->rows_around : 0);
}

int RowsAround(const SinogramRequest& request)
{
    return request.stages != nullptr ? request.stages->rows_around : 0;
}

bool PlanRun(Making& m, size_t layer_count)
{
    // Base sizes from the engine, then widened for this request. Stages add per-job bytes, the
    // shared buffer gains the rows beside the layers, and each layer's bytes are multiplied by the
    // rows it holds.
    BatchSizes sizes = SizesOf(*m.scan.run, m.scan.list, m.scan.dark_width);
    if (m.request.stages != nullptr) {
        sizes.job_bytes += StagedLayerBytes(*m.request.stages, m.scan.dark_width, m.scan.shots());
    }
    const BlockRowShape rows = SpanRows(m.request);
    sizes.buffer_bytes += sizes.layer_bytes * rows.beside;
    sizes.layer_bytes *= rows.per_layer;
    // Zero or negative memory and jobs take the engine's defaults.
    const long long memory = m.request.memory > 0 ? m.request.memory : DefaultMemory();
    const int jobs = m.request.jobs > 0 ? m.request.jobs : DefaultJobs();
    if (PlanBlocks(sizes, memory, jobs, static_cast<int>(layer_count), m.plan, false)) {
        return true;
    }
    // The sum counts one of each part, the cost of one layer on one job, so the caller learns the
    // least memory that could work.
    m.result.needed_memory =
        sizes.fixed_bytes + sizes.job_bytes + sizes.buffer_bytes + sizes.layer_bytes;
    m.problem.bad_argument = true;
    return Fail(m.problem, 0, "",
                "memory=" + std::to_string(memory) +
                    " is too small for this scan: one layer on one job needs " +
                    std::to_string(m.result.needed_memory) + " bytes");
}

// Every wanted layer of one span, on the plan's jobs.
bool RunSpan(Making& m, const std::vector<int>& layers, const RowStore& store, RunOutput& output,
             std::vector<std::unique_ptr<WorkerState>>& workers)
{
    // One LayerJob is shared by every job of the span. Each job uses the WorkerState at its worker
    // index, so no two jobs share one.
    const LayerJob job{*m.scan.run, store, m.scan.dark_width, output, 1, m.request.stages};
    SharedWork work(m.plan.jobs, static_cast<int>(layers.size()), [&](int i, int worker) {
        LayerOutcome outcome;
        RunLayer(job, *workers[static_cast<size_t>(worker)], layers[static_cast<size_t>(i)],
                 outcome);
        if (!outcome.done) {
            std::lock_guard<std::mutex> hold(m.mutex);
            // Only the first failure is kept; later failing layers leave the message alone.
            if (m.problem.message.empty()) {
                m.problem.message = "layer " + std::to_string(layers[static_cast<size_t>(i)]) +
                                    ": " + outcome.problem + "; what it printed:\n" +
                                    outcome.text;
            }
        }
        return outcome.done;
    });
    // False when a layer failed or when tick asked to stop.
    return work.Wait(m.request.tick);
}

}  // namespace

bool MakeSinograms(const ScanSource& scan, const SinogramRequest& request, SinogramResult& result,
                   ScanProblem& problem)
{
    std::vector<int> sorted;
    if (!Layers(scan, request, problem, sorted) || sorted.empty()) {
        // An empty request returns true with nothing made. An out-of-range layer returns false,
        // because Layers set the message.
        return sorted.empty() && problem.message.empty();
    }
    Making m{scan, request, result, problem, {}, {}};
    if (!PlanRun(m, sorted.size())) {
        return false;
    }
    const std::vector<Block> spans = Spans(sorted, m.plan.block_layers);
    const size_t layer_values = static_cast<size_t>(scan.shots()) * scan.dark_width;
    // One summary per requested entry, duplicates included. Finish fills the first occurrence's
    // slot, and the copy loop below fills the rest.
    result.summaries.assign(request.layers.size(), LayerSummary{});
    MemoryOutput output(request, layer_values, result.summaries);
    Progress progress(true, static_cast<int>(spans.size()),
                      static_cast<int>(scan.list.items.size()), static_cast<int>(sorted.size()));
    BlockLoader loader(*scan.run, scan.list, scan.dark_width, m.plan.jobs, progress);
    size_t bytes = 0;
    const BlockRowShape rows = SpanRows(request);
    // Buffer rows for one block: block_layers × per_layer plus the shared rows beside them. A
    // failure throws instead of filling problem.
    if (!loader.Allocate(1, m.plan.block_layers * rows.per_layer + rows.beside, bytes)) {
        throw std::bad_alloc();
    }
    std::vector<std::unique_ptr<WorkerState>> workers;
    for (int j = 0; j < m.plan.jobs; ++j) {
        workers.push_back(std::make_unique<WorkerState>());
    }
    size_t next = 0;
    for (const Block& span : spans) {
        // RowsOf adds the rows around that the stages need and is bounded by dark_rows.
        loader.Start(RowsOf(span, 1, RowsAround(request), scan.dark_rows));
        LoadProblem read;
        if (!loader.Wait(request.tick, read)) {
            // A failure with no text is taken as a stop by tick.
            result.stopped = read.text.empty();
            // A system call that failed on an image: its errno and path, as
            // Python's own file errors give them (FileNotFoundError, ...).
            return read.error != 0 ? Fail(problem, read.error, read.file, std::strerror(read.error))
                                   : Fail(problem, 0, scan.directory, read.text);
        }
        std::vector<int> wanted;
        // next walks sorted once, giving each span the layers up to its last. Because the spans
        // come from the same sorted list in order, each layer goes to exactly one span.
        while (next < sorted.size() && sorted[next] <= span.last()) {
            wanted.push_back(sorted[next++]);
        }
        if (!RunSpan(m, wanted, loader.store(), output, workers)) {
            // If no job left a message, the span ended because tick asked to stop.
            result.stopped = problem.message.empty();
            return false;
        }
    }
    // A layer asked for twice is made once and copied.
    std::map<int, size_t> first;
    const size_t bytes_per_layer = layer_values * (request.single ? sizeof(float) : sizeof(double));
    char* base = static_cast<char*>(request.out);
    for (size_t i = 0; i < request.layers.size(); ++i) {
        // A repeated layer copies the bytes and summary of its first occurrence, e.g. for layers
        // {5, 3, 5}, slot 2 gets slot 0's sinogram.
        const auto [at, fresh] = first.emplace(request.layers[i], i);
        if (!fresh) {
            std::memcpy(base + i * bytes_per_layer, base + at->second * bytes_per_layer,
                        bytes_per_layer);
            result.summaries[i] = result.summaries[at->second];
        }
    }
    return true;
}
