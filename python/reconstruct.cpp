// st.reconstruct: one slice or a stack of slices, through the function every
// program that reconstructs calls (recon/reconstruction.h).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "python/py_common.h"
#include "recon/reconstruction.h"
#include "recon/sinogram_bin.h"

namespace {

// Converts one Python value to a double for the argument `name`. Any value the pybind11 cast
// rejects, and any NaN or infinity it accepts, ends in RaiseValue with a message that names the
// argument and shows the value's repr.
double FiniteNumber(const py::handle& value, const char* name)
{
    double number = 0.0;
    try {
        number = value.cast<double>();
    } catch (const py::cast_error&) {
        RaiseValue(std::string(name) + ": expected a number, not " +
                   py::repr(value).cast<std::string>());
    }
    // The cast accepts float('nan') and float('inf'), so this is the only place non-finite centres
    // are turned away.
    if (!std::isfinite(number)) {
        RaiseValue(std::string(name) + " must be a finite number, not " +
                   py::repr(value).cast<std::string>());
    }
    return number;
}

// One centre per layer: a number for all, or a sequence of `layers`; each
// on the row, as sinoview refuses a centre off it.
std::vector<double> Centres(const py::object& centre, size_t layers, int width, bool stack)
{
    std::vector<double> centres;
    // Only a stack reads `centre` as a sequence. A string also has __len__, so it is sent to the
    // single-number branch, where FiniteNumber rejects it with a number message. For a single
    // sinogram a list falls through to FiniteNumber as well.
    if (stack && !py::isinstance<py::str>(centre) && py::hasattr(centre, "__len__")) {
        // builtins.list copies any sized iterable, such as a tuple, range or numpy array, into a
        // list once, so its length and its iteration agree.
        const py::sequence values = py::reinterpret_borrow<py::sequence>(
            py::module_::import("builtins").attr("list")(centre));
        // The count must equal `layers` exactly. With bin > 1 that is the number of binned slices,
        // not the number of input sinograms, so a stack of 10 with bin 4 wants 2 centres.
        if (values.size() != layers) {
            RaiseValue("centre: " + std::to_string(values.size()) + " centres for " +
                       std::to_string(layers) + " sinograms");
        }
        for (const py::handle value : values) {
            centres.push_back(FiniteNumber(value, "centre"));
        }
    } else {
        // A single number is repeated for every layer. For one sinogram `layers` is 1, so this
        // yields one centre.
        centres.assign(layers, FiniteNumber(centre, "centre"));
    }
    for (const double c : centres) {
        // Bounds are inclusive and are checked against the full, unbinned width. With width 2048,
        // 0 and 2047 pass, while -0.1 and 2047.5 are refused.
        if (c < 0.0 || c > width - 1) {
            // snprintf truncates to the buffer rather than writing past it; %g keeps fractional
            // centres readable.
            char text[160];
            std::snprintf(text, sizeof text,
                          "centre %g lies off the row of %d pixels (0 to %d)", c, width,
                          width - 1);
            RaiseValue(text);
        }
    }
    return centres;
}

// Shots and width come from the last two axes, so a 2-D sinogram and a stack read the same way.
// Size defaults to the width; the Reconstruct caller may replace both after binning.
ReconSettings Settings(const DoubleArray& rows, const py::object& size, const std::string& filter,
                       double arc, const std::string& method, const std::string& outside)
{
    ReconSettings s;
    s.shots = static_cast<int>(rows.shape(rows.ndim() - 2));
    s.width = static_cast<int>(rows.shape(rows.ndim() - 1));
    s.size = s.width;
    if (!size.is_none()) {
        const WholeNumber n = WholeOf(size, false);
        if (!n.whole) {
            RaiseValue("size must be a whole number of pixels or None, not " +
                       py::repr(size).cast<std::string>());
        }
        // n.text carries the value as the caller wrote it, so an out-of-range size is reported
        // verbatim.
        if (!n.Within(1, kMaxReconSize)) {
            RaiseValue("size must lie between 1 and " + std::to_string(kMaxReconSize) +
                       ", not " + n.text);
        }
        s.size = static_cast<int>(n.value);
    }
    if (!ParseFilterWindow(filter, s.filter)) {
        RaiseValue("filter takes ramp, shepp-logan, cosine or hann, not '" + filter + "'");
    }
    // The isfinite test comes first, and the negated range form also fails for NaN. 0 is excluded
    // and 360 is allowed.
    if (!std::isfinite(arc) || !(arc > 0.0 && arc <= 360.0)) {
        RaiseValue("arc must lie in (0, 360] degrees, not " + py::repr(py::float_(arc)).cast<std::string>());
    }
    s.arc_degrees = arc;
    if (!ParseReconMethod(method, s.method)) {
        RaiseValue("method takes fast or direct, not '" + method + "'");
    }
    if (outside != "zero" && outside != "keep") {
        RaiseValue("outside takes zero or keep, not '" + outside + "'");
    }
    // Only the exact string "keep" keeps the outside pixels; every other accepted value was
    // "zero".
    s.keep_outside = outside == "keep";
    return s;
}

// The slices of one call: whole slices side by side, one worker per job
// (the programs' loop, and its speed), each worker taking the next slice.
// A slice's bytes do not depend on the threads that made it.
struct SliceWork {
    // Holds references to the plan and the centres and raw pointers into the input and output. The
    // caller must keep all four alive until RunWorkers has joined every thread.
    SliceWork(const ReconPlan& p, const double* i, float* o, const std::vector<double>& c,
              size_t sinogram, size_t slice)
        : plan(p), in(i), out(o), centres(c), sinogram_values(sinogram), slice_values(slice)
    {
    }
    const ReconPlan& plan;
    const double* in;
    float* out;
    const std::vector<double>& centres;
    // Doubles per input sinogram (shots times the possibly binned width) and floats per output
    // slice (size squared). Slice i reads at i * sinogram_values and writes at i * slice_values.
    size_t sinogram_values = 0;
    size_t slice_values = 0;
    // Each post-increment hands out a distinct index, so no two workers ever make the same slice.
    std::atomic<size_t> next{0};
    // Set by a failing worker or by the Ctrl-C poll in RunWorkers; every worker reads it before
    // claiming another slice.
    std::atomic<bool> stop{false};
    std::mutex mutex;  // guards error, running and done
    std::condition_variable done;
    std::string error;
    bool no_memory = false;  // a worker ran out of memory
    // Workers not yet finished. RunWorkers waits for this to reach zero under `mutex`.
    int running = 0;
};

// One worker's loop. It takes the next free slice until the centres run out, a slice fails, or the
// shared stop is set. Its outcome is then folded into the shared state under the mutex.
void MakeSlices(SliceWork& w, ReconWorkspace& work)
{
    // The workspace gets a pointer to the shared stop flag for the duration of the loop.
    work.stop = &w.stop;
    std::string error;
    bool no_memory = false;
    try {
        // An index at or past centres.size() ends the loop. Once every slice is taken, each
        // worker's last claim just overshoots and stops.
        for (size_t i = w.next++; i < w.centres.size() && !w.stop.load(); i = w.next++) {
            // A false return leaves the reason in `error` and ends only this worker's loop; the
            // shared stop below ends the others.
            if (!ReconstructSlice(w.plan, work, w.in + i * w.sinogram_values, w.centres[i],
                                  w.out + i * w.slice_values, error)) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        no_memory = true;  // an exception must not leave the thread
    }
    std::lock_guard<std::mutex> hold(w.mutex);
    // Only the first failure is kept. The text "stopped" is never copied into w.error, so a stop
    // does not surface later as a ValueError.
    if (w.error.empty() && !error.empty() && error != "stopped") {
        w.error = error;
    }
    // Any failure, "stopped" included, raises the shared stop so the other workers quit early
    // instead of making slices that will be discarded.
    if (no_memory || !error.empty()) {
        w.no_memory = w.no_memory || no_memory;
        w.stop = true;
    }
    // Decrementing and notifying while holding the mutex keeps the waiter's predicate from seeing
    // a stale count.
    --w.running;
    w.done.notify_all();
}

// Workspaces for the workers: one per job and slice, down to one of every
// job when there is a single slice or memory for one only. Empty when even
// that cannot be had.
std::vector<std::unique_ptr<ReconWorkspace>> Workspaces(const ReconPlan& plan, int jobs,
                                                       size_t layers)
{
    // Workers are min(jobs, layers), each given jobs / workers jobs. With 8 jobs and 3 layers, 3
    // workspaces of 2 jobs each are asked for. With 8 jobs and 1 layer, one workspace of 8 jobs.
    const int workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(jobs), layers));
    std::vector<std::unique_ptr<ReconWorkspace>> spaces;
    for (int k = 0; k < workers; ++k) {
        std::unique_ptr<ReconWorkspace> work = MakeReconWorkspace(plan, jobs / workers);
        // The first allocation that fails stops the loop. The workspaces already made are kept,
        // and fewer slices then run side by side.
        if (!work) {
            break;
        }
        spaces.push_back(std::move(work));
    }
    // A lone survivor out of several would run with only its share of the jobs. It is dropped so
    // that it can be remade below with every job.
    if (spaces.size() == 1 && workers > 1) {
        spaces.clear();  // memory for one: give it every job
    }
    // Either no workspace could be made or the lone one was dropped: one workspace with all jobs
    // is tried. If that fails too, the empty result tells Reconstruct that memory ran out.
    if (spaces.empty()) {
        if (std::unique_ptr<ReconWorkspace> work = MakeReconWorkspace(plan, jobs)) {
            spaces.push_back(std::move(work));
        }
    }
    return spaces;
}

