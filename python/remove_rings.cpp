// st.remove_rings: the stripe removal of --rings, on a copy in double
// precision, by the engine's chain of stages as the programs apply it.
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/py_common.h"
#include "engine/run_stages.h"
#include "engine/worker_pool.h"

namespace {

// The programs' messages name their options; here the keywords stand for them.
std::string AsKeywords(std::string message)
{
    // Order matters: "--rings" is a prefix of every other option. It must come last, or
    // "--rings-small" would become "remove_rings-small".
    const std::pair<const char*, const char*> names[] = {
        {"--rings-no-sorting", "no_sorting"}, {"--rings-no-large", "no_large"},
        {"--rings-no-dead", "no_dead"},       {"--rings-threshold", "threshold"},
        {"--rings-small", "small"},           {"--rings-large", "large"},
        {"--rings", "remove_rings"}};
    for (const auto& [option, keyword] : names) {
        // Each search resumes after the keyword just written, so the inserted text is never
        // searched again for the same option.
        for (size_t at = message.find(option); at != std::string::npos;
             at = message.find(option, at)) {
            message.replace(at, std::strlen(option), keyword);
            at += std::strlen(keyword);
        }
    }
    return message;
}

// Reads a window keyword: None becomes 0 and anything else must be a whole number. Only the range
// 0 to kRingWindowMost is tested here, so an explicit 0 passes just as None does.
int WindowOf(const py::handle& value, const char* name)
{
    if (value.is_none()) {
        return 0;
    }
    const WholeNumber n = WholeOf(value, false);
    if (!n.whole) {
        RaiseValue(std::string(name) + " takes an odd number of columns or None, not " +
                   py::repr(value).cast<std::string>());
    }
    if (!n.Within(0, kRingWindowMost)) {
        RaiseValue(std::string(name) + " takes an odd number of columns from " +
                   std::to_string(kRingWindowLeast) + " to " + std::to_string(kRingWindowMost) +
                   ", not " + n.text);
    }
    return static_cast<int>(n.value);
}

// Starts from RingOptions' defaults with stripe removal switched on, and lets each keyword given
// override one field. `jobs` is a named parameter of RemoveRingsOf, so it never reaches these
// kwargs.
RingOptions OptionsOf(const py::kwargs& given)
{
    RingOptions o;
    o.enabled = true;
    for (const auto& [key, value] : given) {
        const std::string name = py::str(key);
        if (name == "small") {
            o.small_window = WindowOf(value, "small");
        } else if (name == "large") {
            o.large_window = WindowOf(value, "large");
        } else if (name == "threshold") {
            try {
                // Any value that casts to double is accepted here; this branch applies no
                // finiteness or range test.
                o.threshold = value.cast<double>();
            } catch (const py::cast_error&) {
                RaiseValue("threshold takes a number, not " + py::repr(value).cast<std::string>());
            }
        } else if (name == "no_dead") {
            // The negative keywords are inverted into the positive fields, so no_dead=True sets
            // dead to false.
            o.dead = !FlagOf(value, "no_dead");
        } else if (name == "no_large") {
            o.large = !FlagOf(value, "no_large");
        } else if (name == "no_sorting") {
            o.sorting = !FlagOf(value, "no_sorting");
        } else {
            RaiseValue("remove_rings has no option '" + name +
                       "'; it takes small, large, threshold, no_dead, no_large, no_sorting "
                       "and jobs");
        }
    }
    std::string message;
    // CheckRingOptions words its message in program options; AsKeywords rewrites them into this
    // function's keywords.
    if (!CheckRingOptions(o, message)) {
        RaiseValue(AsKeywords(message));
    }
    return o;
}

py::array RemoveRingsOf(const py::object& sinogram, const py::object& jobs_given,
                        const py::kwargs& given)
{
    const DoubleArray rows = RealArray(sinogram, "sinogram");
    if (rows.ndim() != 2 && rows.ndim() != 3) {
        RaiseValue("sinogram: expected shape (shots, width) or (layers, shots, width), not " +
                   ShapeText(rows));
    }
    StageOptions asked;
    asked.rings = OptionsOf(given);
    // The stage chain is built from options in which only `rings` was set.
    const RunStages stages = MakeStages(asked);
    const int jobs = JobsOf(jobs_given);
    const int layers = rows.ndim() == 3 ? static_cast<int>(rows.shape(0)) : 1;
    const int shots = static_cast<int>(rows.shape(rows.ndim() - 2));
    const int width = static_cast<int>(rows.shape(rows.ndim() - 1));
    // The output takes the input's own shape, 2-D or 3-D, and the sinograms are cleaned in place
    // in it.
    std::vector<py::ssize_t> shape(rows.shape(), rows.shape() + rows.ndim());
    py::array_t<double> cleaned(shape);
    double* out = cleaned.mutable_data();
    const size_t values = static_cast<size_t>(shots) * static_cast<size_t>(width);
    // The whole input is copied first. The stages work on `out`, so the caller's array is never
    // written.
    std::memcpy(out, rows.data(), values * static_cast<size_t>(layers) * sizeof(double));
    // With no shots or no width there is nothing to clean, and the plain copy is returned without
    // starting the stages.
    if (values == 0) {
        return cleaned;
    }
    StopCheck stop;
    // One slot per layer, so each task writes only its own string and the workers need no lock for
    // it.
    std::vector<std::string> errors(static_cast<size_t>(layers));  // a stage's failure, by layer
    bool done = false;
    {
        py::gil_scoped_release free;
        // One scratch set per worker, never more workers than layers.
        std::vector<StagesWork> scratch(static_cast<size_t>(std::min(jobs, layers)));
        // Task i cleans layer i at offset i * values. The worker index picks a scratch set, so no
        // two running tasks share one.
        SharedWork work(static_cast<int>(scratch.size()), layers, [&](int i, int worker) {
            return ApplyStages(stages, i, out + static_cast<size_t>(i) * values, width, shots,
                               scratch[static_cast<size_t>(worker)],
                               errors[static_cast<size_t>(i)]);
        });
        // Wait polls stop.Tick while the layers are cleaned, and its result says whether the work
        // completed.
        done = work.Wait([&] { return stop.Tick(); });
    }
    stop.Rethrow();
    // Only an incomplete run raises, using the first non-empty message in layer order. pybind11
    // turns std::runtime_error into RuntimeError.
    for (const std::string& error : errors) {
        if (!done && !error.empty()) {
            throw std::runtime_error(error);
        }
    }
    return cleaned;
}

}  // namespace

