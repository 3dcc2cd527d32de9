// st.Scan and st.fit_centres: sinograms made from a scan's images by the
// batch engine, straight into numpy arrays.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/edition.h"
#include "engine/centre_csv.h"
#include "recon/centre_estimate.h"
#include "python/py_common.h"
#include "python/scan_source.h"

namespace {

// An opened source together with the strings it was opened with, kept for the properties, the repr
// and the layer error messages.
struct PyScan {
    ScanSource source;
    std::string path;
    std::string edition;
    std::string head;
    std::string dark;
    // Stays 0 unless given, and only the stream edition may give it.
    int blackarea = 0;
};

EditionId EditionOf(const std::string& name)
{
    // kBlock is only a starting value; an unknown name raises before it could be returned.
    EditionId id = EditionId::kBlock;
    if (!EditionNamed(name, id)) {
        RaiseValue("edition takes " + EditionNameList() + ", not '" + name + "'");
    }
    return id;
}

// A bad argument becomes ValueError; any other problem goes to RaiseFile with its errno, message
// and path. Neither path may return.
[[noreturn]] void RaiseProblem(const ScanProblem& problem)
{
    if (problem.bad_argument) {
        RaiseValue(problem.message);
    }
    RaiseFile(problem.errno_value, problem.message, problem.path);
}

std::unique_ptr<PyScan> OpenScan(const py::object& path, const std::string& edition,
                                 const std::string& head, const std::string& dark,
                                 const py::object& blackarea)
{
    auto scan = std::make_unique<PyScan>();
    // os.fspath accepts a str or any os.PathLike, so pathlib paths work as directory names.
    scan->path = py::str(py::module_::import("os").attr("fspath")(path));
    scan->edition = edition;
    scan->head = head;
    scan->dark = dark;
    // The edition is checked before blackarea, which depends on it, and before head.
    const EditionId id = EditionOf(edition);
    if (!blackarea.is_none()) {
        if (id != EditionId::kStream) {
            RaiseValue("blackarea applies to edition='stream' only");
        }
        const WholeNumber rows = WholeOf(blackarea, true);
        // Any whole number of rows from 0 to 2^30 is accepted.
        if (!rows.Within(0, 1LL << 30)) {
            RaiseValue("blackarea takes a number of rows from 0, not " +
                       py::repr(blackarea).cast<std::string>());
        }
        scan->blackarea = static_cast<int>(rows.value);
    }
    if (head.empty()) {
        RaiseValue("head: an empty image prefix");
    }
    ScanProblem problem;
    // Head, dark and the blackarea row count are passed together as the source's options.
    if (!OpenScanSource(scan->path, id, {head, dark, scan->blackarea}, scan->source, problem)) {
        RaiseProblem(problem);
    }
    return scan;
}

// Lists layers to make. None means every row of the dark image, from 0 up, capped at 2^30 entries.
std::vector<int> LayersOf(const PyScan& scan, const py::object& layers)
{
    std::vector<int> list;
    if (layers.is_none()) {
        for (long long l = 0; l < scan.source.dark_rows && l < (1LL << 30); ++l) {
            list.push_back(static_cast<int>(l));
        }
        return list;
    }
    // A lone whole number is refused even where it would be iterable, so layers=3 gets the
    // sequence message rather than being read as one layer.
    if (WholeOf(layers, true).whole || !py::isinstance<py::iterable>(layers)) {
        RaiseValue("layers: expected a sequence of layers, such as range(0, 8) or [3], not " +
                   py::repr(layers).cast<std::string>());
    }
    // Order and duplicates are kept as given. Sinograms follows this order, and FitCentres sorts
    // and deduplicates afterwards.
    for (const py::handle value : py::iter(layers)) {
        const WholeNumber layer = WholeOf(value, true);
        if (!layer.whole) {
            RaiseValue("layers: a layer is a whole number, not " + py::repr(value).cast<std::string>());
        }
        // Each layer must be a row from 0 to dark_rows - 1; when the dark image has no rows, every
        // layer is refused.
        if (!layer.Within(0, scan.source.dark_rows - 1)) {
            RaiseValue("layers: layer " + layer.text + " is not a row of " + scan.dark +
                       ", which holds rows 0 to " + std::to_string(scan.source.dark_rows - 1));
        }
        list.push_back(static_cast<int>(layer.value));
    }
    return list;
}

// None becomes 0 in the request. Strings go to ParseByteSize, and plain numbers must be whole and
// at least 1 byte.
long long MemoryOf(const py::object& memory)
{
    if (memory.is_none()) {
        return 0;
    }
    long long bytes = 0;
    if (py::isinstance<py::str>(memory)) {
        if (!ParseByteSize(memory.cast<std::string>(), bytes)) {
            RaiseValue("memory takes bytes, or a size such as '512M' or '2G', not " +
                       py::repr(memory).cast<std::string>());
        }
        return bytes;
    }
    const WholeNumber n = WholeOf(memory, true);
    if (!n.Within(1, LLONG_MAX)) {
        RaiseValue("memory takes bytes, or a size such as '512M' or '2G', not " +
                   py::repr(memory).cast<std::string>());
    }
    return n.value;
}

// Makes `request.layers` into `out` with the GIL released, polling Ctrl-C.
void Make(const PyScan& scan, SinogramRequest& request, SinogramResult& result)
{
    ScanProblem problem;
    StopCheck stop;
    // The engine's tick reports this call's StopCheck, which polls Ctrl-C while the GIL is
    // released.
    request.tick = [&] { return stop.Tick(); };
    bool ok = false;
    bool no_memory = false;
    {
        py::gil_scoped_release free;
        try {
            // bad_alloc is caught inside the released block and raised again only after the GIL is
            // retaken and the stop has been checked.
            ok = MakeSinograms(scan.source, request, result, problem);
        } catch (const std::bad_alloc&) {
            no_memory = true;
        }
    }
    stop.Rethrow();
    if (no_memory) {
        throw std::bad_alloc();
    }
    if (!ok) {
        // A run cut short by a stop lets CheckSignals raise the pending signal's exception; any
        // other failure is reported from `problem`.
        if (result.stopped) {
            CheckSignals();
        }
        RaiseProblem(problem);
    }
}

py::array Sinograms(const PyScan& scan, const py::object& layers, const py::object& dtype,
                    const py::object& jobs, const py::object& memory)
{
    // from_args accepts a dtype, a numpy scalar type or a name such as "float32"; only float32 and
    // float64 get past the check.
    const py::dtype wanted = py::dtype::from_args(dtype);
    const bool single = wanted.equal(py::dtype::of<float>());
    if (!single && !wanted.equal(py::dtype::of<double>())) {
        RaiseValue("dtype takes float32 or float64, not " + py::str(py::object(wanted)).cast<std::string>());
    }
    SinogramRequest request;
    request.layers = LayersOf(scan, layers);
    request.jobs = JobsOf(jobs);
    request.memory = MemoryOf(memory);
    request.single = single;
    // One sinogram per listed layer; an empty layer list yields a (0, shots, width) array.
    const std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(request.layers.size()),
                                            scan.source.shots(), scan.source.dark_width};
    // Allocated in the chosen type. request.single tells the engine which element type it writes
    // through `out`.
    py::array out = single ? py::array(py::array_t<float>(shape)) : py::array(py::array_t<double>(shape));
    request.out = out.mutable_data();
    SinogramResult result;
    Make(scan, request, result);
    return out;
}