// Runs the workers and, on the calling thread, polls Ctrl-C every 50 ms: a
// stop abandons the slices being made, so the call returns within a second
// however large a slice is.
void RunWorkers(SliceWork& w, std::vector<std::unique_ptr<ReconWorkspace>>& spaces,
                StopCheck& stop)
{
    std::vector<std::thread> threads;
    // The count is set before any thread starts, so it can only fall. A thread that finishes at
    // once cannot bring it to zero while others are still being started.
    w.running = static_cast<int>(spaces.size());
    for (const auto& work : spaces) {
        try {
            // std::thread throws std::system_error when no thread can be started. That workspace's
            // share of `running` is then taken back under the lock, since started workers may be
            // decrementing at the same moment.
            threads.emplace_back(MakeSlices, std::ref(w), std::ref(*work));
        } catch (const std::system_error&) {
            // No more threads to be had: those started do the work.
            std::lock_guard<std::mutex> hold(w.mutex);
            --w.running;
        }
    }
    // Every thread failed to start, so `running` is already 0. It is set back to 1 and the slices
    // run on the calling thread, where Ctrl-C is not polled until all of them are done.
    if (threads.empty()) {
        w.running = 1;
        MakeSlices(w, *spaces.front());  // this thread, then: no stop before it ends
    }
    std::unique_lock<std::mutex> lock(w.mutex);
    // The predicate form returns false only on a 50 ms timeout with workers still running. The
    // lock is dropped around stop.Tick so that finishing workers are not held up by it.
    while (!w.done.wait_for(lock, std::chrono::milliseconds(50), [&] { return w.running == 0; })) {
        lock.unlock();
        // A false from Tick raises the shared stop. The loop then keeps waiting until every worker
        // has noticed it and counted itself out.
        if (!stop.Tick()) {
            w.stop = true;
        }
        lock.lock();
    }
    lock.unlock();
    // Joined only after `running` reaches zero, so each thread has already made its last write to
    // the shared state.
    for (std::thread& t : threads) {
        t.join();
    }
}