void AddRings(py::module_& m)
{
    // py::kw_only makes every argument after `sinogram` keyword-only, and the remaining keywords
    // are collected into `given` for OptionsOf.
    m.def("remove_rings", &RemoveRingsOf, py::arg("sinogram"), py::kw_only(),
          py::arg("jobs") = py::none(),
          R"(Remove detector stripes (rings in the slice) from sinograms: the method of --rings.

sinogram: float array (shots, width) or a stack (layers, shots, width), in
    attenuation; converted to float64 once unless already float64 and
    C-contiguous. The input is not changed.
Keywords, as the programs' options:
    small=None       --rings-small: odd columns of the sorting stage's median
                     (default: width / 100, at least 5)
    large=None       --rings-large: odd columns large and dead stripes are
                     judged against (default: width / 32, at least 15)
    threshold=3.0    --rings-threshold: how far a large or dead stripe stands out
    no_dead=False    --rings-no-dead: keep dead and fluctuating columns
    no_large=False   --rings-no-large: skip the large-stripe stage
    no_sorting=False --rings-no-sorting: skip the small-stripe stage
    jobs=None        threads over the layers of a stack (default: every core)

Returns a new float64 array of the input's shape: the cleaned sinograms.
Rounded to float32 they are what sinobatch --format hdf5 --rings stores.
Raises ValueError for an unknown keyword or a bad value, naming it.)");
}