py::array Sinogram(const PyScan& scan, const py::object& layer, const py::object& jobs)
{
    const WholeNumber l = WholeOf(layer, true);
    if (!l.whole) {
        RaiseValue("layer: expected a whole number, not " + py::repr(layer).cast<std::string>());
    }
    if (!l.Within(0, scan.source.dark_rows - 1)) {
        RaiseValue("layer " + l.text + " is not a row of " + scan.dark +
                   ", which holds rows 0 to " + std::to_string(scan.source.dark_rows - 1));
    }
    // Reuses Sinograms with a one-element tuple, float64 and the default memory bound, then drops
    // the leading axis of length 1.
    py::array three = Sinograms(scan, py::make_tuple(l.value), py::str("float64"), jobs, py::none());
    return three.attr("reshape")(scan.source.shots(), scan.source.dark_width);
}

// Every layer's refined centre, made a chunk of layers at a time so that the
// sinograms held stay small.
std::vector<CentreRow> CentreRows(const PyScan& scan, const std::vector<int>& layers, int jobs,
                                  long long memory)
{
    const int width = scan.source.dark_width;
    const int shots = scan.source.shots();
    const size_t values = static_cast<size_t>(width) * static_cast<size_t>(shots);
    // Layers per chunk: 256 MiB divided by one sinogram's doubles, and at least 1. Width 2048 and
    // 900 shots make 14745600 bytes per sinogram, so 18 layers a chunk.
    const size_t chunk = std::max<size_t>(1, (256u << 20) / (values * sizeof(double)));
    std::vector<CentreRow> rows;
    std::vector<std::unique_ptr<CentreFinder>> finders;
    // Destroys the finders under DoublePlannerLock on every way out, including a raise from
    // Prepare or Make, just as they are created under it.
    struct Release {
        std::vector<std::unique_ptr<CentreFinder>>& finders;
        ~Release()
        {
            std::lock_guard<std::mutex> hold(DoublePlannerLock());
            finders.clear();
        }
    } release{finders};
    std::string error;
    // One finder per job, each prepared for a 180 degree arc and the default centre range for this
    // width; a failed Prepare raises.
    for (int j = 0; j < jobs; ++j) {
        std::lock_guard<std::mutex> hold(DoublePlannerLock());
        finders.push_back(std::make_unique<CentreFinder>());
        if (!finders.back()->Prepare(width, shots, 180.0, DefaultCentreRange(width), error)) {
            RaiseValue("the scan's sinograms do not suit the centre estimate: " + error);
        }
    }
    // One buffer reused for every chunk; only its size changes between chunks.
    std::vector<double> sinograms;
    for (size_t first = 0; first < layers.size(); first += chunk) {
        SinogramRequest request;
        // This chunk's layers, from `first` up to `chunk` more or to the end of the list.
        request.layers.assign(layers.begin() + static_cast<long>(first),
                              layers.begin() + static_cast<long>(std::min(layers.size(), first + chunk)));
        request.jobs = jobs;
        request.memory = memory;
        sinograms.resize(values * request.layers.size());
        request.out = sinograms.data();
        SinogramResult result;
        Make(scan, request, result);
        std::vector<CentreEstimate> estimates(request.layers.size());
        StopCheck stop;
        {
            py::gil_scoped_release free;
            // `jobs` workers estimate this chunk's layers; the worker index selects a finder, so
            // no finder is used by two threads at once.
            SharedWork work(jobs, static_cast<int>(estimates.size()), [&](int i, int worker) {
                estimates[static_cast<size_t>(i)] = finders[static_cast<size_t>(worker)]->Find(
                    sinograms.data() + static_cast<size_t>(i) * values);
                return true;
            });
            // Wait's result is not used. A stop is reported by Rethrow below, and the estimates
            // are kept otherwise.
            work.Wait([&] { return stop.Tick(); });
        }
        stop.Rethrow();
        for (size_t i = 0; i < estimates.size(); ++i) {
            // Each row pairs the layer and the engine's centre from the sinogram summary with the
            // refined centre and confidence of the estimate.
            rows.push_back(RowOf(request.layers[i], result.summaries[i].centre,
                                 estimates[i].centre, estimates[i].confidence));
        }
    }
    return rows;
}