// bin: None (not binned), 2 or 4.
int BinOf(const py::object& bin)
{
    if (bin.is_none()) {
        return 1;
    }
    // Python's bool is a subclass of int, so True and False are refused here rather than read as 1
    // and 0.
    if (py::isinstance<py::int_>(bin) && !py::isinstance<py::bool_>(bin)) {
        const long long n = bin.cast<long long>();
        // A value outside int range is passed to ValidBin as 0, so truncation cannot wrap a huge
        // integer onto an accepted bin.
        if (ValidBin(n == static_cast<int>(n) ? static_cast<int>(n) : 0)) {
            return static_cast<int>(n);
        }
    }
    RaiseValue("bin takes 2, 4 or None, not " + py::repr(bin).cast<std::string>());
    return 1;
}

// The binned sinograms: each of `layers` the mean of `group` adjacent
// sinograms of `in` (1 for a single sinogram), its columns averaged in
// groups of `bin`, the trailing partial group dropped.
std::vector<double> BinnedStack(const double* in, size_t layers, int group, int shots, int width,
                                int bin)
{
    // `full` is the doubles in one input sinogram; `values` is the doubles in one binned sinogram
    // of BinnedWidth columns.
    const size_t full = static_cast<size_t>(shots) * static_cast<size_t>(width);
    const size_t values = static_cast<size_t>(shots) * static_cast<size_t>(BinnedWidth(width, bin));
    // Zero-filled because AddBinnedColumns adds into it, once for each of the `group` sinograms.
    std::vector<double> binned(layers * values, 0.0);
    for (size_t l = 0; l < layers; ++l) {
        for (int i = 0; i < group; ++i) {
            // Layer l draws on input sinograms l*group to l*group+group-1. With group 2, layer 3
            // uses sinograms 6 and 7. Sinograms past layers*group are never read.
            AddBinnedColumns(in + (l * static_cast<size_t>(group) + static_cast<size_t>(i)) * full,
                             shots, width, bin, binned.data() + l * values);
        }
        // Called once per layer, after all `group` sinograms of that layer have been added, with
        // the group count as its divisor argument.
        FinishBinnedRows(binned.data() + l * values, values, group);
    }
    return binned;
}

