// st.find_centre: the refined centre estimate of `sinoview centre`.
#include <cmath>

#include "recon/centre_estimate.h"
#include "recon/centre_range_warnings.h"
#include "python/py_common.h"

namespace {

// A finder made and destroyed under the planner's lock.
struct LockedFinder {
    std::unique_ptr<CentreFinder> finder = std::make_unique<CentreFinder>();
    // The destructor takes the planner lock before it releases the finder, so the finder is
    // destroyed under DoublePlannerLock, also when FindCentre leaves by raising.
    ~LockedFinder()
    {
        std::lock_guard<std::mutex> hold(DoublePlannerLock());
        finder.reset();
    }
};

CentreRange RangeOf(const py::object& range, int width, std::string& error)
{
    // The default range is checked too. When the width is too narrow even for it, the error names
    // the sinogram rather than a range the caller never gave.
    CentreRange r = DefaultCentreRange(width);
    if (range.is_none()) {
        if (!CheckCentreRange(r, width, error)) {
            error = "sinogram: rows of " + std::to_string(width) +
                    " pixels are too narrow for a centre estimate";
        }
        return r;
    }
    // builtins.tuple takes any iterable, so a list or a numpy array of two numbers also serves.
    const py::tuple ends = py::module_::import("builtins").attr("tuple")(range);
    if (ends.size() != 2) {
        RaiseValue("range: expected (from, to) in pixels, not " + py::repr(range).cast<std::string>());
    }
    r.from = ends[0].cast<double>();
    r.to = ends[1].cast<double>();
    if (!std::isfinite(r.from) || !std::isfinite(r.to)) {
        RaiseValue("range: both ends must be finite numbers, not " + py::repr(range).cast<std::string>());
    }
    // A failed check leaves the range's reason in `error` with a prefix; FindCentre raises it.
    if (!CheckCentreRange(r, width, error)) {
        error = "range: " + error;
    }
    return r;
}

py::object FindCentre(const py::object& sinogram, bool details, const py::object& range_given,
                      double arc)
{
    const DoubleArray rows = RealArray(sinogram, "sinogram");
    if (rows.ndim() != 2) {
        RaiseValue("sinogram: expected shape (shots, width), not " + ShapeText(rows));
    }
    const int shots = static_cast<int>(rows.shape(0));
    const int width = static_cast<int>(rows.shape(1));
    // Only finiteness is checked here.
    if (!std::isfinite(arc)) {
        RaiseValue("arc must be a finite number of degrees");
    }
    std::string error;
    const CentreRange range = RangeOf(range_given, width, error);
    if (!error.empty()) {
        RaiseValue(error);
    }
    // held is made while the GIL is held and is destroyed at the return or the raise.
    LockedFinder held;
    CentreEstimate e;
    std::vector<std::string> range_warnings;
    {
        // Prepare and Find run without the GIL; rows keeps the array alive, so rows.data() stays
        // valid.
        py::gil_scoped_release free;
        bool prepared = false;
        {
            // Only Prepare runs under the planner lock; Find runs outside it.
            std::lock_guard<std::mutex> hold(DoublePlannerLock());
            prepared = held.finder->Prepare(width, shots, arc, range, error);
        }
        // When Prepare fails, e keeps its defaults and `error` carries the reason, which is raised
        // below.
        if (prepared) {
            e = held.finder->Find(rows.data());
            range_warnings = CentreRangeWarnings(*held.finder, e, width);
        }
    }
    if (!error.empty()) {
        RaiseValue("sinogram: " + error);
    }
    if (e.flat) {
        RaiseValue("sinogram: flat sinogram: every centre fits alike, so there is no centre to "
                   "estimate");
    }
    if (!details) {
        return py::float_(e.centre);
    }
    py::list warnings;
    // The estimate's own warnings come first, then those about the range.
    for (const std::string& w : e.warnings) {
        warnings.append(w);
    }
    for (const std::string& w : range_warnings) {
        warnings.append(w);
    }
    py::dict d;
    d["centre"] = e.centre;
    d["confidence"] = e.confidence;
    d["metric"] = e.metric;
    d["runner_up"] = e.runner_up;
    d["range"] = py::make_tuple(range.from, range.to);
    d["wedge_radius"] = e.wedge_radius;
    d["not_finite"] = e.not_finite;
    d["warnings"] = warnings;
    return d;
}

}  // namespace

void AddCentres(py::module_& m)
{
    m.def("find_centre", &FindCentre, py::arg("sinogram"), py::arg("details") = false,
          py::arg("range") = py::none(), py::arg("arc") = 180.0,
          R"(The rotation centre of a 180-degree sinogram, as sinoview centre estimates it.

sinogram: float array (shots, width), one row per projection (converted to
    float64 once unless it is float64 and C-contiguous).
details: False returns the centre alone; True a dict (below).
range: (from, to) in pixels, the centres searched (default: every centre
    where the row and its mirror overlap by a quarter of the width,
    (width - 1) / 2 +- 3/8 width), as sinoview centre --from/--to.
arc: degrees the shots span; the estimate needs 180.

Returns the centre in pixels (pixel i at position i), sub-pixel; with
details, a dict: centre, confidence (0 to 1; below 0.3 not to be trusted),
metric and runner_up (the mirror metric at the centre and at the best other
dip), range (from, to), wedge_radius (pixels), not_finite (values taken as
0) and warnings (the lines sinoview centre prints after the centre).
Raises ValueError for a flat sinogram, rows too narrow, a bad range or shape.)");
}