py::dict FitCentres(const PyScan& scan, const py::object& layers_given, const py::object& jobs_given,
                    const py::object& memory)
{
    // Sorted and deduplicated, so rows come out in ascending layer order with each layer once.
    std::vector<int> layers = LayersOf(scan, layers_given);
    std::sort(layers.begin(), layers.end());
    layers.erase(std::unique(layers.begin(), layers.end()), layers.end());
    if (layers.empty()) {
        RaiseValue("layers: no layer to fit");
    }
    const std::vector<CentreRow> rows = CentreRows(scan, layers, JobsOf(jobs_given), MemoryOf(memory));
    const CentreLine line = FitRows(rows);
    // `any` is true when at least one row took part in the fit; without one, fit, residual, ends,
    // tilt and intercept are NaN.
    const bool any = std::find(line.used.begin(), line.used.end(), true) != line.used.end();
    const size_t n = rows.size();
    py::array_t<int> layer(n);
    py::array_t<double> part(n), centre(n), confidence(n), fit(n), residual(n);
    py::array_t<bool> used(n);
    for (size_t i = 0; i < n; ++i) {
        const CentreRow& r = rows[i];
        layer.mutable_at(i) = r.layer;
        part.mutable_at(i) = r.part_centre;
        centre.mutable_at(i) = r.centre;
        confidence.mutable_at(i) = r.confidence;
        // With no line, `f` is NaN, so the residual below is NaN as well.
        const double f = any ? line.At(r.layer) : std::nan("");
        fit.mutable_at(i) = f;
        residual.mutable_at(i) = r.centre - f;
        // line.used is read by row position, so it is taken to hold one flag per row in the same
        // order.
        used.mutable_at(i) = any && line.used[i];
    }
    py::dict d;
    d["layer"] = layer;
    d["part_centre"] = part;
    d["centre"] = centre;
    d["confidence"] = confidence;
    d["fit"] = fit;
    d["residual"] = residual;
    d["used"] = used;
    d["fitted"] = any;
    const double nan = std::nan("");
    // The first and last rows hold the smallest and largest layers because of the sort. `rows` has
    // one entry per layer, and the empty case was refused above.
    d["ends"] = py::make_tuple(py::make_tuple(rows.front().layer, any ? line.At(rows.front().layer) : nan),
                               py::make_tuple(rows.back().layer, any ? line.At(rows.back().layer) : nan));
    d["tilt"] = any ? line.tilt : nan;
    d["intercept"] = any ? line.intercept : nan;
    return d;
}

}  // namespace