py::array Reconstruct(const py::object& sinogram, const py::object& centre, const py::object& size,
                      const std::string& filter, double arc, const std::string& method,
                      const py::object& jobs_given, const std::string& outside,
                      const py::object& bin_given)
{
    const DoubleArray rows = RealArray(sinogram, "sinogram");
    // A 3-D array is a stack; the axis order (layers, shots, width) is taken as given.
    const bool stack = rows.ndim() == 3;
    if (rows.ndim() != 2 && !stack) {
        RaiseValue("sinogram: expected shape (shots, width) or (layers, shots, width), not " +
                   ShapeText(rows));
    }
    // Only the shots and width axes are required to be non-empty here.
    if (rows.shape(rows.ndim() - 1) < 1 || rows.shape(rows.ndim() - 2) < 1) {
        RaiseValue("sinogram: no values in an array of shape " + ShapeText(rows));
    }
    const int bin = BinOf(bin_given);
    // A single sinogram is binned across its columns only; a stack is also binned across its
    // layers.
    const int group = stack ? bin : 1;  // a single sinogram is one row: its columns alone
    // Integer division drops a trailing partial group of layers. 10 sinograms with bin 4 give 2
    // slices, made from sinograms 0 to 7.
    const size_t layers = (stack ? static_cast<size_t>(rows.shape(0)) : 1) / static_cast<size_t>(group);
    // Settings reads shots and width from the unbinned array, so size is validated before binning
    // and the width is replaced below.
    ReconSettings s = Settings(rows, size, filter, arc, method, outside);
    // Binning needs at least one full group of sinograms (for a stack) and of columns; otherwise
    // no binned slice can be made.
    if (bin > 1 && (layers == 0 || s.width < bin)) {
        RaiseValue("bin " + std::to_string(bin) + ": a sinogram of shape " + ShapeText(rows) +
                   " holds no group of " + std::to_string(bin) +
                   (stack ? " sinograms and columns" : " columns"));
    }
    // Centres in columns of the full row, checked on it, then converted.
    std::vector<double> centres = Centres(centre, layers, s.width, stack);
    const int jobs = JobsOf(jobs_given);
    std::vector<double> binned;
    if (bin > 1) {
        // The whole binned stack is built before any slice is made, and it stays alive in `binned`
        // until Reconstruct returns.
        binned = BinnedStack(rows.data(), layers, group, s.shots, s.width, bin);
        // From here on the width is the binned one; the centres were checked against the full row
        // just above.
        s.width = BinnedWidth(s.width, bin);
        // An explicit size is kept as binned pixels; only the default follows the binned width.
        if (size.is_none()) {
            s.size = s.width;
        }
        // Each centre is moved into binned columns by BinnedCentre only after it passed the
        // full-row bounds check.
        for (double& c : centres) {
            c = BinnedCentre(c, bin);
        }
    }

    // (size, size) for one sinogram, with the layer count prepended for a stack, even when that
    // count is 1.
    std::vector<py::ssize_t> shape = {s.size, s.size};
    if (stack) {
        shape.insert(shape.begin(), static_cast<py::ssize_t>(layers));
    }
    // Allocated while the GIL is still held. It is left uninitialised, and the workers write every
    // slice.
    py::array_t<float> slices(shape);
    float* out = slices.mutable_data();
    // Workers read from the binned copy when binning, otherwise straight from the converted input.
    const double* in = bin > 1 ? binned.data() : rows.data();
    const size_t slice_values = static_cast<size_t>(s.size) * s.size;
    // Computed with the binned width, so the input offsets match the buffer `in` points at.
    const size_t sinogram_values = static_cast<size_t>(s.shots) * s.width;

    std::string error;
    bool no_memory = false;
    StopCheck stop;
    {
        // No Python object is touched while the GIL is released; the workers see only raw pointers
        // whose owners live on this stack frame.
        py::gil_scoped_release free;
        // Declared inside the released block, so the workspaces and then the plan are destroyed
        // before `free` retakes the GIL.
        std::unique_ptr<ReconPlan> plan;
        std::vector<std::unique_ptr<ReconWorkspace>> spaces;
        if (!MakeReconPlan(s, plan, error)) {
            // A plan failure whose text mentions memory becomes MemoryError; any other plan
            // failure is raised as a ValueError carrying its text.
            no_memory = error.find("memory") != std::string::npos;
        } else if ((spaces = Workspaces(*plan, jobs, layers)).empty()) {
            no_memory = true;
            error = "not enough memory for the reconstruction's work space";
        } else {
            // `w` lives on this stack frame, and RunWorkers joins every thread before returning,
            // so its references never outlive the plan or the centres.
            SliceWork w(*plan, in, out, centres, sinogram_values, slice_values);
            RunWorkers(w, spaces, stop);
            error = w.error;
            no_memory = w.no_memory;
        }
    }
    // Rethrow is consulted before the memory and error outcomes, so whatever it reports takes
    // precedence over them.
    stop.Rethrow();
    if (no_memory) {
        // pybind11 translates std::bad_alloc into Python's MemoryError.
        throw std::bad_alloc();
    }
    if (!error.empty()) {
        RaiseValue(error);
    }
    return slices;
}

}  // namespace

void AddReconstruct(py::module_& m)
{
    // Registers the binding. Only `sinogram` and `centre` lack defaults, and `jobs` and `bin`
    // default to None for JobsOf and BinOf to interpret.
    m.def("reconstruct", &Reconstruct, py::arg("sinogram"), py::arg("centre"),
          py::arg("size") = py::none(), py::arg("filter") = "ramp", py::arg("arc") = 180.0,
          py::arg("method") = "fast", py::arg("jobs") = py::none(), py::arg("outside") = "zero",
          py::arg("bin") = py::none(),
          R"(Reconstruct slices by filtered back-projection, as sinorecon and sinoview slice do.

sinogram: float array of shape (shots, width), one row per projection in scan
    order (attenuation, ln(I0/(P-D))), or a stack (layers, shots, width).
    float64 C-contiguous arrays are used as they are; any other real array is
    converted to float64 once. Non-finite values are taken as 0.
centre: rotation centre in detector pixels (pixel i at position i; fractions
    honoured), on the row (0 to width - 1). For a stack, one number for every
    layer or a sequence of one per layer.
size: N, pixels per side of the slice (default: the width).
filter: window of the ramp: "ramp", "shepp-logan", "cosine" or "hann".
arc: degrees the shots span (projection k at k * arc / shots), in (0, 360].
method: "fast" (gridding in Fourier space, O(N^2 log N)) or "direct"
    (back-projection with linear interpolation, the reference).
jobs: threads (default: every core the process may run on).
outside: "zero" sets the pixels outside the circle every projection covers
    to 0; "keep" leaves the computed values.
bin: None, 2 or 4: a binned preview, N times smaller. Each sinogram's
    columns are averaged in groups of N (a trailing partial group dropped);
    a stack's sinograms too, N adjacent ones a slice (layers // N slices,
    slice k from sinograms kN to kN+N-1). centre stays in columns of the
    full row (one per slice for a stack), converted to (C + 0.5) / N - 0.5
    on the binned row; size is in binned pixels (default: the binned
    width); values are attenuation per binned pixel.

Returns float32 (N, N), or (layers, N, N) for a stack: attenuation per pixel;
pixel [iy, ix] lies at x = ix - N//2, y = iy - N//2 pixels from the axis.
The bytes equal the programs' slice for the same sinogram, centre and
options, whatever jobs is. The GIL is released while it runs; the slices of
a stack are made side by side, one per job (a single slice on every job);
Ctrl-C (KeyboardInterrupt) stops the call within a second, abandoning the
slices being made.
Raises ValueError for a bad argument (naming it), MemoryError when the
slice or the work space cannot be had.)");
}