void AddScan(py::module_& m)
{
    // The constructor runs OpenScan, so every argument check and file read happens when Python
    // calls Scan(...).
    py::class_<PyScan>(m, "Scan", R"(A scan directory, opened as sinobatch opens it.

Scan(path, edition="block", head="q", dark="dark.img", blackarea=None)

path: the scan directory (output.log, the dark image, the images
    HEAD001.img ...); nothing in it is written.
edition: whose sinograms to make: "block" (sinoblock's), "large"
    (sinolarge's: unsigned pixels, column 772 repaired, baseline kept) or
    "stream" (sinostream's).
head, dark: the image prefix and the dark image's name, in the directory.
blackarea: stream only: the number of leading rows written as zeros.

Reads output.log and the dark image's header at once: FileNotFoundError,
PermissionError or OSError name a file that cannot be read and why;
ValueError a bad argument.)")
        .def(py::init(&OpenScan), py::arg("path"), py::arg("edition") = "block",
             py::arg("head") = "q", py::arg("dark") = "dark.img",
             py::arg("blackarea") = py::none())
        .def_property_readonly(
            "width", [](const PyScan& s) { return s.source.dark_width; },
            "Detector pixels per row (the dark image's width).")
        .def_property_readonly(
            "rows", [](const PyScan& s) { return s.source.dark_rows; },
            "Layers: the whole rows of the dark image (layers 0 to rows - 1).")
        .def_property_readonly(
            "shots", [](const PyScan& s) { return s.source.shots(); },
            "Projections per sinogram: the shot lines of output.log.")
        .def_property_readonly("path", [](const PyScan& s) { return s.path; }, "The scan directory.")
        .def_property_readonly(
            "edition", [](const PyScan& s) { return s.edition; },
            "Whose sinograms are made: block, large or stream.")
        .def_property_readonly(
            "head", [](const PyScan& s) { return s.head; }, "The image prefix (q001.img: q).")
        .def_property_readonly(
            "dark", [](const PyScan& s) { return s.dark; }, "The dark image's name.")
        .def("__repr__",
             [](const PyScan& s) {
                 // Shows the path and edition as given, along with the sizes read from the scan.
                 return "Scan('" + s.path + "', edition='" + s.edition + "', width=" +
                        std::to_string(s.source.dark_width) + ", rows=" +
                        std::to_string(s.source.dark_rows) + ", shots=" +
                        std::to_string(s.source.shots()) + ")";
             })
        .def("sinogram", &Sinogram, py::arg("layer"), py::arg("jobs") = py::none(),
             R"(The sinogram of one layer: float64 (shots, width), attenuation ln(I0/(P-D)),
one row per projection in scan order; the very values sinobatch writes to
s%04d.sin for this edition, head and dark. Raises ValueError for a layer
outside 0 to rows - 1; FileNotFoundError (PermissionError, ...) for an
image that cannot be opened, OSError naming an image that cannot be used.)")
        .def("sinograms", &Sinograms, py::arg("layers"), py::arg("dtype") = "float32",
             py::arg("jobs") = py::none(), py::arg("memory") = py::none(),
             R"(The sinograms of many layers: array (len(layers), shots, width).

layers: a sequence of layers (range(0, 64), a list, a numpy array), in the
    order wanted; each image is read once per block of layers.
dtype: "float32" (the values sinobatch --format tiff and hdf5 store: the
    doubles rounded to nearest) or "float64" (s%04d.sin's values).
jobs: threads (default: every core the process may run on).
memory: bound on the engine's working memory beyond the returned array,
    bytes or a size such as "512M" or "2G" (default: sinobatch's).
The GIL is released; Ctrl-C stops the call within a second
(KeyboardInterrupt).)");
    // Registers fit_centres as a module function taking a Scan; layers, jobs and memory default to
    // None.
    m.def("fit_centres", &FitCentres, py::arg("scan"), py::arg("layers") = py::none(),
          py::arg("jobs") = py::none(), py::arg("memory") = py::none(),
          R"(The refined centre of every layer and the straight line through them,
as sinobatch --centres writes centres.csv.

scan: a Scan; layers: a sequence of layers (default: every row).
Returns a dict of numpy arrays, one entry per layer in ascending order:
layer, part_centre (line 4 of s%04d.tmp), centre and confidence (the
refined estimate, rounded as centres.csv prints them: 4 and 3 decimals),
fit (the line at the layer) and residual (centre - fit), used (the layer
took part in the fit); and the line: fitted (False when fewer than one
confident layer), ends ((first layer, centre), (last layer, centre)),
tilt (pixels per layer) and intercept (the centre at layer 0). Centres in
pixels, pixel i at position i; NaN where no line was fitted.)");
}
